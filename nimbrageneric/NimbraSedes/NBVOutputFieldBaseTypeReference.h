// NBVOutputFieldBaseTypeReference<T, MinVersion, MainT>: the older vaults' narrower wire form
// of a scalar main field (the one use: a 2-byte big-endian short for a 4-byte unsigned main
// field, from 3.10). It has no value of its own: Deserialize stores the sign-extended wire
// value into the main field, and its flat entry is the main field's (4 bytes, host layout).
//
//   NBVOutputFieldBaseType<uint32_t, VERSION_7_00, 0> m_Options;
//   NBVOutputFieldBaseTypeReference<int16_t, VERSION_3_10, uint32_t> m_Options_3_20SR1;
//   AddField(m_Options, "Options");
//   AddReference(m_Options_3_20SR1, m_Options, "Options_3_20SR1");
//   // wire FF FE from a 5.00 vault: m_Options holds 4294967294, flat entry FE FF FF FF
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDBASETYPEREFERENCE_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDBASETYPEREFERENCE_H_

#include <cstring>
#include <type_traits>

#include "nimbrageneric/NimbraSedes/NBVByteOrder.h"
#include "nimbrageneric/NimbraSedes/NBVOutputFieldReference.h"

template <typename T, const BINVERSIONINFO& MinVersion, typename MainT>
class NBVOutputFieldBaseTypeReference : public NBVOutputFieldReference<MinVersion> {
  static_assert(std::is_integral_v<T> && std::is_signed_v<T> && sizeof(T) < sizeof(MainT),
                "a narrower signed wire form of a wider main field");

 public:
  NBVOutputFieldBaseTypeReference() : NBVOutputFieldReference<MinVersion>(sizeof(T)) {}

  uint64_t Serialize(const BINVERSIONINFO* /*peer*/, std::span<uint8_t> destination) override {
    if (const uint64_t hooked = this->SerializeHook(destination); hooked != 0) {
      return hooked;
    }
    if (destination.data() != nullptr) {
      this->RequireRoom(destination, sizeof(T));
      NBVStoreBigEndian(destination.data(), sizeof(T), static_cast<uint64_t>(MainValue()));
    }
    return sizeof(T);
  }

  uint64_t Deserialize(const BINVERSIONINFO* /*peer*/, std::span<const uint8_t> source) override {
    if (source.data() != nullptr) {
      this->RequireForDeserialize(source, sizeof(T));
      SetMainValue(Widen(source.data()));
    }
    return sizeof(T);
  }

  int DirectFlatten(const BINVERSIONINFO* /*peer*/, std::span<const uint8_t> source,
                    std::span<uint8_t> destination, uint64_t& out_consumed,
                    uint64_t& out_produced) override {
    this->RequireSourceForFlatten(source);
    this->RequireForFlatten(source, sizeof(T));
    if (destination.data() != nullptr) {
      this->RequireFlatRoom(destination, sizeof(MainT));
      NBVStoreLittleEndian(destination.data(), sizeof(MainT),
                           static_cast<uint64_t>(Widen(source.data())));
    }
    out_consumed = sizeof(T);
    out_produced = sizeof(MainT);
    return 0;
  }

 protected:
  const char* GetFieldClassName() const override { return "class NBVOutputFieldBaseTypeReference"; }

 private:
  // The wire value, sign-extended, as the main field's bit pattern.
  static MainT Widen(const uint8_t* wire) {
    const auto narrow =
        static_cast<T>(static_cast<std::make_unsigned_t<T>>(NBVLoadBigEndian(wire, sizeof(T))));
    return static_cast<MainT>(static_cast<std::make_signed_t<MainT>>(narrow));
  }

  // The main field's storage, when it is bound to one of MainT's size.
  MainT* MainStorage() const {
    NBVOutputFieldBase* main = this->GetMainField();
    if (main == nullptr || main->GetValuePointer() == nullptr ||
        main->GetNativeSize() != sizeof(MainT)) {
      return nullptr;
    }
    return static_cast<MainT*>(main->GetValuePointer());
  }
  MainT MainValue() const {
    const MainT* storage = MainStorage();
    return storage != nullptr ? *storage : MainT{};
  }
  void SetMainValue(MainT value) {
    if (MainT* storage = MainStorage(); storage != nullptr) {
      *storage = value;
    }
  }
};

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDBASETYPEREFERENCE_H_
