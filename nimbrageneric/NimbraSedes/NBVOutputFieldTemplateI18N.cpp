#include "nimbrageneric/NimbraSedes/NBVOutputFieldTemplateI18N.h"

#include <cstring>
#include <string>

#include "nimbrageneric/NimbraSedes/NBVOutputRecordBase.h"
#include "nimbrageneric/NimbraSedes/NBVVersionConstants.h"
#include "nimbrageneric/NimbraSedes/NBVaultProtocolExceptions.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "nimbrageneric/nimbrai18n/UTF8Boundary.h"

namespace {

constexpr const char* kNoZero = "the received data ends before the text's zero byte";
constexpr const char* kShortArea = "the received data ends inside the fixed-size text";
constexpr const char* kNoFlatRoom = "the flat buffer ends inside the field";

template <typename E>
[[noreturn]] void Fail(const NBVI18NFieldId& id, int32_t line, const char* code,
                       const char* reason) {
  NBVThrow<E>(id.class_name, kNBVI18NSourceFile, line, code, id.field.GetRecordName(),
              id.field.GetName(), reason);
}

// The length of the text at |source| before its zero byte, searched among the received bytes.
uint64_t TextLength(const NBVI18NFieldId& id, std::span<const uint8_t> source, const char* code) {
  const void* zero = std::memchr(source.data(), 0, source.size());
  if (zero == nullptr) {
    Fail<NBVaultOutputDeserializationException>(id, __LINE__, code, kNoZero);
  }
  return static_cast<uint64_t>(static_cast<const uint8_t*>(zero) - source.data());
}

// Writes the flat entry: the first |produced| - 1 bytes of |text| and a zero byte.
void WriteEntry(const NBVI18NFieldId& id, const uint8_t* text, uint64_t produced,
                std::span<uint8_t> destination) {
  if (destination.data() == nullptr) {
    return;
  }
  if (destination.size() < produced) {
    Fail<NBVaultOutputDeserializationException>(id, __LINE__, "GXRPT076E", kNoFlatRoom);
  }
  std::memcpy(destination.data(), text, produced - 1);
  destination[produced - 1] = 0;
}

// How many of the first |limit| bytes of |text| (|available| bytes long) a cut keeps: in
// UTF-8, no character is split.
uint64_t KeptBytes(const uint8_t* text, uint64_t limit, uint64_t available) {
  if (!SNBGI18NGlobal::IsOperativeUTF8()) {
    return limit;
  }
  return static_cast<uint64_t>(NBGUTF8CutPoint(reinterpret_cast<const char*>(text),
                                               static_cast<int32_t>(limit),
                                               static_cast<int32_t>(available)));
}

}  // namespace

bool NBVI18NNarrowPeer(const BINVERSIONINFO* peer) {
  return BinVersionIsOlder(NBVPeerOrAny(peer), VERSION_6_00);
}

void NBVI18NRequireSource(const NBVI18NFieldId& id, std::span<const uint8_t> source,
                          const char* code) {
  if (source.data() == nullptr) {
    NBVThrow<NBVaultOutputDeserializationException>(id.class_name, kNBVI18NSourceFile, __LINE__,
                                                    code, id.field.GetRecordName(),
                                                    id.field.GetName());
  }
}

CNBGI18NString& NBVI18NMainString(const NBVI18NFieldId& id, const NBVOutputFieldBase* main) {
  if (main == nullptr || main->GetValuePointer() == nullptr) {
    NBVThrow<NBVaultProtocolAssertionException>(id.class_name, kNBVI18NSourceFile, __LINE__,
                                                "GXRPT074E");
  }
  return *static_cast<CNBGI18NString*>(main->GetValuePointer());
}

