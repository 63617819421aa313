// SNBGRecord<Derived, Kind, Options>: what every generated record class has on top of SNBGBase.
// The record classes themselves come from record definitions, one .def table per family:
//
//   // SNBGFooRecords.def
//   NB_RECORD(SNBGFooParms, "FooParms", SNBGKind::kRequest, 0)
//   NB_TWIN(Stringic, SafeName, CNBGI18NString, i18nSafeName, "SafeName", "SafeNameI18N", 0)
//   NB_FIELD(int64_t, i64RequestID, 0, "int64", kSnbgBriefOut)
//   NB_CACHE_FLAGS(bCacheResult, bUseCachedResult)
//   NB_BUNDLE()
//   NB_CHECKS(SNBGFooParms)
//   NB_CHECK(CheckSafeNameI18N(GetSafeNameI18N(), true, false))
//   NB_CHECKS_END()
//   NB_RECORD_END(SNBGFooParms)
//
//   // SNBGFooRecords.h                       // SNBGFooRecords.cpp
//   #define NB_RECORDS_DEF "records/SNBGFooRecords.def"
//   #include "records/SNBGRecordDeclare.inc"   #include "records/SNBGRecordDefine.inc"
//
// Rows (all but NB_RECORD and NB_RECORD_END may be left out; see records/SNBGRecordRows.h):
//   NB_RECORD(NAME, DUMPNAME, KIND, OPTIONS)   opens a record; OPTIONS: kSnbgTimeTFull64,
//                                              kSnbgFieldsAlways (records/SNBGXmlDump.h) or 0
//   NB_FIELD(TYPE, NAME, DEFAULT, DUMPTYPE, FLAGS)              one member, its default in {}
//   NB_FIELD_AS(TYPE, NAME, DEFAULT, DUMPNAME, DUMPTYPE, FLAGS)  the same, dumped as DUMPNAME
//   NB_TWIN(NTYPE, NARROW, UTYPE, UNICODE, DUMPNAME, DUMPTYPE, FLAGS)  a legacy narrow member
//       and its Unicode twin, with the getter Get<NARROW>I18N and its cache <NARROW>Cache
//   NB_EMBED(TYPE, NAME, FLAGS)                 a record held by value
//   NB_LIST(ELEMENT, NAME, DUMPNAME)            std::vector<ELEMENT*>, owned
//   NB_CACHE_FLAGS(STORE, USE)                  the two result-cache flags (internal)
//   NB_BUNDLE()                                 the embedded SNBGBundleParms BundleParms
//   NB_STRUCT_SIZE()                            int32_t StructSize = the record's size (internal)
//   NB_DEFAULT_SORT(MEMBER)                     the element order of sorted dumps (else none)
//   NB_SPLIT(PROPERTY, INDEX, GROUP_SIZE)       the record's split property and split index,
//                                               registered by its constructors, and the value of
//                                               GetSplitIntegralSize (an expression)
//   NB_CHECKS(NAME) NB_CHECK(EXPR)... NB_CHECKS_END()   CheckParms, validators in order
//   NB_READER(NAME, REPLY) NB_READ(FIELD, MEMBER) NB_READ_TWIN(FIELD, NARROW, UNICODE)
//       NB_SKIP(FIELD) NB_READ_EMBED(MEMBER, BLOCK)... NB_READER_END()
//                                               ReadFromOutput (records/SNBGRecordReader.h)
//   NB_LIST_READER(NAME, LIST)                  ReadFromOutput(peer, cursor, count): |count|
//                                               elements read with their own reader into LIST
//   NB_RECORD_END(NAME)
// FLAGS: kSnbgBriefOut, kSnbgSecret, kSnbgNoDump, kSnbgNoCompare, kSnbgNoReset, kSnbgNoCopy,
// kSnbgResetTwin, kSnbgNarrowThenUnicode, kSnbgInternal (records/SNBGRecordMembers.h).
//
// Kinds: kRequest (owns an empty request-parameter block from its default constructor, struct
// version 1, compares twin pairs through their getters, no dump), kInput (a result record that
// also serves as request input: block, version 1, getters, and a dump), kResult (version 0, dump,
// twin pairs compared by their narrow halves), kPlain (version 0, no dump).
//
// Generated: default and copy constructors (a copy owns no block), destructor (lists delete
// their elements), CopyFrom(other, append) (bundle header first, then the members in order; a
// list deep-copies, after its own elements when |append|), operator=, IsEqual/IsEqualTo,
// Reset, DumpXml. The bundle header, the block, the split pointers, the cache flags, the getter
// caches and StructSize are never compared, reset or dumped; only the bundle header is copied.
// Twin pairs: copied both; Reset empties the narrow half and keeps the twin (unless
// kSnbgResetTwin); the dump writes the twin under DUMPNAME.
#ifndef RECORDS_SNBGRECORD_H_
#define RECORDS_SNBGRECORD_H_

