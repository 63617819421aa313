// NBVOutputFieldCharArray<N, MinVersion>: a reply field holding an 8-bit text of at most N - 1
// characters (names, identifiers, addresses). The bytes are taken as they are: no code-page
// conversion happens here (the Unicode string kinds convert).
//
// Wire and flat form: the text and one terminating zero, 1 to N bytes. A wire text of N or more
// characters ends after N bytes all the same, and the field keeps its first N - 1 characters;
// the bytes after the N-th belong to the next field.
//
//   NBVOutputFieldCharArray<29, VERSION_5_00> m_SafeName;
//   m_SafeName.SetElement("Root", 0);
//   m_SafeName.Serialize(&peer, {});                 // size pass: 5, fixes the write length
//   m_SafeName.Serialize(&peer, wire);               // "Root" 00
//   m_SafeName.Deserialize(&peer, received);         // bounded by |received|
//   const char* name = m_SafeName.ReadFromBuffer(&peer, cursor);   // points into the flat buffer
//
// Bounds: a text whose terminator would lie past the received bytes (and within N) fails with
// "GXRPT075E" (Deserialize) or "GXRPT076E" (DirectFlatten); a flat entry that runs past the
// flat buffer fails with "GXRPT075E"; a destination too small with "GXRPT073E"/"GXRPT076E".
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDCHARARRAY_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDCHARARRAY_H_

#include <span>

#include "nimbrageneric/NimbraSedes/NBVOutputFieldCharStorage.h"
#include "nimbrageneric/NimbraSedes/NBVOutputFieldTypeArray.h"

template <size_t N, const BINVERSIONINFO& MinVersion>
class NBVOutputFieldCharArray : public NBVOutputFieldTypeArray<char, N, MinVersion>,
                                public NBVOutputFieldCharStorage {
 public:
  // Size = N until the first size pass of Serialize.
  NBVOutputFieldCharArray() = default;

  // Size pass (no destination): cuts the text to N - 1 characters, sets the size to its length
  // + 1 and returns it. Write pass: writes exactly that many bytes (the text, zero-padded when
  // it got shorter since, cut when it got longer; the last byte zero) and returns the size.
  uint64_t Serialize(const BINVERSIONINFO* /*peer*/, std::span<uint8_t> destination) override {
    if (const uint64_t hooked = this->SerializeHook(destination); hooked != 0) {
      return hooked;
    }
    char* text = this->Elements();
    if (destination.data() == nullptr) {
      text[N - 1] = '\0';
      this->SetSize(NBVBoundedTextLength(text, N) + 1);
      return this->GetSize();
    }
    const uint64_t size = this->GetSize();
    this->RequireRoom(destination, size);
    NBVCopyTextZeroPadded(reinterpret_cast<char*>(destination.data()), size, text,
                          NBVBoundedTextLength(text, N));
    return size;
  }

  // With a source: takes the text and its terminator (at most N bytes) into the storage,
  // zero-filling the rest. Always forces the last storage byte to zero. Returns the length of
  // the stored text + 1.
  uint64_t Deserialize(const BINVERSIONINFO* /*peer*/, std::span<const uint8_t> source) override {
    char* text = this->Elements();
    if (source.data() != nullptr) {
      const uint64_t taken = MeasureWireText(source, "GXRPT075E", __LINE__);
      NBVCopyTextZeroPadded(text, N, source.data(), taken - 1);
    }
    text[N - 1] = '\0';
    return NBVBoundedTextLength(text, N) + 1;
  }

  // Taken = written = the text and its terminator at |source| (at most N bytes); the copy at
  // |destination| ends with a zero. The field's own text stays as it is.
  int DirectFlatten(const BINVERSIONINFO* /*peer*/, std::span<const uint8_t> source,
                    std::span<uint8_t> destination, uint64_t& out_consumed,
                    uint64_t& out_produced) override {
    this->RequireSourceForFlatten(source);
    const uint64_t n = MeasureWireText(source, "GXRPT076E", __LINE__);
    if (destination.data() != nullptr) {
      this->RequireFlatRoom(destination, n);
      NBVCopyTextZeroPadded(reinterpret_cast<char*>(destination.data()), n, source.data(), n - 1);
    }
    out_consumed = n;
    out_produced = n;
    return 0;
  }

  // When the field is relevant for |peer|: the text at |cursor| (no copy; it lives as long as
  // the flat buffer), with |cursor| advanced past its terminator. Otherwise "" and |cursor|
  // stays. An entry without its terminator within N bytes and the flat buffer fails with
  // "GXRPT075E".
  virtual const char* ReadFromBuffer(const BINVERSIONINFO* peer,
                                     std::span<const uint8_t>& cursor) const {
    if (!this->IsRelevantFor(peer)) {
      return "";
    }
    const size_t look = cursor.size() < N ? cursor.size() : N;
    const size_t len = NBVBoundedTextLength(cursor.data(), look);
    if (len == look) {
      NBVThrowCharFieldFailure(*this, GetFieldClassName(), __LINE__, "GXRPT075E",
                               "the flat entry has no terminator within the field");
    }
    const char* text = reinterpret_cast<const char*>(cursor.data());
    cursor = cursor.subspan(len + 1);
    return text;
  }

  // Clears the source mark and empties the text (the other storage bytes stay).
  void Reset() override {
    this->ClearSource();
    this->Elements()[0] = '\0';
  }

  // True when |other| is a character kind holding the same text.
  bool IsEqual(const NBVOutputFieldBase& other) const override {
    const auto* text = dynamic_cast<const NBVOutputFieldCharStorage*>(&other);
    if (text == nullptr) {
      return false;
    }
    const size_t len = NBVBoundedTextLength(this->Elements(), N);
    const size_t other_len = NBVBoundedTextLength(text->GetTextStorage(), text->GetTextCapacity());
    return len == other_len && std::memcmp(this->Elements(), text->GetTextStorage(), len) == 0;
  }

  // The text; |index| is ignored. A caller filling it writes at most GetCount() bytes.
  char* GetElement(uint32_t /*index*/) override { return this->Elements(); }
  // Copies at most N - 1 characters of |text| (null: empty) and zero-fills the rest; |index| is
  // ignored. Returns the text.
  char* SetElement(const char* text, uint32_t /*index*/) override {
    const size_t len = text == nullptr ? 0 : NBVBoundedTextLength(text, N - 1);
    NBVCopyTextZeroPadded(this->Elements(), N, text, len);
    return this->Elements();
  }

  char* GetTextStorage() override { return this->Elements(); }
  const char* GetTextStorage() const override { return this->Elements(); }
  uint64_t GetTextCapacity() const override { return N; }
  uint64_t GetFlatEntrySize(uint64_t text_len) const override { return text_len + 1; }

 protected:
  const char* GetFieldClassName() const override { return "class NBVOutputFieldCharArray"; }

  // The wire bytes of the variable text at |source|: its length + 1, at most N. A text whose
  // terminator is neither within the received bytes nor made unnecessary by N fails with
  // |code|.
  uint64_t MeasureWireText(std::span<const uint8_t> source, const char* code, int32_t line) const {
    const size_t look = source.size() < N ? source.size() : N;
    const size_t len = NBVBoundedTextLength(source.data(), look);
    if (len < look) {
      return len + 1;
    }
    if (look == N) {
      return N;
    }
    NBVThrowCharFieldFailure(*this, GetFieldClassName(), line, code,
                             "the received data ends inside the text");
  }
};

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDCHARARRAY_H_
