// NBVOutputFieldBaseTypeArray<T, N, MinVersion>: a reply field of N integers (session keys,
// tickets, digests, initialisation vectors, four-part versions, lists of 64-bit ids).
//
// Element types and their forms (protocol `__int64` is int64_t):
//   char, unsigned char (uint8_t)   1 byte each, unchanged everywhere
//   unsigned short (uint16_t)       big-endian on the wire, little-endian in the flat buffer
//   __int64 (int64_t)               big-endian on the wire, little-endian in the flat buffer
// Each element is converted on its own; the order of the elements stays. The wire form does
// not depend on the peer version, which only decides whether the field is sent at all.
//
//   NBVOutputFieldBaseTypeArray<uint16_t, 4, VERSION_3_50> m_Version;
//   m_Version.Deserialize(&peer, received);     // 00 0C 00 02 00 00 00 05 -> 12, 2, 0, 5
//   uint16_t parts[4];
//   m_Version.ReadFromBuffer(&peer, cursor, parts);   // from the flat buffer
//
// Every read is bounded by its span: fewer than N * sizeof(T) bytes fail with "GXRPT075E"
// (Deserialize, ReadFromBuffer) or "GXRPT076E" (DirectFlatten), a destination too small with
// "GXRPT073E" or "GXRPT076E".
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDBASETYPEARRAY_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDBASETYPEARRAY_H_

#include <span>
#include <type_traits>

#include "nimbrageneric/NimbraSedes/NBVByteOrder.h"
#include "nimbrageneric/NimbraSedes/NBVOutputFieldTypeArray.h"

template <typename T, size_t N, const BINVERSIONINFO& MinVersion>
class NBVOutputFieldBaseTypeArray : public NBVOutputFieldTypeArray<T, N, MinVersion> {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8,
                "elements are 1, 2, 4 or 8 bytes");
  using Base = NBVOutputFieldTypeArray<T, N, MinVersion>;
  using Bits = std::make_unsigned_t<T>;

 public:
  using Base::kSizeInBytes;

  // Writes the N elements in wire form (none: size pass); returns N * sizeof(T).
  uint64_t Serialize(const BINVERSIONINFO* /*peer*/, std::span<uint8_t> destination) override {
    if (const uint64_t hooked = this->SerializeHook(destination); hooked != 0) {
      return hooked;
    }
    if (destination.data() != nullptr) {
      this->RequireRoom(destination, kSizeInBytes);
      for (size_t i = 0; i < N; ++i) {
        NBVStoreBigEndian(destination.data() + i * sizeof(T), sizeof(T),
                          static_cast<Bits>(this->Elements()[i]));
      }
    }
    return kSizeInBytes;
  }

  // Reads N elements in wire form (none: size query); returns N * sizeof(T).
  uint64_t Deserialize(const BINVERSIONINFO* /*peer*/, std::span<const uint8_t> source) override {
    if (source.data() != nullptr) {
      this->RequireForDeserialize(source, kSizeInBytes);
      for (size_t i = 0; i < N; ++i) {
        this->Elements()[i] = FromBits(NBVLoadBigEndian(source.data() + i * sizeof(T), sizeof(T)));
      }
    }
    return kSizeInBytes;
  }

  // Converts the N wire elements at |source| to their flat form at |destination| (none: size
  // pass); taken = written = N * sizeof(T). The field's own elements stay as they are.
  int DirectFlatten(const BINVERSIONINFO* /*peer*/, std::span<const uint8_t> source,
                    std::span<uint8_t> destination, uint64_t& out_consumed,
                    uint64_t& out_produced) override {
    this->RequireSourceForFlatten(source);
    this->RequireForFlatten(source, kSizeInBytes);
    if (destination.data() != nullptr) {
      this->RequireFlatRoom(destination, kSizeInBytes);
      for (size_t i = 0; i < N; ++i) {
        NBVStoreLittleEndian(destination.data() + i * sizeof(T), sizeof(T),
                             NBVLoadBigEndian(source.data() + i * sizeof(T), sizeof(T)));
      }
    }
    out_consumed = kSizeInBytes;
    out_produced = kSizeInBytes;
    return 0;
  }

  // The field's flat entry at |cursor| into |destination| when the field is relevant for
  // |peer| (advancing |cursor| past it); otherwise |destination| is zeroed and |cursor| stays.
  // An entry that runs past the end of |cursor| fails with "GXRPT075E". Returns 0.
  virtual int ReadFromBuffer(const BINVERSIONINFO* peer, std::span<const uint8_t>& cursor,
                             std::span<T, N> destination) const {
    if (!this->IsRelevantFor(peer)) {
      for (T& element : destination) {
        element = T{};
      }
      return 0;
    }
    this->RequireFlatEntry(cursor, kSizeInBytes);
    for (size_t i = 0; i < N; ++i) {
      destination[i] = FromBits(NBVLoadLittleEndian(cursor.data() + i * sizeof(T), sizeof(T)));
    }
    cursor = cursor.subspan(kSizeInBytes);
    return 0;
  }

 protected:
  const char* GetFieldClassName() const override { return "class NBVOutputFieldBaseTypeArray"; }

 private:
  static T FromBits(uint64_t bits) { return static_cast<T>(static_cast<Bits>(bits)); }
};

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDBASETYPEARRAY_H_
