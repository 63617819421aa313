#include "nimbrageneric/NimbraSedes/NBVOutputFieldBase.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "nimbrageneric/NimbraSedes/NBVOutputRecordBase.h"
#include "nimbrageneric/NimbraSedes/NBVaultProtocolExceptions.h"

namespace {

// The reason argument of the bound failures: what was needed and what was there.
struct BoundReason {
  char text[128];
  BoundReason(const char* what, uint64_t needed, size_t left) {
    std::snprintf(text, sizeof(text), "%s (%" PRIu64 " bytes needed, %zu left)", what, needed,
                  left);
  }
};

constexpr const char* kShortSource = "the received data ends inside the field";
constexpr const char* kShortFlat = "the flat buffer ends inside the field";
constexpr const char* kNoRoom = "the destination buffer ends inside the field";

}  // namespace

NBVOutputFieldBase::NBVOutputFieldBase(void* value, uint64_t size)
    : size_(size), native_size_(size), wire_size_(size), value_(value) {}

NBVOutputFieldBase::~NBVOutputFieldBase() = default;

void NBVOutputFieldBase::ClearSource() { source_ = nullptr; }

bool NBVOutputFieldBase::IsReferenced() const {
  return owner_ != nullptr && owner_->IsFieldReferenced(this);
}

bool NBVOutputFieldBase::IsRelevant(const BINVERSIONINFO* peer) const {
  return IsSupported(peer) || (has_bound_reference_ && owner_ != nullptr &&
                               owner_->IsFieldSuppliedByReference(this, peer));
}

uint64_t NBVOutputFieldBase::SerializeHook(std::span<uint8_t> /*destination*/) { return 0; }

bool NBVOutputFieldBase::HasOtherSource() const { return source_ != nullptr && source_ != this; }

void NBVOutputFieldBase::MarkAsSource() { source_ = this; }

NBVOutputFieldBase* NBVOutputFieldBase::GetReferencedField() const { return nullptr; }

bool NBVOutputFieldBase::GetScalarFlatForm(uint64_t&, uint64_t&, bool&) const { return false; }

NBVOutputFieldBase* NBVOutputFieldBase::Register(NBVOutputFieldBase* field,
                                                 NBVOutputRecordBase* owner, const char* name) {
  field->owner_ = owner;
  field->relevance_known_ = false;
  field->SetNamePart(name);
  return field;
}

void NBVOutputFieldBase::SetNamePart(const char* name) {
  if (name != nullptr) {
    // At most 31 characters; bytes after the terminator stay as they were.
    const size_t length = strnlen(name, kNameSize - 1);
    std::memcpy(name_, name, length);
    name_[length] = '\0';
  }
  name_[kNameSize - 1] = '\0';
}

const char* NBVOutputFieldBase::GetRecordName() const {
  const NBVOutputFieldBase* field = this;
  if (field->owner_ == nullptr && GetReferencedField() != nullptr) {
    field = GetReferencedField();
  }
  return field->owner_ != nullptr ? field->owner_->GetName() : "";
}

void NBVOutputFieldBase::RequireSourceForFlatten(std::span<const uint8_t> source) const {
  if (source.data() == nullptr) {
    NBVThrow<NBVaultOutputDeserializationException>(GetFieldClassName(), kSourceFile, __LINE__,
                                                    "GXRPT072E", GetRecordName(), GetName());
  }
}

void NBVOutputFieldBase::RequireForDeserialize(std::span<const uint8_t> source,
                                               uint64_t len) const {
  if (source.size() < len) {
    const BoundReason reason(kShortSource, len, source.size());
    NBVThrow<NBVaultOutputDeserializationException>(GetFieldClassName(), kSourceFile, __LINE__,
                                                    "GXRPT075E", GetRecordName(), GetName(),
                                                    reason.text);
  }
}

void NBVOutputFieldBase::RequireForFlatten(std::span<const uint8_t> source, uint64_t len) const {
  if (source.size() < len) {
    const BoundReason reason(kShortSource, len, source.size());
    NBVThrow<NBVaultOutputDeserializationException>(GetFieldClassName(), kSourceFile, __LINE__,
                                                    "GXRPT076E", GetRecordName(), GetName(),
                                                    reason.text);
  }
}

void NBVOutputFieldBase::RequireFlatRoom(std::span<uint8_t> destination, uint64_t len) const {
  if (destination.size() < len) {
    const BoundReason reason(kShortFlat, len, destination.size());
    NBVThrow<NBVaultOutputDeserializationException>(GetFieldClassName(), kSourceFile, __LINE__,
                                                    "GXRPT076E", GetRecordName(), GetName(),
                                                    reason.text);
  }
}

void NBVOutputFieldBase::RequireRoom(std::span<uint8_t> destination, uint64_t len) const {
  if (destination.size() < len) {
    const BoundReason reason(kNoRoom, len, destination.size());
    NBVThrow<NBVaultOutputSerializationException>(GetFieldClassName(), kSourceFile, __LINE__,
                                                  "GXRPT073E", GetRecordName(), GetName(),
                                                  reason.text);
  }
}

void NBVOutputFieldBase::RequireFlatEntry(std::span<const uint8_t> cursor, uint64_t len) const {
  if (cursor.size() < len) {
    const BoundReason reason(kShortFlat, len, cursor.size());
    NBVThrow<NBVaultOutputDeserializationException>(GetFieldClassName(), kSourceFile, __LINE__,
                                                    "GXRPT075E", GetRecordName(), GetName(),
                                                    reason.text);
  }
}
