// The shared bodies of the Unicode-bearing reply fields: the Unicode string field
// (NBVOutputFieldI18NString.h) and its older-version alternatives (the Unicode reference, the
// narrow, fixed-size and UTF-8 kinds). The templates differ only in N and MinVersion; what
// they do lives here once.
//
// Flat entry of a Unicode main field: the serialised form exactly as received (peers from 6.00
// on, and the Unicode reference), or narrow text and its zero byte, at most N bytes (older
// peers, and the narrow alternatives). Which one stands in the flat buffer depends on the field
// of the group that supplied it; NBVI18NEntryForm lets the reader ask that field.
//
// Every decode here is bounded by the span it is given: narrow text whose zero byte is not
// among the received bytes, or a fixed area that the received bytes do not hold, fails with
// "GXRPT075E" (Deserialize) or "GXRPT076E" (DirectFlatten) naming the record and the field;
// the serialised form is bounded by the Unicode layer, whose failure the record turns into the
// same codes.
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDTEMPLATEI18N_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDTEMPLATEI18N_H_

#include <cstdint>
#include <span>

#include "nimbrageneric/NimbraSedes/NBVOutputFieldBase.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/util/BINVERSIONINFO.h"

// Implemented by every field that can supply the value of a Unicode main field.
class NBVI18NEntryForm {
 public:
  // True when the flat entry that this field writes for |peer| is the serialised Unicode form,
  // false when it is narrow text.
  virtual bool WritesSerializedEntry(const BINVERSIONINFO* peer) const = 0;

 protected:
  virtual ~NBVI18NEntryForm() = default;
};

// A field as its exceptions name it.
struct NBVI18NFieldId {
  const NBVOutputFieldBase& field;
  const char* class_name;
};

// Source file named by the exceptions of these kinds.
inline constexpr const char* kNBVI18NSourceFile = "NimbraSedes/NBVOutputFieldTemplateI18N";

// True when |peer| (null: any) takes the narrow form: it is older than 6.00.
bool NBVI18NNarrowPeer(const BINVERSIONINFO* peer);

// No source: "GXRPT071E" (Deserialize) or "GXRPT072E" (DirectFlatten), passed as |code|.
void NBVI18NRequireSource(const NBVI18NFieldId& id, std::span<const uint8_t> source,
                          const char* code);

// The Unicode string that the reference |id| fills: its main field's value. An unbound
// reference is a fault of its record ("GXRPT074E").
CNBGI18NString& NBVI18NMainString(const NBVI18NFieldId& id, const NBVOutputFieldBase* main);

// The main field's own form: narrow text (FLAT_ASCII, at most |n| bytes) for peers older than
// 6.00 and while plain serialisation is forced, else the serialised form.
uint64_t NBVI18NSerializeUnicode(CNBGI18NString& value, const BINVERSIONINFO* peer,
                                 std::span<uint8_t> destination, int32_t n);

// Flat entry of narrow text at |source|: the text cut to |n| - 1 bytes (whole characters in a
// UTF-8 code page) and a zero byte; produced = min(text + 1, |n|) or less for such a cut. |fixed|:
// the field is exactly |n| bytes on the wire (consumed |n|, the text ends at its first zero among
// them); else the text runs to its zero byte and consumed is the text's length + 1, so a text
// longer than the field does not spill into the fields after it.
void NBVI18NFlattenNarrow(const NBVI18NFieldId& id, std::span<const uint8_t> source,
                          std::span<uint8_t> destination, int32_t n, bool fixed,
                          uint64_t& out_consumed, uint64_t& out_produced);
// Flat entry of the serialised form: the received bytes, checked and copied unchanged.
void NBVI18NFlattenSerialized(const BINVERSIONINFO* peer, std::span<const uint8_t> source,
                              std::span<uint8_t> destination, uint64_t& out_consumed,
                              uint64_t& out_produced);
// Flat entry of UTF-8 text: as NBVI18NFlattenNarrow (variable), converted to the operative
// code page when that is not UTF-8, because the reader takes narrow entries in that code page.
void NBVI18NFlattenUTF8(const NBVI18NFieldId& id, std::span<const uint8_t> source,
                        std::span<uint8_t> destination, int32_t n, uint64_t& out_consumed,
                        uint64_t& out_produced);

// |value| takes the text of a fixed area of |n| bytes (the bytes before its first zero; all
// but the last when there is none); returns |n|.
uint64_t NBVI18NDeserializeFixed(const NBVI18NFieldId& id, const BINVERSIONINFO* peer,
                                 std::span<const uint8_t> source, int32_t n, CNBGI18NString& value);
// |value| takes zero-terminated UTF-8 text (converted when first read as Unicode); returns its
// length + 1.
uint64_t NBVI18NDeserializeUTF8(const NBVI18NFieldId& id, std::span<const uint8_t> source,
                                CNBGI18NString& value);
// Size (no |destination|) or write the UTF-8 text and its zero byte; a text that needs more
// than |n| bytes, or more than |destination| holds, fails in the write pass ("NBS8N102E").
uint64_t NBVI18NSerializeUTF8(CNBGI18NString& value, std::span<uint8_t> destination, int32_t n);

// What the flat-buffer reader of a Unicode main field decides for one peer version: the field
// of its group that supplies the entry, and the form of that entry. A Unicode main field keeps
// one and renews it when the peer version changes.
struct NBVI18NEntryPlan {
  bool known = false;
  BINVERSIONINFO peer{};
  const NBVOutputFieldBase* supplier = nullptr;
  bool serialized = false;
};
// |plan| made current for |peer|. |main_form| is |main|'s own entry form, when the caller has
// it (it spares a cast).
const NBVI18NEntryPlan& NBVI18NPlanFor(const NBVOutputFieldBase& main, const BINVERSIONINFO* peer,
                                       const NBVI18NEntryForm* main_form, NBVI18NEntryPlan& plan);
// The flat-buffer reader of the Unicode main field |main| (of size |n|), with the decision kept
// in |plan|: |target| takes the entry and |cursor| moves past it. Returns |n|, or 0 (target
// emptied, cursor kept) when no field of the group is sent to |peer|. Unicode-layer failures
// pass to the caller.
int NBVI18NReadPlannedEntry(const NBVOutputFieldBase& main, const BINVERSIONINFO* peer,
                            std::span<const uint8_t>& cursor, CNBGI18NString& target, int32_t n,
                            const NBVI18NEntryForm* main_form, NBVI18NEntryPlan& plan);
// The entry's text for a narrow twin, read in place: when the entry is the serialised form of
// an empty or seven-bit UTF-8 text (CNBGI18NString::PeekSerializedSevenBitText), returns that
// text, sets |out_n| to |n| and moves |cursor| past the entry. Else returns null with |cursor|
// kept: the entry is then read with NBVI18NReadPlannedEntry.
const char* NBVI18NPeekSevenBitEntry(const NBVOutputFieldBase& main, const BINVERSIONINFO* peer,
                                     std::span<const uint8_t>& cursor, int32_t n,
                                     const NBVI18NEntryForm* main_form, NBVI18NEntryPlan& plan,
                                     int32_t& out_n);
// The field of |main|'s group that |peer| receives: |main| when it supports the peer, else the
// first of its alternatives (in the record's order) that does; null when none does.
const NBVOutputFieldBase* NBVI18NSupplier(const NBVOutputFieldBase& main,
                                          const BINVERSIONINFO* peer);

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDTEMPLATEI18N_H_
