// NBVOutputFieldFixedCharArray<N, MinVersion>: an 8-bit text of at most N - 1 characters that
// always takes exactly N bytes, on the wire and in the flat buffer: the text, then zero bytes,
// the last byte always zero. Whatever follows the terminator within the N wire bytes is passed
// over; N wire bytes without a zero leave the first N - 1 characters.
//
//   NBVOutputFieldFixedCharArray<157, VERSION_7_00> m_Password;
//   m_Password.SetElement(secret, 0);
//   m_Password.Serialize(&peer, {});     // 157
//   m_Password.Serialize(&peer, wire);   // the text and zero bytes up to 157
//
// Fewer than N received bytes fail with "GXRPT075E" (Deserialize, ReadFromBuffer) or
// "GXRPT076E" (DirectFlatten); element access and the rest as NBVOutputFieldCharArray.
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDFIXEDCHARARRAY_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDFIXEDCHARARRAY_H_

#include "nimbrageneric/NimbraSedes/NBVOutputFieldCharArray.h"

template <size_t N, const BINVERSIONINFO& MinVersion>
class NBVOutputFieldFixedCharArray : public NBVOutputFieldCharArray<N, MinVersion> {
 public:
  // Size pass: N. Write pass: the text, zero-padded to N bytes, the last one zero; the field's
  // own storage is not changed.
  uint64_t Serialize(const BINVERSIONINFO* /*peer*/, std::span<uint8_t> destination) override {
    if (const uint64_t hooked = this->SerializeHook(destination); hooked != 0) {
      return hooked;
    }
    this->SetSize(N);
    if (destination.data() != nullptr) {
      this->RequireRoom(destination, N);
      const char* text = this->Elements();
      NBVCopyTextZeroPadded(reinterpret_cast<char*>(destination.data()), N, text,
                            NBVBoundedTextLength(text, N));
    }
    return N;
  }

  // With a source: takes N bytes, keeping the text before the first zero (at most N - 1
  // characters) and zero-filling the rest. Always forces the last storage byte to zero.
  // Returns N.
  uint64_t Deserialize(const BINVERSIONINFO* /*peer*/, std::span<const uint8_t> source) override {
    char* text = this->Elements();
    if (source.data() != nullptr) {
      this->RequireForDeserialize(source, N);
      NBVCopyTextZeroPadded(text, N, source.data(), NBVBoundedTextLength(source.data(), N));
    }
    text[N - 1] = '\0';
    return N;
  }

  // Taken = written = N: the text at |source|, zero-padded to N bytes, the last one zero.
  int DirectFlatten(const BINVERSIONINFO* /*peer*/, std::span<const uint8_t> source,
                    std::span<uint8_t> destination, uint64_t& out_consumed,
                    uint64_t& out_produced) override {
    this->RequireSourceForFlatten(source);
    this->RequireForFlatten(source, N);
    if (destination.data() != nullptr) {
      this->RequireFlatRoom(destination, N);
      NBVCopyTextZeroPadded(reinterpret_cast<char*>(destination.data()), N, source.data(),
                            NBVBoundedTextLength(source.data(), N));
    }
    out_consumed = N;
    out_produced = N;
    return 0;
  }

  // When the field is relevant for |peer|: the N-byte entry at |cursor| (no copy), with
  // |cursor| advanced by N. Otherwise "" and |cursor| stays. An entry shorter than N, or
  // without a zero within its N bytes, fails with "GXRPT075E".
  const char* ReadFromBuffer(const BINVERSIONINFO* peer,
                             std::span<const uint8_t>& cursor) const override {
    if (!this->IsRelevantFor(peer)) {
      return "";
    }
    this->RequireFlatEntry(cursor, N);
    if (NBVBoundedTextLength(cursor.data(), N) == N) {
      NBVThrowCharFieldFailure(*this, GetFieldClassName(), __LINE__, "GXRPT075E",
                               "the flat entry has no terminator within the field");
    }
    const char* text = reinterpret_cast<const char*>(cursor.data());
    cursor = cursor.subspan(N);
    return text;
  }

  uint64_t GetFlatEntrySize(uint64_t /*text_len*/) const override { return N; }

 protected:
  const char* GetFieldClassName() const override { return "class NBVOutputFieldFixedCharArray"; }
};

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDFIXEDCHARARRAY_H_
