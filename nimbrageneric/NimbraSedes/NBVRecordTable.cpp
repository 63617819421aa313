#include "nimbrageneric/NimbraSedes/NBVRecordTable.h"

#include <string.h>

#include <cstring>

#include "nimbrageneric/NimbraSedes/NBVaultProtocolExceptions.h"

namespace {

constexpr const char* kClassName = "class NBVRecordTable";
constexpr const char* kSourceFile = "NBVRecordTable";

[[noreturn]] void RefusePassword(uint64_t kept, int32_t line) {
  NBVThrow<NBVaultOutputSerializationException>(kClassName, kSourceFile, line, "NBSVL018E",
                                                static_cast<int>(kept));
}

// The field of |password|'s group that |peer| receives: the field itself, else the first of
// its alternatives in the record's order; null when the peer receives none.
const NBVOutputFieldBase* WireField(const NBVOutputRecordBase& record,
                                    const NBVOutputFieldBase& password,
                                    const BINVERSIONINFO* peer) {
  if (password.IsSupported(peer)) {
    return &password;
  }
  for (const NBVOutputFieldBase* field : record.GetFields()) {
    if (field->GetReferencedField() == &password && field->IsSupported(peer)) {
      return field;
    }
  }
  return nullptr;
}

}  // namespace

void NBVWipeFieldStorage(NBVOutputFieldBase& field) {
  if (field.GetValuePointer() != nullptr && field.GetNativeSize() > 0) {
    explicit_bzero(field.GetValuePointer(), field.GetNativeSize());
  }
}

void NBVSetPasswordText(NBVOutputFieldCharStorage& password, const char* text) {
  char* storage = password.GetTextStorage();
  const uint64_t capacity = password.GetTextCapacity();
  const size_t len = text == nullptr ? 0 : NBVBoundedTextLength(text, capacity);
  explicit_bzero(storage, capacity);
  if (len >= capacity) {
    RefusePassword(capacity - 1, __LINE__);
  }
  if (len > 0) {
    std::memcpy(storage, text, len);
  }
}

void NBVRefuseCutPassword(const NBVOutputRecordBase& record, NBVOutputFieldBase& password,
                          const BINVERSIONINFO* peer) {
  const auto* text = dynamic_cast<const NBVOutputFieldCharStorage*>(&password);
  const NBVOutputFieldBase* wire = WireField(record, password, peer);
  if (text == nullptr || wire == nullptr) {
    return;
  }
  // Both character kinds send at most their size less the terminator.
  const uint64_t kept = wire->GetNativeSize() > 0 ? wire->GetNativeSize() - 1 : 0;
  const uint64_t len = NBVBoundedTextLength(text->GetTextStorage(), text->GetTextCapacity());
  if (len > kept) {
    RefusePassword(kept, __LINE__);
  }
}
