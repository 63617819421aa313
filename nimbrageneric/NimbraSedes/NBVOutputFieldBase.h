// NBVOutputFieldBase: base of every reply-record field, and NBVOutputFieldBaseOperatorEq, which
// adds value comparison. A field is a member of its record object; it points at its own value
// storage and knows three sizes (current, native = host layout and flat buffer, wire). The
// record registers it under a name and walks its fields in registration order:
//
//   NBVOutputFieldBase::Register(&m_Count, this, "Count");   // or the record's AddField
//
// Buffers are spans: a span whose data() is null is "no buffer" (a size pass). Every decode is
// bounded by its span: a field that would read past the received bytes fails with "GXRPT075E"
// (Deserialize) or "GXRPT076E" (DirectFlatten), and one that would write past its destination
// with "GXRPT073E" or "GXRPT076E", each naming the record and the field. A null peer version
// stands for VERSION_ANY.
//
// The source mark says which field of a record supplied the value in the current decode (the
// field itself, or an older-version alternative bound to it, NBVOutputFieldReference.h).
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDBASE_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDBASE_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "nimbrageneric/util/BINVERSIONINFO.h"

class NBVOutputRecordBase;

class NBVOutputFieldBase {
 public:
  // Names keep at most 31 characters and a terminating zero.
  static constexpr size_t kNameSize = 32;
  // Source file named by the field kinds' exceptions.
  static constexpr const char* kSourceFile = "NimbraSedes/NBVOutputFieldTemplate";

  // |value| is the kind's own storage (null for the reference kinds); native, wire and current
  // size are |size|. Source and owning record null, name empty.
  NBVOutputFieldBase(void* value, uint64_t size);
  NBVOutputFieldBase(const NBVOutputFieldBase&) = delete;
  NBVOutputFieldBase& operator=(const NBVOutputFieldBase&) = delete;
  virtual ~NBVOutputFieldBase();

  // True when the peer sends the field: the peer is not older than the minimum version.
  virtual bool IsSupported(const BINVERSIONINFO* peer) const = 0;
  // Writes the value in wire form at the start of |destination| (none: size pass); returns its
  // wire size in bytes.
  virtual uint64_t Serialize(const BINVERSIONINFO* peer, std::span<uint8_t> destination) = 0;
  // Reads the value from the start of |source| (none: size pass); returns the bytes taken.
  virtual uint64_t Deserialize(const BINVERSIONINFO* peer, std::span<const uint8_t> source) = 0;
  // Clears the source mark and the value.
  virtual void Reset() = 0;
  // Converts the wire value at |source| into its host layout at |destination| (none: size
  // pass); sets the bytes taken and written and returns 0. The field's own value is untouched.
  // No source: "GXRPT072E", and the outs are left as they were.
  virtual int DirectFlatten(const BINVERSIONINFO* peer, std::span<const uint8_t> source,
                            std::span<uint8_t> destination, uint64_t& out_consumed,
                            uint64_t& out_produced) = 0;
  virtual void ClearSource();
  // True when another field of the owning record names this one as its referenced field.
  virtual bool IsReferenced() const;
  // Whether the flat buffer holds an entry for the field: the peer sends it, or it is a main
  // field and the peer sends one of the older-version alternatives bound to it. (A main field
  // whose whole group is too new for the peer has no entry, so the readers must not take one.)
  virtual bool IsRelevant(const BINVERSIONINFO* peer) const;
  // IsRelevant(peer), decided once for a peer version and kept for the next read of the same
  // version: what decides it (the minimum versions, the alternatives bound to the field) is set
  // when the record is built. The flat-buffer readers ask this for every entry they read.
  bool IsRelevantFor(const BINVERSIONINFO* peer) const;
  // Returns 0; a kind's Serialize returns a non-zero result of it at once.
  virtual uint64_t SerializeHook(std::span<uint8_t> destination);
  // True when the source mark is set and is not this field.
  virtual bool HasOtherSource() const;
  virtual void MarkAsSource();
  // The main field of a reference kind; null for the others.
  virtual NBVOutputFieldBase* GetReferencedField() const;
  // True for a fixed-size scalar kind whose DirectFlatten turns the |out_wire| bytes at the
  // source (big-endian when |out_big_endian|, else little-endian; narrower than the value's
  // |out_native| bytes: zero-extended) into |out_native| little-endian bytes, so that a record's
  // flattening loop may do the same without calling the field. False for every other kind.
  virtual bool GetScalarFlatForm(uint64_t& out_wire, uint64_t& out_native,
                                 bool& out_big_endian) const;

  // Sets the owning record and copies at most 31 characters of |name| (null keeps the name);
  // returns |field|.
  static NBVOutputFieldBase* Register(NBVOutputFieldBase* field, NBVOutputRecordBase* owner,
                                      const char* name);

  const char* GetName() const { return name_; }
  NBVOutputRecordBase* GetOwner() const { return owner_; }
  // The name of the record the field belongs to: its owning record's, or for a reference kind
  // its main field's; "" when there is none.
  const char* GetRecordName() const;

