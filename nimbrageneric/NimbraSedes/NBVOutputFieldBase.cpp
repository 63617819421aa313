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
  BoundReason(const char* what, uint64_t needed, uint64_t left) {
    std::snprintf(text, sizeof(text), "%s (%" PRIu64 " bytes needed, %" PRIu64 " left)", what, needed,
                  left);
  }
};

constexpr const char* kShortSourceText = "the received data ends inside the field";
constexpr const char* kShortFlatText = "the flat buffer ends inside the field";
constexpr const char* kNoRoomText = "the destination buffer ends inside the field";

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

void NBVOutputFieldBase::FailNoSource() const {
  NBVThrow<NBVaultOutputDeserializationException>(GetFieldClassName(), kSourceFile, __LINE__,
                                                  "GXRPT072E", GetRecordName(), GetName());
}

void NBVOutputFieldBase::FailBound(BoundFailure failure, uint64_t len, uint64_t available) const {
  // By failure: the code, what ran short, and whether it is a serialisation's.
  struct Bound {
    const char* code;
    const char* what;
    bool serializing;
  };
  static constexpr Bound kBounds[] = {
      {"GXRPT075E", kShortSourceText, false},  // kShortSourceToDeserialize
      {"GXRPT076E", kShortSourceText, false},  // kShortSourceToFlatten
      {"GXRPT076E", kShortFlatText, false},    // kNoFlatRoom
      {"GXRPT073E", kNoRoomText, true},        // kNoRoom
      {"GXRPT075E", kShortFlatText, false},    // kFlatEntryPastEnd
  };
  const Bound& bound = kBounds[failure];
  const BoundReason reason(bound.what, len, available);
  if (bound.serializing) {
    NBVThrow<NBVaultOutputSerializationException>(GetFieldClassName(), kSourceFile, __LINE__,
                                                  bound.code, GetRecordName(), GetName(),
                                                  reason.text);
  }
  NBVThrow<NBVaultOutputDeserializationException>(GetFieldClassName(), kSourceFile, __LINE__,
                                                  bound.code, GetRecordName(), GetName(),
                                                  reason.text);
}
