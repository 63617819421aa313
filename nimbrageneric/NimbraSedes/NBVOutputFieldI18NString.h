// NBVOutputFieldI18NString<N, MinVersion>: a reply field holding one Unicode text in a
// CNBGI18NString. Peers from 6.00 on send the serialised form (one 0x00 byte when empty, else
// the 27-byte header and UTF-16 or UTF-8 text); older peers send narrow text in the operative
// code page and a zero byte. N bounds only the narrow form (N - 1 bytes and the zero) and is
// the string's maximum size; MinVersion gates the field.
//
//   NBVOutputFieldI18NString<257, VERSION_6_00> m_Msg;            // in a record class
//   AddField(m_Msg, "Msg");
//   AddReference(m_Msg_5_00, m_Msg, "Msg_5_00");                  // older forms, newest first
//   record.Deserialize(&peer, received);  m_Msg.Value().GetUTF8();
//   m_Msg.ReadFromOutputBuffer(&peer, cursor, result.Msg);        // result readers
//
// A field of this kind with older alternatives is present for a peer only when some field of
// its group is sent to that peer; the flat reader then reads the entry in the form that the
// supplying field wrote. With Destructible 1 the string wipes every buffer that held its text
// (for secret texts such as a bind password).
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDI18NSTRING_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDI18NSTRING_H_

#include <cstdint>
#include <span>
#include <string>

#include "nimbrageneric/NimbraSedes/NBVOutputFieldTemplateI18N.h"
#include "nimbrageneric/NimbraSedes/NBVOutputFieldVersion.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"

template <int32_t N, const BINVERSIONINFO& MinVersion, int32_t Destructible = 0>
class NBVOutputFieldI18NString : public NBVOutputFieldVersionNoOperatorEq<MinVersion>,
                                 public NBVI18NEntryForm {
  static_assert(N >= 1, "the narrow form needs room for its zero byte");

 public:
  static constexpr int32_t kSize = N;

  NBVOutputFieldI18NString() : NBVOutputFieldVersionNoOperatorEq<MinVersion>(&value_, N) {
    value_.SetMaxSize(N);
  }

  uint64_t Serialize(const BINVERSIONINFO* peer, std::span<uint8_t> destination) override {
    if (const uint64_t hooked = this->SerializeHook(destination); hooked != 0) {
      return hooked;
    }
    const uint64_t size = NBVI18NSerializeUnicode(value_, peer, destination, N);
    this->SetSize(size);
    return size;
  }

  // The text is taken whole: N bounds only what is written, not what is read.
  uint64_t Deserialize(const BINVERSIONINFO* peer, std::span<const uint8_t> source) override {
    NBVI18NRequireSource(Id(), source, "GXRPT071E");
    return static_cast<uint64_t>(value_.Deserialize(peer, source, NBVI18NNarrowPeer(peer)));
  }

  void Reset() override {
    this->ClearSource();
    value_.Clear();
  }

  int DirectFlatten(const BINVERSIONINFO* peer, std::span<const uint8_t> source,
                    std::span<uint8_t> destination, uint64_t& out_consumed,
                    uint64_t& out_produced) override {
    NBVI18NRequireSource(Id(), source, "GXRPT072E");
    if (NBVI18NNarrowPeer(peer)) {
      NBVI18NFlattenNarrow(Id(), source, destination, N, /*fixed=*/false, out_consumed,
                           out_produced);
    } else {
      NBVI18NFlattenSerialized(peer, source, destination, out_consumed, out_produced);
    }
    return 0;
  }

  // Present when a field of its group is sent to |peer| (not merely when it has alternatives).
  bool IsRelevant(const BINVERSIONINFO* peer) const override {
    return NBVI18NSupplier(*this, peer) != nullptr;
  }

  bool WritesSerializedEntry(const BINVERSIONINFO* peer) const override {
    return !NBVI18NNarrowPeer(peer);
  }

  // Reads the field's flat entry at |cursor| into |target| and moves |cursor| past it; returns
  // N, or 0 with |target| emptied and |cursor| kept when the peer receives no form of the
  // field. Unicode-layer failures ("NBS8N...") pass to the caller.
  int ReadFromOutputBuffer(const BINVERSIONINFO* peer, std::span<const uint8_t>& cursor,
                           CNBGI18NString& target) const {
    return NBVI18NReadPlannedEntry(*this, peer, cursor, target, N, this, plan_);
  }

  // The entry's text when it is empty or seven-bit UTF-8 in the serialised form, read in place
  // for a narrow twin (valid while the flat buffer is): |out_n| = N and |cursor| moves past the
  // entry. Null with |cursor| kept otherwise; then ReadFromOutputBuffer reads it.
  const char* PeekSevenBitEntry(const BINVERSIONINFO* peer, std::span<const uint8_t>& cursor,
                                int& out_n) const {
    int32_t n = 0;
    const char* text = NBVI18NPeekSevenBitEntry(*this, peer, cursor, N, this, plan_, n);
    out_n = n;
    return text;
  }

  // The decoded value (own-storage decoding), and the text that Serialize writes.
  CNBGI18NString& Value() { return value_; }
  const CNBGI18NString& Value() const { return value_; }

 protected:
  const char* GetFieldClassName() const override {
    static const std::string name = "class NBVOutputFieldI18NString<" + std::to_string(N) + ">";
    return name.c_str();
  }

 private:
  NBVI18NFieldId Id() const { return {*this, GetFieldClassName()}; }

  CNBGI18NString value_{Destructible};
  // The reader's decision for the last peer version (a field serves one thread).
  mutable NBVI18NEntryPlan plan_;
};

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDI18NSTRING_H_
