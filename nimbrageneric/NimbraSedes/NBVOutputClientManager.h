// NBVOutputClientManager: decodes the block of output records that follows an end block of a
// vault reply. It keeps one record object per record type id for the reply (created through
// the record factory on first use), flattens each record with it into the caller's output
// buffer, and hands the record types without a class to the binary message format (legacy
// messages). One manager per processed reply, on the stack of the thread that processes it:
//
//   NBVOutputClientManager manager(callbacks.output_finalize_one_item);
//   int32_t taken = 0, flat = 0, largest = 0;
//   if (manager.MeasureRecords(&version, block, count, taken, flat, largest, code) != 0) ...
//   std::vector<uint8_t> out(flat);
//   manager.DecodeRecords(&version, block, count, out, taken, flat, item, /*index=*/true,
//                         context, /*target=*/nullptr);
//
// Output buffer layout with the index flag: count entries of 8 bytes (record type id, then the
// offset of the record's flat data from the end of the index; both signed 32-bit, little-endian)
// followed by the flat data of every record. Without it the flat data of one record at the
// start of the buffer, handed to the item callback and overwritten by the next record.
//
// Both operations are bounded by |source| and |output|: a record that runs past the received
// block fails with the record's "GXRPT075E"/"GXRPT076E" exception; a legacy message cut short,
// a type without a layout, or an output buffer too small returns the binary message format's
// non-zero code (keywords/WireMessage.h). Protocol exceptions pass through.
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTCLIENTMANAGER_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTCLIENTMANAGER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <span>

#include "nimbrageneric/NimbraSedes/NBVOutputRecordBase.h"
#include "nimbrageneric/NimbraSedes/NBVOutputRecordFactory.h"

// The per-record output callback of the reply processing (item number, record type, the
// record's flat data, its size, the caller's context); its result is ignored.
using NBVOutputItemCallback = int (*)(int32_t item_number, int32_t record_type, const uint8_t* data,
                                      int32_t data_len, void* context);

class NBVOutputClientManager {
 public:
  // Size of one index entry: record type id and offset.
  static constexpr int32_t kIndexEntrySize = 8;
  // The server-certificate service, whose block carries the vault's version (message 56).
  static constexpr int32_t kServerCertificateRequestCode = 217;
  static constexpr int32_t kVersionMessageType = 56;

  // |callback| receives each record when DecodeRecords runs without the index (null: nothing
  // is called); |creator| makes the record objects.
  explicit NBVOutputClientManager(NBVOutputItemCallback callback = nullptr,
                                  NBVOutputRecordCreator creator = &CreateOutputRecord);
  NBVOutputClientManager(const NBVOutputClientManager&) = delete;
  NBVOutputClientManager& operator=(const NBVOutputClientManager&) = delete;
  virtual ~NBVOutputClientManager();

  // The record object for the record that starts at |source| (by its first 4 bytes), or null
  // when its type has no class. Owned by the manager.
  NBVOutputRecordBase* GetRecord(std::span<const uint8_t> source);

  // Decodes |count| records from |source| into |output|; returns 0 or the binary message
  // format's code. |out_taken| = the wire bytes of the records; with the index, |out_flat_size|
  // grows by the index and the flat data. A |target| record also decodes every record with a
  // class into its own fields.
  int DecodeRecords(const BINVERSIONINFO* peer, std::span<const uint8_t> source, int32_t count,
                    std::span<uint8_t> output, int32_t& out_taken, int32_t& out_flat_size,
                    int32_t item_number, bool index, void* callback_context,
                    NBVOutputRecordBase* target);

  // Measures |count| records: the wire bytes they take, the flat size of the index and their
  // flat data, and the largest single record's flat size. For |request_code| 217 a version
  // message (type 56) in the block replaces |*peer| for the rest of the block.
  int MeasureRecords(BINVERSIONINFO* peer, std::span<const uint8_t> source, int32_t count,
                     int32_t& out_taken, int32_t& out_flat_size, int32_t& out_largest,
                     int32_t request_code);

  // Replaces the callback given at construction: a reply measured first and decoded after
  // keeps one manager, and so one record object per record type, for both passes.
  void SetItemCallback(NBVOutputItemCallback callback) { callback_ = callback; }

  // Number of record objects created so far.
  size_t GetRecordCount() const { return records_.size(); }

 private:
  NBVOutputItemCallback callback_;
  NBVOutputRecordCreator creator_;
  std::map<int32_t, std::unique_ptr<NBVOutputRecordBase>> records_;
  int32_t last_id_ = -1;
  NBVOutputRecordBase* last_record_ = nullptr;
};

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTCLIENTMANAGER_H_
