// NBVOutputRecordBase: base of every reply record. A record object holds its fields as members
// and an ordered list of them (the wire order); it decodes one record's bytes into the fields
// (Deserialize), into a flat host-layout buffer (DirectFlatten), or writes the fields back
// (Serialize: a size pass with no buffer, then a write pass for the same peer version).
//
//   inline constexpr char MyRecordName[] = "MyRecordOutput";          // NBVOutputRecord.h
//   class MyRecordOutputNG : public NBVOutputRecord<42, MyRecordName> {
//    public:
//     MyRecordOutputNG() {
//       AddField(m_Count, "Count");
//       AddField(m_Size, "Size");
//       AddReference(m_Size_3_10, m_Size, "Size_3_10");
//     }
//     NBVOutputFieldBaseType<int32_t, VERSION_ANY, 0> m_Count;
//     NBVOutputFieldBaseType<uint32_t, VERSION_7_00, 0> m_Size;
//     NBVOutputFieldBaseTypeReference<int16_t, VERSION_3_10, uint32_t> m_Size_3_10;
//   };
//
//   uint64_t n = record.SerializeRecord(&peer, {});        // size pass
//   std::vector<uint8_t> wire(n);
//   record.SerializeRecord(&peer, wire);                   // write pass
//   record.Deserialize(&peer, received);                   // bounded by |received|
//
// Wire form: a 4-byte big-endian record type id (only for ids above 0, unless omitted), then
// each field that the peer sends, in list order, without padding. Of a main field and its
// older-version alternatives exactly one is on the wire: a field takes part in a loop only when
// HasOtherSource() is false and IsSupported(peer) is true, and is marked as source first. The
// marks stay until ClearSources or ClearFieldValues, so a record object serves one peer
// version; clear them before using it for another.
//
// Every decode is bounded by the span it is given; a record that runs past it fails with the
// field's "GXRPT075E"/"GXRPT076E". A Unicode-layer failure of a field becomes "GXRPT073E",
// "GXRPT075E" or "GXRPT076E" naming the record and the field. Not thread-safe: one record
// object, one thread.
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTRECORDBASE_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTRECORDBASE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "nimbrageneric/NimbraSedes/NBVOutputFieldBaseType.h"
#include "nimbrageneric/NimbraSedes/NBVaultProtocol.h"

class NBVOutputRecordBase : public NBVaultProtocol {
 public:
  static constexpr size_t kNameSize = 32;
  static constexpr size_t kFieldRoom = 250;
  static constexpr uint64_t kHeaderSize = 4;
  // Class and source file named by the record loops' exceptions.
  static constexpr const char* kClassName = "class NBVOutputRecordBase";
  static constexpr const char* kSourceFile = "NBVOutputRecordBase";

  NBVOutputRecordBase();
  NBVOutputRecordBase(const NBVOutputRecordBase&) = delete;
  NBVOutputRecordBase& operator=(const NBVOutputRecordBase&) = delete;
  ~NBVOutputRecordBase() override;

  virtual const char* GetName() const;
  virtual NBVOutputRecordBase* GetRecord();
  // Byte count = 0; ClearSource on every field.
  virtual void ClearSources();
  // Writes (or, with no |destination|, counts) the record for |peer|; returns the byte count.
  // The write pass fails with "GXRPT017E" without a preceding size pass and with "GXRPT018E"
  // for a peer version other than the size pass's; a field that does not fit the destination
  // fails with "GXRPT073E". Before the layer's start: "GXRPT001E".
  virtual uint64_t Serialize(const BINVERSIONINFO* peer, std::span<uint8_t> destination,
                             bool omit_header);
  // Decodes one record from the start of |source| into the fields (no source: size pass);
  // returns the bytes taken. The header, when read, replaces the record type id. Fails with
  // "GXRPT001E" before the start and "GXRPT003E" outside client mode unless the header is
  // omitted.
  virtual uint64_t Deserialize(const BINVERSIONINFO* peer, std::span<const uint8_t> source,
                               bool omit_header = false);
  // Byte count = 0; Reset on every field (the header keeps its value); returns the number of
  // fields in the list.
  virtual int ClearFieldValues();
  // Decodes one record from |source| into its flat form at |flat| (none: size pass); sets the
  // bytes taken and written (not added to) and returns 0. Fails with "GXRPT001E", "GXRPT005E"
  // outside client mode, and "GXRPT032E" without a source.
  virtual int DirectFlatten(const BINVERSIONINFO* peer, std::span<const uint8_t> source,
                            std::span<uint8_t> flat, uint64_t& out_taken, uint64_t& out_written);
  // True when some field of the list names |field| as its referenced field.
  virtual bool IsFieldReferenced(const NBVOutputFieldBase* field) const;
  // True when some field of the list that names |field| as its referenced field is sent by
  // |peer| (so the value of |field| comes from it).
  bool IsFieldSuppliedByReference(const NBVOutputFieldBase* field,
                                  const BINVERSIONINFO* peer) const;
  // Called by Serialize after the header; a record that adjusts its values before they are
  // written does so in the size pass only. Empty here.
  virtual void PrepareSerialize(const BINVERSIONINFO* peer, std::span<uint8_t> destination);
  // Serialize with the header included.
  virtual uint64_t SerializeRecord(const BINVERSIONINFO* peer, std::span<uint8_t> destination);

  // Sets |out_id| to -1, then to the first 4 bytes of |source| read as a big-endian signed
  // 32-bit number, and returns it; with fewer than 4 bytes it stays -1. The value is not
  // checked.
  static int32_t PeekRecordType(std::span<const uint8_t> source, int32_t& out_id);

  const std::vector<NBVOutputFieldBase*>& GetFields() const { return fields_; }
  uint64_t GetByteCount() const { return byte_count_; }

  // The record type id; not in the field list, every loop handles it first.
  NBVOutputFieldBaseType<int32_t, VERSION_ANY, 0> m_iOutputId;

 protected:
  // Copies at most 31 characters of |name| (null: empty).
  void SetRecordName(const char* name);

  // Registers |field| under |name| with this record and appends it to the list.
  template <typename F>
  F& AddField(F& field, const char* name) {
    NBVOutputFieldBase::Register(&field, this, name);
    fields_.push_back(&field);
    return field;
  }
  // Binds the older-version alternative |reference| to |main_field| and appends it; call it
  // right after the main field or after a newer alternative of the same main field.
  template <typename R>
  R& AddReference(R& reference, NBVOutputFieldBase& main_field, const char* name) {
    reference.Bind(&main_field, name);
    fields_.push_back(&reference);
    return reference;
  }

 private:
  bool TakesPart(NBVOutputFieldBase* field, const BINVERSIONINFO* peer) const;
  // The fields that take part for |peer|, in list order. The first call for a peer walks the
  // list with TakesPart (setting the marks); the marks then decide the same fields again until
  // they are cleared, so the list is kept for the peer until ClearSources or ClearFieldValues.
  // A list record object reads thousands of records of one reply for one peer.
  // A scalar participant's conversion is kept with it (GetScalarFlatForm).
  // A scalar participant that starts a run of consecutive scalars also holds the run's length
  // and its wire and flat bytes, so that the size pass takes a whole run at once.
  struct Participant {
    NBVOutputFieldBase* field;
    bool scalar;
    bool big_endian;
    uint64_t wire;
    uint64_t native;
    size_t run_length = 0;
    uint64_t run_wire = 0;
    uint64_t run_native = 0;
  };
  const std::vector<Participant>& Participants(const BINVERSIONINFO* peer);

  char name_[kNameSize] = {};
  std::vector<NBVOutputFieldBase*> fields_;
  // A copy, so the write pass compares versions and not the caller's variables.
  std::optional<BINVERSIONINFO> sized_for_;
  std::vector<Participant> participants_;
  std::optional<BINVERSIONINFO> participants_for_;
  uint64_t byte_count_ = 0;
};

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTRECORDBASE_H_
