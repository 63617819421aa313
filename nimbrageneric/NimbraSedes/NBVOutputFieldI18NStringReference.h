// NBVOutputFieldI18NStringReference<N, MinVersion>: an older-version alternative of a Unicode
// string field that carries the Unicode form itself, with its own N (the narrow bound for
// peers older than 6.00). It fills and writes its main field's string.
//
//   NBVOutputFieldI18NString<4001, VERSION_8_60> m_ValidValues;
//   NBVOutputFieldI18NStringReference<2001, VERSION_7_00> m_ValidValues_7_00;
//   AddField(m_ValidValues, "ValidValues");
//   AddReference(m_ValidValues_7_00, m_ValidValues, "ValidValues_7_00");
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDI18NSTRINGREFERENCE_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDI18NSTRINGREFERENCE_H_

#include <cstdint>
#include <span>
#include <string>

#include "nimbrageneric/NimbraSedes/NBVOutputFieldReference.h"
#include "nimbrageneric/NimbraSedes/NBVOutputFieldTemplateI18N.h"

template <int32_t N, const BINVERSIONINFO& MinVersion>
class NBVOutputFieldI18NStringReference : public NBVOutputFieldReference<MinVersion>,
                                          public NBVI18NEntryForm {
  static_assert(N >= 1, "the narrow form needs room for its zero byte");

 public:
  NBVOutputFieldI18NStringReference() : NBVOutputFieldReference<MinVersion>(N) {}

  uint64_t Serialize(const BINVERSIONINFO* peer, std::span<uint8_t> destination) override {
    if (const uint64_t hooked = this->SerializeHook(destination); hooked != 0) {
      return hooked;
    }
    const uint64_t size = NBVI18NSerializeUnicode(Main(), peer, destination, N);
    this->SetSize(size);
    return size;
  }

  // As the main field's own decoding: the form chosen by the peer, the bytes it took.
  uint64_t Deserialize(const BINVERSIONINFO* peer, std::span<const uint8_t> source) override {
    NBVI18NRequireSource(Id(), source, "GXRPT071E");
    return static_cast<uint64_t>(Main().Deserialize(peer, source, NBVI18NNarrowPeer(peer)));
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

  bool WritesSerializedEntry(const BINVERSIONINFO* peer) const override {
    return !NBVI18NNarrowPeer(peer);
  }

 protected:
  const char* GetFieldClassName() const override {
    static const std::string name =
        "class NBVOutputFieldI18NStringReference<" + std::to_string(N) + ">";
    return name.c_str();
  }

 private:
  NBVI18NFieldId Id() const { return {*this, GetFieldClassName()}; }
  CNBGI18NString& Main() const { return NBVI18NMainString(Id(), this->GetMainField()); }
};

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDI18NSTRINGREFERENCE_H_
