// NBVOutputFieldBaseType<T, MinVersion, HostOrder>: a reply field holding one scalar value.
//
// Protocol types and the T to use (protocol `long` is 32-bit):
//   BaseType<int>, <unsigned int>      int32_t, uint32_t, HostOrder 0   4 bytes big-endian
//   BaseType<long>, host order         int32_t, HostOrder 1             4 bytes little-endian
//   BaseType<short>, <unsigned short>  int16_t, uint16_t                2 bytes; big-endian with
//                                                                        HostOrder 0, else little
//   BaseType<__int64>                  int64_t                          8 bytes big-endian
//   BaseType<unsigned __int64>         uint64_t                         8 bytes little-endian
//   BaseType<bool>, <char>, <unsigned char>  bool, int8_t/char, uint8_t 1 byte, unchanged
// The flat buffer holds each value in host layout (little-endian, unaligned).
//
//   NBVOutputFieldBaseType<int32_t, VERSION_ANY, 0> count;
//   count.SetValue(258);
//   count.Serialize(&peer, wire);        // 00 00 01 02, returns 4
//   count.Deserialize(&peer, received);  // bounded by |received|
//   std::span<const uint8_t> cursor = flat;
//   int32_t v = count.ReadFromOutputBuffer(&peer, cursor);   // advances when relevant
//
// The time kind (NBVOutputFieldTimeT32.h) derives from the int64_t instance with a wire size of
// 4: a field whose native size is larger than its wire size sends the low-order wire-size bytes
// big-endian and zero-extends what it receives.
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDBASETYPE_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDBASETYPE_H_

#include <cstring>
#include <span>
#include <type_traits>

#include "nimbrageneric/NimbraSedes/NBVByteOrder.h"
#include "nimbrageneric/NimbraSedes/NBVOutputFieldVersion.h"