#include <cstdint>
#include <span>
#include <vector>

#include "nimbrageneric/NimbraSedes/NBVServiceInParms.h"
#include "nimbrageneric/util/BINVERSIONINFO.h"
#include "records/SNBGBase.h"
#include "records/SNBGRecordMembers.h"
#include "records/SNBGXmlDump.h"

enum class SNBGKind { kRequest, kInput, kResult, kPlain };

// The readers' switch, one for every record class: true (the state at start) leaves a Unicode
// value read from a reply in the Unicode member; false copies it, as local-code-page text, into
// the narrow twin and empties the Unicode member. The client infrastructure sets it to false
// once, at start-up, before any reply is read.
void SetRecordsUnicodeOnly(bool unicode_only);
bool SNBGRecordsUnicodeOnly();

template <typename Derived, SNBGKind Kind, unsigned Options = 0>
class SNBGRecord : public SNBGBase {
 public:
  static constexpr SNBGKind kKind = Kind;
  static constexpr unsigned kOptions = Options;
  static constexpr bool kHasRequestPart = Kind == SNBGKind::kRequest || Kind == SNBGKind::kInput;
  static constexpr bool kHasGetters = kHasRequestPart;
  static constexpr bool kHasDump = Kind == SNBGKind::kInput || Kind == SNBGKind::kResult;

  // The class's reader switch (shared by all classes).
  static bool UnicodeOnly() { return SNBGRecordsUnicodeOnly(); }

  bool IsEqual(const SNBGBase& other) override {
    const auto* same = dynamic_cast<const Derived*>(&other);
    if (same == nullptr) {
      return false;
    }
    if constexpr (requires(Derived& self) { self.IsEqualTo(*same, false); }) {
      return Self().IsEqualTo(*same, /*unicode_too=*/false);
    } else {
      return Self().IsEqualTo(*same);
    }
  }
  int GetStructVersion() override { return kHasRequestPart ? 1 : 0; }
  int DumpXml(MuscleString& text, uint64_t& out_len, int level, int item_number, bool brief,
              bool sort_lists) override {
    if constexpr (!kHasDump) {
      return SNBGBase::DumpXml(text, out_len, level, item_number, brief, sort_lists);
    } else {
      SNBGXmlOpenItem(text, Derived::kDumpName, level, item_number);
      if (Self().HasPlainMembersForDump()) {
        SNBGXmlOpenFields(text, level);
        Self().DumpFieldLines(text, out_len, level, brief);
        SNBGXmlCloseFields(text, level);
      }
      Self().DumpLists(text, out_len, level, brief, sort_lists);
      out_len = SNBGXmlCloseItem(text, level);
      return 0;
    }
  }

 protected:
  SNBGRecord() = default;
  SNBGRecord(CNBGI18NSplitProperty* split_property, int32_t* split_index)
      : SNBGBase(split_property, split_index) {}

  // The default constructor's last step: the split members are registered and a request
  // record takes its own empty block.
  void FinishDefaultConstruction() {
    FinishCopyConstruction();
    if constexpr (kHasRequestPart) {
      AdoptServiceInParms(new NBVServiceInParms());
    }
  }
  // The copy constructor's first step: the split members are registered; a copy owns no block.
  void FinishCopyConstruction() {
    if constexpr (requires(Derived& record) { record.RegisterOwnSplit(); }) {
      Self().RegisterOwnSplit();
    }
  }

 private:
  Derived& Self() { return static_cast<Derived&>(*this); }
};

// CopyFrom's first step: the embedded bundle header, where the record has one.
template <typename R>
void SNBGCopyBundleHeader(R& to, const R& from) {
  if constexpr (requires { to.BundleParms; }) {
    to.BundleParms.CopyFrom(from.BundleParms, false);
  }
}

#endif  // RECORDS_SNBGRECORD_H_