  // Set by a reference kind when it is bound to this field: only such a field can have its
  // value supplied by an older-version alternative (IsRelevant then asks the record).
  void NoteBoundReference() {
    has_bound_reference_ = true;
    relevance_known_ = false;
  }

  NBVOutputFieldBase* GetSource() const { return source_; }
  // Used by the reference kinds to mark their main field.
  void SetSource(NBVOutputFieldBase* source) { source_ = source; }

  uint64_t GetSize() const { return size_; }
  uint64_t GetNativeSize() const { return native_size_; }
  uint64_t GetWireSize() const { return wire_size_; }
  void* GetValuePointer() const { return value_; }

 protected:
  void SetSize(uint64_t size) { size_ = size; }
  void SetNamePart(const char* name);
  void SetNativeSizeValue(uint64_t size) { native_size_ = size; }
  void SetWireSizeValue(uint64_t size) { wire_size_ = size; }

  // The readable class name that the kind's exceptions carry ("class NBVOutputFieldBaseType").
  virtual const char* GetFieldClassName() const = 0;

  // Bounds of the kinds' operations; each throws the layer's exception naming the record and
  // the field. The checks are inline and their failures out of line and [[noreturn]], so that
  // the compiler knows that what follows a check runs only within the bounds it checked.
  void RequireSourceForFlatten(std::span<const uint8_t> source) const {  // "GXRPT072E"
    if (source.data() == nullptr) {
      FailNoSource();
    }
  }
  void RequireForDeserialize(std::span<const uint8_t> source, uint64_t len) const {
    if (source.size() < len) {
      FailBound(kShortSourceToDeserialize, len, source.size());  // "GXRPT075E"
    }
  }
  void RequireForFlatten(std::span<const uint8_t> source, uint64_t len) const {
    if (source.size() < len) {
      FailBound(kShortSourceToFlatten, len, source.size());  // "GXRPT076E"
    }
  }
  void RequireFlatRoom(std::span<uint8_t> destination, uint64_t len) const {
    if (destination.size() < len) {
      FailBound(kNoFlatRoom, len, destination.size());  // "GXRPT076E"
    }
  }
  void RequireRoom(std::span<uint8_t> destination, uint64_t len) const {
    if (destination.size() < len) {
      FailBound(kNoRoom, len, destination.size());  // "GXRPT073E"
    }
  }
  // The flat-buffer readers: the entry runs past the end of the flat buffer.
  void RequireFlatEntry(std::span<const uint8_t> cursor, uint64_t len) const {
    if (cursor.size() < len) {
      FailBound(kFlatEntryPastEnd, len, cursor.size());  // "GXRPT075E"
    }
  }

 private:
  // Which bound failed: the exception and code each raises.
  enum BoundFailure {
    kShortSourceToDeserialize,
    kShortSourceToFlatten,
    kNoFlatRoom,
    kNoRoom,
    kFlatEntryPastEnd,
  };
  [[noreturn]] void FailNoSource() const;
  [[noreturn]] void FailBound(BoundFailure failure, uint64_t len, uint64_t available) const;

  NBVOutputFieldBase* source_ = nullptr;
  uint64_t size_;
  NBVOutputRecordBase* owner_ = nullptr;
  char name_[kNameSize] = {};
  uint64_t native_size_;
  uint64_t wire_size_;
  void* value_;
  bool has_bound_reference_ = false;
  // IsRelevantFor's kept decision (a field, like its record, serves one thread).
  mutable bool relevance_known_ = false;
  mutable bool relevant_ = false;
  mutable BINVERSIONINFO relevance_for_{};
};

// Adds the comparison of two fields of the same kind.
class NBVOutputFieldBaseOperatorEq : public NBVOutputFieldBase {
 public:
  using NBVOutputFieldBase::NBVOutputFieldBase;

  virtual bool IsEqual(const NBVOutputFieldBase& other) const = 0;
  virtual bool IsNotEqual(const NBVOutputFieldBase& other) const { return !IsEqual(other); }

  // Only the time kind's constructor changes these (native 8, wire 4).
  void SetNativeSize(uint64_t size) { SetNativeSizeValue(size); }
  void SetWireSize(uint64_t size) { SetWireSizeValue(size); }
};

// The peer version to compare: |peer|, or VERSION_ANY when it is null.
inline const BINVERSIONINFO& NBVPeerOrAny(const BINVERSIONINFO* peer) {
  return peer != nullptr ? *peer : VERSION_ANY;
}

// True when the four parts are the same numbers ("any" equals only "any"): the key of a
// decision kept per peer version.
inline bool NBVSameVersion(const BINVERSIONINFO& a, const BINVERSIONINFO& b) {
  return a.major == b.major && a.minor == b.minor && a.build == b.build &&
         a.revision == b.revision;
}

inline bool NBVOutputFieldBase::IsRelevantFor(const BINVERSIONINFO* peer) const {
  const BINVERSIONINFO& version = NBVPeerOrAny(peer);
  if (!relevance_known_ || !NBVSameVersion(version, relevance_for_)) {
    relevant_ = IsRelevant(peer);
    relevance_for_ = version;
    relevance_known_ = true;
  }
  return relevant_;
}

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDBASE_H_
