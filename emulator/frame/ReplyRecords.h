// ReplyRecords: what a service appends to the records of its answer -- a reply record object
// written for the version the client reads the reply with, or a legacy message of the binary
// message format packed from its flat form. Each record goes with its 4-byte type first.
//
//   SafesListOutputNG safe;
//   safe.m_SafeName.SetElement("Payroll", 0);
//   AppendReplyRecord(safe, call.version, &result.reply);
#ifndef EMULATOR_REPLYRECORDS_H_
#define EMULATOR_REPLYRECORDS_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "emulator/frame/ReplyWriter.h"
#include "nimbrageneric/NimbraSedes/NBVOutputRecordBase.h"
#include "nimbrageneric/util/BINVERSIONINFO.h"

// Appends |record| (a fresh object: it serves one version) written for |version|.
void AppendReplyRecord(NBVOutputRecordBase& record, const BINVERSIONINFO& version,
                       EntryReply* reply);

// Appends the legacy message |type| packed for |version| from its flat form (|count| is the
// count the message's layout reads, 0 when it has none). False when the version has no layout
// for it or the flat form does not pack; |reply| is unchanged then.
bool AppendWireRecord(int type, const BINVERSIONINFO& version, std::span<const uint8_t> flat,
                      uint32_t count, EntryReply* reply);

// The written form of reply records, kept by what they were made from. A record's bytes are a
// function of its field values and of the version it is written for, so a service that lists
// the same rows again appends the bytes it wrote before instead of building and writing the
// record once more. The key is the caller's: it must hold every value the record was given
// (AddValue below), the record type and the version. Only for records without secrets (the
// kept bytes are not wiped). Thread-safe; at most kMaxRecords records are kept, and all are
// dropped when that many are.
//
//   WrittenRecords::Key key("SafesList", call.version);
//   key.AddValue(id).AddValue(name);
//   if (!memo.AppendKept(key, &result.reply)) {
//     const size_t from = result.reply.records.size();
//     const uint32_t count = result.reply.record_count;
//     ... AppendReplyRecord(safe, call.version, &result.reply);
//     memo.Keep(key, result.reply, from, count);
//   }
class WrittenRecords {
 public:
  static constexpr size_t kMaxRecords = 8192;

  // At most |max_kept| keys are kept, each with at most |max_run_bytes| bytes (a longer run is
  // not kept).
  explicit WrittenRecords(size_t max_kept = kMaxRecords, size_t max_run_bytes = SIZE_MAX)
      : max_kept_(max_kept), max_run_bytes_(max_run_bytes) {}

  class Key {
   public:
    Key(std::string_view record, const BINVERSIONINFO& version);
    Key& AddValue(int64_t value);
    // Length-prefixed, so no two lists of texts make the same key.
    Key& AddValue(std::string_view text);
    const std::string& bytes() const { return bytes_; }

   private:
    std::string bytes_;
  };

  // Appends the records kept for |key| to |reply| (as many records more as were kept); false
  // when none are kept.
  bool AppendKept(const Key& key, EntryReply* reply);
  // Keeps the bytes that |reply| got from |from| on, when they are one record (|count_before|
  // is the reply's record count before them).
  void Keep(const Key& key, const EntryReply& reply, size_t from, uint32_t count_before);
  // Keeps the bytes that |reply| got from |from| on as they are, any number of records (none
  // too): a whole list, whose key holds everything the list was made from.
  void KeepRun(const Key& key, const EntryReply& reply, size_t from, uint32_t count_before);
  // How many records are kept.
  size_t size();

 private:
  struct Run {
    std::vector<uint8_t> bytes;
    uint32_t records = 0;
  };
  void Put(const Key& key, const EntryReply& reply, size_t from, uint32_t records);

  const size_t max_kept_;
  const size_t max_run_bytes_;
  std::mutex mutex_;
  std::unordered_map<std::string, Run> kept_;
};

#endif  // EMULATOR_REPLYRECORDS_H_
