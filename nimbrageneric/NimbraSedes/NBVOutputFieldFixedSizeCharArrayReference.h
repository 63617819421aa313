// NBVOutputFieldFixedSizeCharArrayReference<N, MinVersion>: the older vaults' form of a
// character-array main field (NBVOutputFieldCharArray or NBVOutputFieldFixedCharArray of the
// same record with at least N bytes): exactly N bytes on the wire, the text zero-padded. It has
// no storage of its own: it decodes into the main field's text and sends the main field's text
// cut to N - 1 characters.
//
//   NBVOutputFieldCharArray<29, VERSION_5_00> m_SafeName;
//   NBVOutputFieldFixedSizeCharArrayReference<29, VERSION_3_10> m_SafeName_3_20SR1;
//   AddField(m_SafeName, "SafeName");
//   AddReference(m_SafeName_3_20SR1, m_SafeName, "SafeName_3_20SR1");
//   // a 3.50 vault sends 29 bytes; the flat buffer holds the main field's entry for the text
//
// Its flat entry is the main field's entry for the text (the text and its terminator for a
// variable main field, the main field's N bytes for a fixed one), so that the main field's
// reader takes it in place. Bound to no character-array main field of at least N bytes (a
// Unicode main field has a narrow-reference kind of its own), Serialize fails with "GXRPT073E"
// and Deserialize with "GXRPT075E"; fewer than N received bytes fail with "GXRPT075E" or
// "GXRPT076E".
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDFIXEDSIZECHARARRAYREFERENCE_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDFIXEDSIZECHARARRAYREFERENCE_H_

#include <cstddef>
#include <span>

#include "nimbrageneric/NimbraSedes/NBVOutputFieldCharStorage.h"
#include "nimbrageneric/NimbraSedes/NBVOutputFieldReference.h"

template <size_t N, const BINVERSIONINFO& MinVersion>
class NBVOutputFieldFixedSizeCharArrayReference : public NBVOutputFieldReference<MinVersion> {
  static_assert(N > 0, "the older form holds at least the terminator");

 public:
  NBVOutputFieldFixedSizeCharArrayReference() : NBVOutputFieldReference<MinVersion>(N) {}

  // Size pass: N. Write pass: the main field's text cut to N - 1 characters, zero-padded to N.
  uint64_t Serialize(const BINVERSIONINFO* /*peer*/, std::span<uint8_t> destination) override {
    if (const uint64_t hooked = this->SerializeHook(destination); hooked != 0) {
      return hooked;
    }
    if (destination.data() != nullptr) {
      const NBVOutputFieldCharStorage& main = MainText("GXRPT073E", __LINE__);
      this->RequireRoom(destination, N);
      const char* text = main.GetTextStorage();
      NBVCopyTextZeroPadded(reinterpret_cast<char*>(destination.data()), N, text,
                            NBVBoundedTextLength(text, main.GetTextCapacity()));
    }
    return N;
  }

  // With a source: takes N bytes into the main field's first N bytes (the text, zero-filled
  // after it). Always forces the main field's byte N - 1 to zero, so a longer main field holds
  // at most N - 1 characters. Returns N.
  uint64_t Deserialize(const BINVERSIONINFO* /*peer*/, std::span<const uint8_t> source) override {
    if (source.data() == nullptr && !IsBoundToText()) {
      return N;
    }
    NBVOutputFieldCharStorage& main = MainText("GXRPT075E", __LINE__);
    if (source.data() != nullptr) {
      this->RequireForDeserialize(source, N);
      NBVCopyTextZeroPadded(main.GetTextStorage(), N, source.data(),
                            NBVBoundedTextLength(source.data(), N));
    }
    main.GetTextStorage()[N - 1] = '\0';
    return N;
  }

  // Taken = N; written = the main field's flat entry for the text before the first zero (at
  // most N - 1 characters): the text and its terminator, or the text zero-padded to a fixed
  // main field's size. Bound to no character array, the variable form.
  int DirectFlatten(const BINVERSIONINFO* /*peer*/, std::span<const uint8_t> source,
                    std::span<uint8_t> destination, uint64_t& out_consumed,
                    uint64_t& out_produced) override {
    this->RequireSourceForFlatten(source);
    this->RequireForFlatten(source, N);
    const size_t wire_len = NBVBoundedTextLength(source.data(), N);
    const uint64_t text_len = wire_len < N ? wire_len : N - 1;
    const NBVOutputFieldCharStorage* main = BoundText();
    const uint64_t n = main != nullptr ? main->GetFlatEntrySize(text_len) : text_len + 1;
    if (destination.data() != nullptr) {
      this->RequireFlatRoom(destination, n);
      NBVCopyTextZeroPadded(reinterpret_cast<char*>(destination.data()), n, source.data(),
                            text_len);
    }
    out_consumed = N;
    out_produced = n;
    return 0;
  }

 protected:
  const char* GetFieldClassName() const override {
    return "class NBVOutputFieldFixedSizeCharArrayReference";
  }

 private:
  // The main field's text storage when it is a character array of at least N bytes.
  NBVOutputFieldCharStorage* BoundText() const {
    auto* text = dynamic_cast<NBVOutputFieldCharStorage*>(this->GetMainField());
    return text != nullptr && text->GetTextCapacity() >= N ? text : nullptr;
  }
  bool IsBoundToText() const { return BoundText() != nullptr; }
  NBVOutputFieldCharStorage& MainText(const char* code, int32_t line) const {
    NBVOutputFieldCharStorage* text = BoundText();
    if (text == nullptr) {
      NBVThrowCharFieldFailure(*this, GetFieldClassName(), line, code,
                               "the field is not bound to a character array large enough");
    }
    return *text;
  }
};

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDFIXEDSIZECHARARRAYREFERENCE_H_