uint64_t NBVI18NSerializeUnicode(CNBGI18NString& value, const BINVERSIONINFO* peer,
                                 std::span<uint8_t> destination, int32_t n) {
  if (NBVI18NNarrowPeer(peer) || CNBGI18NString::IsPlainSerializationForced()) {
    return static_cast<uint64_t>(
        value.Serialize(peer, destination, CNBGI18NString::FLAT_ASCII, n, true));
  }
  return static_cast<uint64_t>(
      value.Serialize(peer, destination, CNBGI18NString::UNICODE_HEADER, -1, false));
}

void NBVI18NFlattenNarrow(const NBVI18NFieldId& id, std::span<const uint8_t> source,
                          std::span<uint8_t> destination, int32_t n, bool fixed,
                          uint64_t& out_consumed, uint64_t& out_produced) {
  const uint64_t size = static_cast<uint64_t>(n);
  uint64_t text = 0;
  uint64_t consumed = 0;
  if (fixed) {
    if (source.size() < size) {
      Fail<NBVaultOutputDeserializationException>(id, __LINE__, "GXRPT076E", kShortArea);
    }
    const void* zero = std::memchr(source.data(), 0, size);
    text = zero != nullptr
               ? static_cast<uint64_t>(static_cast<const uint8_t*>(zero) - source.data())
               : size;
    consumed = size;
  } else {
    text = TextLength(id, source, "GXRPT076E");
    consumed = text + 1;
  }
  const uint64_t produced = text + 1 < size ? text + 1 : KeptBytes(source.data(), size - 1, text) + 1;
  WriteEntry(id, source.data(), produced, destination);
  out_consumed = consumed;
  out_produced = produced;
}

void NBVI18NFlattenSerialized(const BINVERSIONINFO* peer, std::span<const uint8_t> source,
                              std::span<uint8_t> destination, uint64_t& out_consumed,
                              uint64_t& out_produced) {
  uint64_t consumed = 0;
  uint64_t produced = 0;
  CNBGI18NString::CopySerializedForm(peer, source, destination, consumed, produced);
  out_consumed = consumed;
  out_produced = produced;
}

void NBVI18NFlattenUTF8(const NBVI18NFieldId& id, std::span<const uint8_t> source,
                        std::span<uint8_t> destination, int32_t n, uint64_t& out_consumed,
                        uint64_t& out_produced) {
  if (SNBGI18NGlobal::IsOperativeUTF8()) {
    NBVI18NFlattenNarrow(id, source, destination, n, /*fixed=*/false, out_consumed, out_produced);
    return;
  }
  const uint64_t text = TextLength(id, source, "GXRPT076E");
  CNBGI18NString converted(0);
  converted.AssignUTF8Ex(OneTimeInputExternalBuffer, reinterpret_cast<const char*>(source.data()),
                         CNBGI18NString::kMaxSizeNotSet, false);
  // The reader takes every narrow entry in the operative code page, so this one is converted.
  std::string local(static_cast<size_t>(n), '\0');
  converted.CopyToAscii(local.data(), n, true);
  const uint64_t produced = std::strlen(local.c_str()) + 1;
  WriteEntry(id, reinterpret_cast<const uint8_t*>(local.data()), produced, destination);
  out_consumed = text + 1;
  out_produced = produced;
}

uint64_t NBVI18NDeserializeFixed(const NBVI18NFieldId& id, const BINVERSIONINFO* peer,
                                 std::span<const uint8_t> source, int32_t n,
                                 CNBGI18NString& value) {
  const size_t size = static_cast<size_t>(n);
  if (source.size() < size) {
    Fail<NBVaultOutputDeserializationException>(id, __LINE__, "GXRPT075E", kShortArea);
  }
  const std::span<const uint8_t> area = source.first(size);
  if (std::memchr(area.data(), 0, size) != nullptr) {
    value.Deserialize(peer, area, /*plain=*/true);
  } else {
    // An area without its zero keeps what its flat entry keeps: N - 1 bytes, less any part
    // of a character that the cut would split.
    std::string text(reinterpret_cast<const char*>(area.data()), KeptBytes(area.data(), size - 1, size));
    value.Deserialize(peer, {reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1},
                      /*plain=*/true);
  }
  return size;
}

uint64_t NBVI18NDeserializeUTF8(const NBVI18NFieldId& id, std::span<const uint8_t> source,
                                CNBGI18NString& value) {
  const uint64_t text = TextLength(id, source, "GXRPT075E");
  value.AssignUTF8Ex(OneTimeInputExternalBuffer, reinterpret_cast<const char*>(source.data()),
                     CNBGI18NString::kMaxSizeNotSet, false);
  return text + 1;
}

uint64_t NBVI18NSerializeUTF8(CNBGI18NString& value, std::span<uint8_t> destination, int32_t n) {
  const char* utf8 = value.GetUTF8();
  const uint64_t size = (utf8 != nullptr ? std::strlen(utf8) : 0) + 1;
  if (destination.data() != nullptr) {
    const size_t room =
        destination.size() < static_cast<size_t>(n) ? destination.size() : static_cast<size_t>(n);
    value.CopyToUTF8(reinterpret_cast<char*>(destination.data()), static_cast<int32_t>(room));
  }
  return size;
}

const NBVOutputFieldBase* NBVI18NSupplier(const NBVOutputFieldBase& main,
                                          const BINVERSIONINFO* peer) {
  if (main.IsSupported(peer)) {
    return &main;
  }
  const NBVOutputRecordBase* record = main.GetOwner();
  if (record == nullptr) {
    return nullptr;
  }
  for (const NBVOutputFieldBase* field : record->GetFields()) {
    if (field->GetReferencedField() == &main && field->IsSupported(peer)) {
      return field;
    }
  }
  return nullptr;
}

const NBVI18NEntryPlan& NBVI18NPlanFor(const NBVOutputFieldBase& main, const BINVERSIONINFO* peer,
                                       const NBVI18NEntryForm* main_form, NBVI18NEntryPlan& plan) {
  const BINVERSIONINFO& version = NBVPeerOrAny(peer);
  if (plan.known && NBVSameVersion(version, plan.peer)) {
    return plan;
  }
  const NBVOutputFieldBase* supplier = NBVI18NSupplier(main, peer);
  const NBVI18NEntryForm* form = nullptr;
  if (supplier != nullptr) {
    form = supplier == &main && main_form != nullptr
               ? main_form
               : dynamic_cast<const NBVI18NEntryForm*>(supplier);
  }
  plan.supplier = supplier;
  plan.serialized = form != nullptr && form->WritesSerializedEntry(peer);
  plan.peer = version;
  plan.known = true;
  return plan;
}

int NBVI18NReadPlannedEntry(const NBVOutputFieldBase& main, const BINVERSIONINFO* peer,
                            std::span<const uint8_t>& cursor, CNBGI18NString& target, int32_t n,
                            const NBVI18NEntryForm* main_form, NBVI18NEntryPlan& plan) {
  const NBVI18NEntryPlan& current = NBVI18NPlanFor(main, peer, main_form, plan);
  if (current.supplier == nullptr) {
    target.Clear();
    return 0;
  }
  const int32_t taken = target.Deserialize(peer, cursor, !current.serialized);
  cursor = cursor.subspan(static_cast<size_t>(taken));
  return n;
}

const char* NBVI18NPeekSevenBitEntry(const NBVOutputFieldBase& main, const BINVERSIONINFO* peer,
                                     std::span<const uint8_t>& cursor, int32_t n,
                                     const NBVI18NEntryForm* main_form, NBVI18NEntryPlan& plan,
                                     int32_t& out_n) {
  const NBVI18NEntryPlan& current = NBVI18NPlanFor(main, peer, main_form, plan);
  if (current.supplier == nullptr || !current.serialized) {
    return nullptr;
  }
  int32_t taken = 0;
  const char* text = CNBGI18NString::PeekSerializedSevenBitText(peer, cursor, taken);
  if (text == nullptr) {
    return nullptr;
  }
  cursor = cursor.subspan(static_cast<size_t>(taken));
  out_n = n;
  return text;
}
