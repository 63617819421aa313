// The narrow older-version alternatives of a Unicode string field: one template over the three
// wire forms, under the three names the record tables use.
//
//   NBVOutputFieldCharArrayReferenceToI18NString<N, V>           zero-terminated narrow text
//                                                                (operative code page)
//   NBVOutputFieldFixedSizeCharArrayReferenceToI18NString<N, V>  exactly N bytes: narrow text
//                                                                and a zero, or the text alone
//   NBVOutputFieldReferenceToI18NStringWithoutMinVersion<N, V>   zero-terminated UTF-8 text
//
// An alternative has no value of its own: it decodes into, and writes from, its main field's
// string, and its flat entry (narrow text, at most N bytes with the zero) stands where the
// main field's would. Records bind them right after the main field, newest first:
//
//   AddField(m_Req, "Req");                         // NBVOutputFieldI18NString<4100, 7.00>
//   AddReference(m_Req600, m_Req, "Req600");        // CharArray...<4100, VERSION_6_00>
//   AddReference(m_Req350, m_Req, "Req350");        // FixedSizeCharArray...<601, VERSION_3_50>
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDNARROWREFERENCETOI18NSTRING_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDNARROWREFERENCETOI18NSTRING_H_

#include <cstdint>
#include <span>
#include <string>

#include "nimbrageneric/NimbraSedes/NBVOutputFieldReference.h"
#include "nimbrageneric/NimbraSedes/NBVOutputFieldTemplateI18N.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"

enum class NBVNarrowForm {
  kCharArray,  // zero-terminated, operative code page
  kFixedSize,  // N bytes, operative code page
  kUTF8,       // zero-terminated UTF-8
};

template <NBVNarrowForm Form, int32_t N, const BINVERSIONINFO& MinVersion>
class NBVOutputFieldNarrowReferenceToI18NString : public NBVOutputFieldReference<MinVersion>,
                                                  public NBVI18NEntryForm {
  static_assert(N >= 1, "the narrow form needs room for its zero byte");

 public:
  NBVOutputFieldNarrowReferenceToI18NString() : NBVOutputFieldReference<MinVersion>(N) {}

  // The fixed-size kind is N bytes in both passes; the others as long as the text (at most N
  // bytes with the zero for the code-page kind; the UTF-8 kind's write pass refuses more).
  uint64_t Serialize(const BINVERSIONINFO* peer, std::span<uint8_t> destination) override {
    if (const uint64_t hooked = this->SerializeHook(destination); hooked != 0) {
      return hooked;
    }
    CNBGI18NString& text = Main();
    uint64_t size = 0;
    if constexpr (Form == NBVNarrowForm::kUTF8) {
      size = NBVI18NSerializeUTF8(text, destination, N);
    } else {
      const int32_t method = Form == NBVNarrowForm::kFixedSize ? CNBGI18NString::FLAT_ASCII_FIXED
                                                               : CNBGI18NString::FLAT_ASCII;
      size = static_cast<uint64_t>(text.Serialize(peer, destination, method, N, true));
    }
    this->SetSize(size);
    return size;
  }

  // Whatever the peer version: the form is the field's own.
  uint64_t Deserialize(const BINVERSIONINFO* peer, std::span<const uint8_t> source) override {
    NBVI18NRequireSource(Id(), source, "GXRPT071E");
    if constexpr (Form == NBVNarrowForm::kUTF8) {
      return NBVI18NDeserializeUTF8(Id(), source, Main());
    } else if constexpr (Form == NBVNarrowForm::kFixedSize) {
      return NBVI18NDeserializeFixed(Id(), peer, source, N, Main());
    } else {
      return static_cast<uint64_t>(Main().Deserialize(peer, source, /*plain=*/true));
    }
  }

  int DirectFlatten(const BINVERSIONINFO* /*peer*/, std::span<const uint8_t> source,
                    std::span<uint8_t> destination, uint64_t& out_consumed,
                    uint64_t& out_produced) override {
    NBVI18NRequireSource(Id(), source, "GXRPT072E");
    if constexpr (Form == NBVNarrowForm::kUTF8) {
      NBVI18NFlattenUTF8(Id(), source, destination, N, out_consumed, out_produced);
    } else {
      NBVI18NFlattenNarrow(Id(), source, destination, N, Form == NBVNarrowForm::kFixedSize,
                           out_consumed, out_produced);
    }
    return 0;
  }

  bool WritesSerializedEntry(const BINVERSIONINFO* /*peer*/) const override { return false; }

 protected:
  const char* GetFieldClassName() const override {
    static const std::string name = std::string(KindName()) + "<" + std::to_string(N) + ">";
    return name.c_str();
  }

 private:
  static constexpr const char* KindName() {
    switch (Form) {
      case NBVNarrowForm::kCharArray:
        return "class NBVOutputFieldCharArrayReferenceToI18NString";
      case NBVNarrowForm::kFixedSize:
        return "class NBVOutputFieldFixedSizeCharArrayReferenceToI18NString";
      case NBVNarrowForm::kUTF8:
        return "class NBVOutputFieldReferenceToI18NStringWithoutMinVersion";
    }
    return "";
  }
  NBVI18NFieldId Id() const { return {*this, GetFieldClassName()}; }
  CNBGI18NString& Main() const { return NBVI18NMainString(Id(), this->GetMainField()); }
};

template <int32_t N, const BINVERSIONINFO& MinVersion>
using NBVOutputFieldCharArrayReferenceToI18NString =
    NBVOutputFieldNarrowReferenceToI18NString<NBVNarrowForm::kCharArray, N, MinVersion>;
template <int32_t N, const BINVERSIONINFO& MinVersion>
using NBVOutputFieldFixedSizeCharArrayReferenceToI18NString =
    NBVOutputFieldNarrowReferenceToI18NString<NBVNarrowForm::kFixedSize, N, MinVersion>;
template <int32_t N, const BINVERSIONINFO& MinVersion>
using NBVOutputFieldReferenceToI18NStringWithoutMinVersion =
    NBVOutputFieldNarrowReferenceToI18NString<NBVNarrowForm::kUTF8, N, MinVersion>;

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDNARROWREFERENCETOI18NSTRING_H_