template <typename T, const BINVERSIONINFO& MinVersion, int HostOrder>
class NBVOutputFieldBaseType : public NBVOutputFieldVersion<MinVersion> {
  static_assert(std::is_integral_v<T>, "scalar fields hold integers, characters or bool");
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8,
                "the wire knows 1, 2, 4 and 8 byte scalars");
  static_assert(HostOrder == 0 || HostOrder == 1, "HostOrder is 0 or 1");

 public:
  using ValueType = T;
  // A bool field keeps the byte it received (0x02 stays 0x02, and compares unequal to 0x01),
  // so its storage is that byte; GetValue maps it to a bool.
  using StorageType = std::conditional_t<std::is_same_v<T, bool>, uint8_t, T>;

  NBVOutputFieldBaseType() : NBVOutputFieldVersion<MinVersion>(&value_, sizeof(T)) {}

  uint64_t Serialize(const BINVERSIONINFO* /*peer*/, std::span<uint8_t> destination) override {
    if (const uint64_t hooked = this->SerializeHook(destination); hooked != 0) {
      return hooked;
    }
    const uint64_t wire = this->GetWireSize();
    if (destination.data() != nullptr) {
      this->RequireRoom(destination, wire);
      StoreWire(destination.data(), wire, Bits());
    }
    return wire;
  }

  uint64_t Deserialize(const BINVERSIONINFO* /*peer*/, std::span<const uint8_t> source) override {
    const uint64_t wire = this->GetWireSize();
    if (source.data() != nullptr) {
      this->RequireForDeserialize(source, wire);
      SetBits(LoadWire(source.data(), wire));
    }
    return wire;
  }

  void Reset() override {
    this->ClearSource();
    value_ = StorageType{};
  }

  // Final: GetScalarFlatForm describes this very conversion to the record's loop.
  int DirectFlatten(const BINVERSIONINFO* /*peer*/, std::span<const uint8_t> source,
                    std::span<uint8_t> destination, uint64_t& out_consumed,
                    uint64_t& out_produced) final {
    this->RequireSourceForFlatten(source);
    const uint64_t wire = this->GetWireSize();
    const uint64_t native = this->GetNativeSize();
    this->RequireForFlatten(source, wire);
    if (destination.data() != nullptr) {
      this->RequireFlatRoom(destination, native);
      NBVStoreLittleEndian(destination.data(), native, LoadWire(source.data(), wire));
    }
    out_consumed = wire;
    out_produced = native;
    return 0;
  }

  bool GetScalarFlatForm(uint64_t& out_wire, uint64_t& out_native,
                         bool& out_big_endian) const override {
    out_wire = this->GetWireSize();
    out_native = this->GetNativeSize();
    out_big_endian = BigEndianOnWire();
    // The loop's loads and stores take at most 8 bytes.
    return out_wire <= 8 && out_native <= 8;
  }

  bool IsEqual(const NBVOutputFieldBase& other) const override {
    return other.GetNativeSize() == this->GetNativeSize() && other.GetValuePointer() != nullptr &&
           std::memcmp(&value_, other.GetValuePointer(), sizeof(value_)) == 0;
  }

  virtual T SetValue(const T& value) {
    value_ = static_cast<StorageType>(value);
    return GetValue();
  }
  virtual T GetValue() const { return static_cast<T>(value_); }
  // The stored bytes as they are (for bool the received byte).
  StorageType GetRawValue() const { return value_; }

  // The end-of-reply record counts its remaining blocks down with it; returns the old value.
  T operator--(int) {
    const T old = GetValue();
    value_ = static_cast<StorageType>(value_ - 1);
    return old;
  }

  // The field's entry in the flat buffer at |cursor| when the field is relevant for |peer|
  // (advancing |cursor| past it), else 0 with |cursor| unchanged. An entry that runs past the
  // end of |cursor| fails with "GXRPT075E".
  T ReadFromOutputBuffer(const BINVERSIONINFO* peer, std::span<const uint8_t>& cursor) const {
    if (!this->IsRelevantFor(peer)) {
      return T{};
    }
    const uint64_t native = this->GetNativeSize();
    if (cursor.size() < native) {
      this->RequireFlatEntry(cursor, native);
    }
    const uint64_t bits = NBVLoadLittleEndian(cursor.data(), native);
    cursor = cursor.subspan(native);
    return static_cast<T>(FromBits(bits));
  }

  bool IsHostOrder() const { return host_order_; }

 protected:
  const char* GetFieldClassName() const override { return "class NBVOutputFieldBaseType"; }

 private:
  // 1-byte values have no order; 8-byte values are big-endian when signed and travel as they
  // lie on the (little-endian) host when unsigned; 2- and 4-byte values follow the flag.
  bool BigEndianOnWire() const {
    if constexpr (sizeof(T) == 8) {
      return std::is_signed_v<T>;
    } else {
      return !host_order_;
    }
  }

  void StoreWire(uint8_t* out, uint64_t wire, uint64_t bits) const {
    if (BigEndianOnWire()) {
      NBVStoreBigEndian(out, wire, bits);
    } else {
      NBVStoreLittleEndian(out, wire, bits);
    }
  }

  // Narrower wire forms arrive as the low-order bytes; the rest stays zero (no sign extension).
  uint64_t LoadWire(const uint8_t* in, uint64_t wire) const {
    return BigEndianOnWire() ? NBVLoadBigEndian(in, wire) : NBVLoadLittleEndian(in, wire);
  }

  uint64_t Bits() const {
    return static_cast<uint64_t>(static_cast<std::make_unsigned_t<StorageType>>(value_));
  }
  static StorageType FromBits(uint64_t bits) {
    return static_cast<StorageType>(static_cast<std::make_unsigned_t<StorageType>>(bits));
  }
  void SetBits(uint64_t bits) { value_ = FromBits(bits); }

  StorageType value_{};
  bool host_order_ = (HostOrder == 1);
};

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDBASETYPE_H_
