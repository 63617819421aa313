#include "records/SNBGRecord.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "nimbrageneric/NimbraSedes/NBVServiceInParms.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/strings/CNBGVaultFileName.h"
#include "records/RecordsTestSupport.h"
#include "records/SNBGBundleRecords.h"
#include "records/SNBGControlRecords.h"
#include "records/SNBGGroupRecords.h"
#include "records/SNBGRequestRecords.h"
#include "records/SNBGUserRecords.h"

// Test-only records (an element with a default sort order), generated as the families are.
#define NB_RECORDS_DEF "records/testdata/SNBGTestRecords.def"
#include "records/SNBGRecordDeclare.inc"
#define NB_RECORDS_DEF "records/testdata/SNBGTestRecords.def"
#include "records/SNBGRecordDefine.inc"

namespace {

class RecordTest : public records_test::RecordsTest {};

using records_test::CheckCase;
using records_test::Str;

constexpr char kSeparator[] =
    "\t<!--========================================================================================"
    "===="
    "-->\n";

// ---- kinds: block, struct version, dump ----

TEST_F(RecordTest, KindsGiveBlockVersionAndDump) {
  SNBGUserParms user;            // request
  SNBGBundleParms bundle;        // request, embedded by the others
  SNBGGroupMember member;        // result
  SNBGGetVaultInfoDetails info;  // plain result without a dump
  EXPECT_NE(user.GetServiceInParms(), nullptr);
  EXPECT_NE(bundle.GetServiceInParms(), nullptr);
  EXPECT_EQ(member.GetServiceInParms(), nullptr);
  EXPECT_EQ(user.GetStructVersion(), 1);
  EXPECT_EQ(member.GetStructVersion(), 0);
  EXPECT_EQ(info.GetStructVersion(), 0);

  MuscleString text("before");
  uint64_t len = 7;
  EXPECT_EQ(user.DumpXmlDefault(text, len), -1);
  EXPECT_EQ(info.DumpXmlDefault(text, len), -1);
  EXPECT_EQ(Str(text), "before");
  EXPECT_EQ(len, 7u);

  EXPECT_EQ(user.GetSplitProperty(), nullptr);
  EXPECT_EQ(user.GetSplitIndex(), -1);
  user.SetSplitIndex(5);  // no index registered: nothing happens
  EXPECT_EQ(user.GetSplitIndex(), -1);
  EXPECT_EQ(user.GetSplitIntegralSize(), 0);
  EXPECT_EQ(
      user.NotImplementedOperation(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
      -1);
}

// ---- copy, compare, reset ----

TEST_F(RecordTest, CopyKeepsOwnBlockAndCopiesBundleButNotCacheFlags) {
  SNBGRequestConfirmRejectParms source;
  source.bConfirm = true;
  source.SafeName.AssignChars("Finance");
  source.i18nSafeName.AssignUTF8("Finance-U");
  source.i64RequestID = 42;
  source.Reason.AssignUTF8("approved");
  source.bCacheResult = true;
  source.bUseCachedResult = true;
  source.BundleParms.BundleEntryValue1 = 3;
  source.BundleParms.BundleEntryText.AssignChars("entry");

  SNBGRequestConfirmRejectParms copy(source);
  EXPECT_EQ(copy.GetServiceInParms(), nullptr) << "a copy owns no block";
  EXPECT_TRUE(copy.IsEqualTo(source));
  EXPECT_TRUE(copy.IsEqual(source));
  EXPECT_FALSE(copy.bCacheResult);
  EXPECT_FALSE(copy.UsesCachedResult());
  EXPECT_EQ(copy.BundleParms.BundleEntryValue1, 3);
  EXPECT_EQ(Str(copy.BundleParms.BundleEntryText), "entry");

  SNBGRequestConfirmRejectParms assigned;
  NBVServiceInParms* own_block = assigned.GetServiceInParms();
  assigned = source;
  EXPECT_EQ(assigned.GetServiceInParms(), own_block) << "assignment keeps the own block";
  EXPECT_TRUE(assigned.IsEqualTo(source));
  EXPECT_EQ(Str(assigned.SafeName), "Finance");
  EXPECT_STREQ(assigned.i18nSafeName.GetUTF8(), "Finance-U");

  // Cache flags and the bundle header take no part in equality.
  assigned.bCacheResult = false;
  assigned.BundleParms.BundleEntryValue1 = 9;
  EXPECT_TRUE(assigned.IsEqualTo(source));
  assigned.i64RequestID = 43;
  EXPECT_FALSE(assigned.IsEqualTo(source));

  // Reset: members back to their defaults; the twin, the bundle header and the flags stay.
  source.Reset();
  EXPECT_FALSE(source.bConfirm);
  EXPECT_EQ(source.SafeName.Length(), 0u);
  EXPECT_EQ(source.i64RequestID, 0);
  EXPECT_TRUE(source.Reason.IsEmpty());
  EXPECT_STREQ(source.GetSafeNameI18N().GetUTF8(), "Finance-U");
  EXPECT_EQ(source.BundleParms.BundleEntryValue1, 3);
  EXPECT_TRUE(source.bCacheResult);
}

TEST_F(RecordTest, TwinPairsCompareThroughGettersInRequestsAndNarrowHalvesInResults) {
  // Request: the twin "ALICE" against the narrow "alice" with an empty twin.
  SNBGUserParms unicode_filled;
  unicode_filled.Name.AssignChars("bob");
  unicode_filled.NameI18N.AssignUTF8("ALICE");
  SNBGUserParms narrow_filled;
  narrow_filled.Name.AssignChars("alice");
  EXPECT_TRUE(unicode_filled.IsEqualTo(narrow_filled));
  EXPECT_STREQ(narrow_filled.GetNameI18N().GetUTF8(), "alice");
  EXPECT_STREQ(unicode_filled.GetNameI18N().GetUTF8(), "ALICE") << "the twin wins";
  SNBGUserParms empty;
  EXPECT_TRUE(empty.GetNameI18N().IsEmpty());

  // Result: only the narrow halves, ignoring case for Stringic.
  SNBGGroupMember a;
  SNBGGroupMember b;
  a.UserName.AssignChars("Carol");
  b.UserName.AssignChars("CAROL");
  a.i18nUserName.AssignUTF8("x");
  b.i18nUserName.AssignUTF8("y");
  EXPECT_TRUE(a.IsEqualTo(b));
  // MuscleString members compare case-sensitively.
  SNBGError e1;
  SNBGError e2;
  e1.Msg.AssignChars("Failed");
  e2.Msg.AssignChars("failed");
  EXPECT_FALSE(e1.IsEqualTo(e2));
  // Another class is never equal.
  EXPECT_FALSE(a.IsEqual(e1));
}

TEST_F(RecordTest, SecretPairsWipeAndCompareThroughGetters) {
  SNBGUserSetPasswordParms parms;
  parms.Password.AssignChars("Old-Secret1");
  parms.NewPasswordI18N.AssignUTF8("New-Secret1");
  parms.SelfResetToken.AssignChars("token");
  SNBGUserSetPasswordParms other;
  other.PasswordI18N.AssignUTF8("old-secret1");  // differs in case only
  other.NewPassword.AssignChars("NEW-SECRET1");
  other.SelfResetToken.AssignChars("token");
  EXPECT_TRUE(parms.IsEqualTo(other));
  EXPECT_STREQ(parms.GetPasswordI18N().GetUTF8(), "Old-Secret1");

  parms.Reset();
  EXPECT_EQ(parms.Password.Length(), 0u);
  EXPECT_EQ(parms.SelfResetToken.Length(), 0u);
  EXPECT_STREQ(parms.NewPasswordI18N.GetUTF8(), "New-Secret1") << "twins survive Reset";
}

TEST_F(RecordTest, ListsOwnCopyDeeplyAndCompareByPointer) {
  SNBGBundleResult a;
  SNBGBundleResult b;
  EXPECT_TRUE(a.IsEqualTo(b)) << "two empty lists are equal";
  a.TSSVCResultss.push_back(new SNBGError);
  a.TSSVCResultss.push_back(new SNBGError);
  a.TSSVCResultss[1]->Rc = -5;

  SNBGBundleResult copy(a);
  ASSERT_EQ(copy.TSSVCResultss.size(), 2u);
  EXPECT_NE(copy.TSSVCResultss[1], a.TSSVCResultss[1]);
  EXPECT_EQ(copy.TSSVCResultss[1]->Rc, -5);
  EXPECT_TRUE(copy.TSSVCResultss[1]->IsEqualTo(*a.TSSVCResultss[1]));
  EXPECT_FALSE(copy.IsEqualTo(a)) << "equal elements, other pointers";

  SNBGBundleResult three;
  for (int i = 0; i < 3; ++i) {
    three.TSSVCResultss.push_back(new SNBGError);
  }
  copy.CopyFrom(three, /*append=*/true);
  EXPECT_EQ(copy.TSSVCResultss.size(), 5u);
  copy.CopyFrom(three, /*append=*/false);
  EXPECT_EQ(copy.TSSVCResultss.size(), 3u);

  a.Reset();
  EXPECT_TRUE(a.TSSVCResultss.empty());
  a.Reset();
  EXPECT_TRUE(a.TSSVCResultss.empty());
}

TEST_F(RecordTest, BundleParmsEqualityIgnoresCaseButNotHighBits) {
  SNBGBundleParms a;
  SNBGBundleParms b;
  a.BundleEntryText.AssignChars("Entry");
  b.BundleEntryText.AssignChars("ENTRY");
  EXPECT_TRUE(a.IsEqualTo(b));
  b.BundleEntryValue1 = 0x10000;  // the same low 16 bits as 0
  EXPECT_FALSE(a.IsEqualTo(b));
  SNBGBundleStartParms start;
  start.BundleStartOptions = 1;
  start.Reset();
  EXPECT_EQ(start.BundleStartOptions, 0);
}

// ---- CheckParms ----

TEST_F(RecordTest, CheckParmsReturnsTheFirstFailingValidator) {
  const CheckCase cases[] = {
      {"confirm: good",
       [] {
         SNBGRequestConfirmRejectParms p;
         p.SafeName.AssignChars("Finance");
         return p.CheckParms();
       },
       ""},
      {"confirm: no safe (mandatory)",
       [] {
         SNBGRequestConfirmRejectParms p;
         p.Reason.AssignUTF8(std::string(4000, 'r').c_str());  // the safe check comes first
         return p.CheckParms();
       },
       "NBSVL013E"},
      {"confirm: dot in the safe's twin",
       [] {
         SNBGRequestConfirmRejectParms p;
         p.SafeName.AssignChars("Finance");
         p.i18nSafeName.AssignUTF8("a.b");  // the getter gives the twin
         return p.CheckParms();
       },
       "NBSVL014E"},
      {"confirm: reason too long",
       [] {
         SNBGRequestConfirmRejectParms p;
         p.SafeName.AssignChars("Finance");
         p.Reason.AssignUTF8(std::string(3700, 'r').c_str());
         return p.CheckParms();
       },
       "NBSVL020E"},
      {"user: missing",
       [] {
         SNBGUserParms p;
         return p.CheckParms();
       },
       "NBSVL009E"},
      {"user: slash in the narrow name",
       [] {
         SNBGUserParms p;
         p.Name.AssignChars("a/b");
         return p.CheckParms();
       },
       "NBSVL010E"},
      {"user: trailing dot",
       [] {
         SNBGUserParms p;
         p.NameI18N.AssignUTF8("bob.");
         return p.CheckParms();
       },
       "NBSVL012E"},
      {"password: old one is never limited",
       [] {
         SNBGUserSetPasswordParms p;
         p.Password.AssignChars(std::string(60, 'p').c_str());
         return p.CheckParms();
       },
       ""},
      {"password: new one of 40",
       [] {
         SNBGUserSetPasswordParms p;
         p.NewPasswordI18N.AssignUTF8(std::string(40, 'p').c_str());
         return p.CheckParms();
       },
       "NBSVL018E"},
  };
  records_test::ExpectCheckCases(cases);
}

// ---- the XML dump ----

TEST_F(RecordTest, ErrorDumpsExactly) {
  SNBGError error;
  error.Msg.AssignChars("a<b & \"c\"");
  MuscleString text;
  uint64_t len = 0;
  ASSERT_EQ(error.DumpXmlDefault(text, len), 0);
  const std::string expected = std::string(kSeparator) +
                               "\t<Output Name=\"Error\">\n"
                               "\t\t<Fields>\n"
                               "\t\t\t<Field Name=\"Rc\" Type=\"long\">0</Field>\n"
                               "\t\t\t<Field Name=\"Msg\" Type=\"String\">a&lt;b &amp; "
                               "&quot;c&quot;</Field>\n"
                               "\t\t</Fields>\n"
                               "\t</Output>\n" +
                               kSeparator;
  EXPECT_EQ(Str(text), expected);
  EXPECT_EQ(len, expected.size());
}

SNBGArea* NewArea(const char* name, int16_t level) {
  auto* area = new SNBGArea;
  area->AreaDesc.AssignChars(name);
  area->WSSecurityLevel = level;
  area->Options = -1;
  return area;
}

TEST_F(RecordTest, ListDumpNestsItemsAndCountsThem) {
  SNBGAreasList list;
  list.Areas.push_back(NewArea("Net\xC3\xA9", static_cast<int16_t>(0xFFFF)));
  MuscleString text("0123456789");  // the dump appends; the length counts these too
  uint64_t len = 0;
  ASSERT_EQ(list.DumpXml(text, len, 0, 7, /*brief=*/true, /*sort_lists=*/true), 0);
  const std::string expected =
      std::string("0123456789") + kSeparator +
      "\t<Output Name=\"AreasList\">\n"
      "\t\t<List>\n"
      "\t\t\t<Item Name=\"Area\" ItemNumber=\"1\">\n"
      // Level 1: two TABs of indentation before each literal.
      "\t\t\t\t<Fields>\n"
      "\t\t\t\t\t<Field Name=\"AreaDesc\" Type=\"TSEntityName\">"
      "Net\xC3\xA9</Field>\n"
      "\t\t\t\t\t<Field Name=\"WSSecurityLevel\" Type=\"short\">-1</Field>\n"
      "\t\t\t\t\t<Field Name=\"Options\" Type=\"long\">-1</Field>\n"
      "\t\t\t\t</Fields>\n"
      "\t\t\t</Item>\n"
      "\t\t</List> <!-- End of Areas list. Total: 1 -->\n"
      "\t</Output>\n" +
      kSeparator;
  EXPECT_EQ(Str(text), expected) << "a list record writes no Fields block; one element sorts";
  EXPECT_EQ(len, expected.size());

  SNBGAreasList empty;
  MuscleString empty_text;
  ASSERT_EQ(empty.DumpXmlDefault(empty_text, len), 0);
  EXPECT_NE(Str(empty_text)
                .find("\t\t<List>\n\t\t\t<!-- No Areas items. -->\n"
                      "\t\t</List> <!-- End of Areas list. Total: 0 -->\n"),
            std::string::npos);
}

TEST_F(RecordTest, BriefModeLeavesOutMarkedMembersAndMasksNothingElse) {
  SNBGGroupMember member;
  member.i18nUserName.AssignUTF8("dave");
  member.i64UserObjectId = 77;
  member.iMemberOptions = 2;
  MuscleString brief;
  MuscleString full;
  uint64_t len = 0;
  member.DumpXml(brief, len, 1, 3, /*brief=*/true, false);
  member.DumpXml(full, len, 1, 3, /*brief=*/false, false);
  const std::string object_id =
      "\t\t\t\t\t<Field Name=\"i64UserObjectId\" Type=\"int64\">77</Field>\n";
  EXPECT_EQ(Str(brief).find(object_id), std::string::npos);
  EXPECT_NE(Str(full).find(object_id), std::string::npos);
  EXPECT_EQ(Str(full).rfind("\t\t\t<Item Name=\"GroupMember\" ItemNumber=\"3\">\n", 0), 0u);
  EXPECT_NE(Str(brief).find("<Field Name=\"UserName\" Type=\"UserNameI18N\">dave</Field>"),
            std::string::npos)
      << "a twin pair dumps its Unicode twin under the pair's name";
}

TEST_F(RecordTest, SortedDumpOfTwoElementsWithoutOrderThrowsAfterTheHead) {
  SNBGBundleResult result;
  result.TSSVCsNumber = 2;
  result.TSSVCResultss.push_back(new SNBGError);
  result.TSSVCResultss.push_back(new SNBGError);
  MuscleString text;
  uint64_t len = 0;
  // The framework's exception, so that an operation boundary turns it into a coded message.
  CNBGError::Current().Clear();
  int status = 0;
  try {
    result.DumpXml(text, len, 0, 0, false, /*sort_lists=*/true);
    ADD_FAILURE() << "no exception";
  } catch (const CNBGExceptionAssertion& e) {
    EXPECT_STREQ(e.GetReason().Cstr(), kSnbgNoDefaultSortText);
    status = NBGCatchToStatus();
  }
  EXPECT_LT(status, 0);
  EXPECT_EQ(std::string(CNBGError::Current().GetLastErrorText().Cstr()),
            std::string("NBSGN999E Internal Error (") + kSnbgNoDefaultSortText + ")");
  EXPECT_NE(Str(text).find("<Field Name=\"TSSVCsNumber\" Type=\"long\">2</Field>"),
            std::string::npos);
  EXPECT_EQ(len, 0u) << "the length is set by the closing step only";
  // Unsorted, the same list dumps its elements in list order.
  MuscleString unsorted;
  ASSERT_EQ(result.DumpXml(unsorted, len, 0, 0, false, false), 0);
  EXPECT_NE(Str(unsorted).find("ItemNumber=\"2\""), std::string::npos);
}

SNBGTestFile* NewFile(const char* name, int64_t created) {
  auto* file = new SNBGTestFile;
  file->FileName.AssignChars(name);
  file->i18nFileName.AssignUTF8(name);
  file->CreationDate = created;
  return file;
}

TEST_F(RecordTest, SortedListDumpInBriefAndFullMode) {
  SNBGTestFilesList list;
  list.Files.push_back(NewFile("b.txt", 1));
  list.Files.push_back(NewFile("A.txt", 4102444800));
  list.Files.push_back(NewFile("c.txt", 3));
  const std::vector<SNBGTestFile*> order_before = list.Files;

  for (const bool brief : {true, false}) {
    SCOPED_TRACE(brief ? "brief" : "full");
    MuscleString text;
    uint64_t len = 0;
    ASSERT_EQ(list.DumpXml(text, len, 0, 0, brief, /*sort_lists=*/true), 0);
    const std::string dump = Str(text);
    const size_t a = dump.find(">A.txt<");
    const size_t b = dump.find(">b.txt<");
    const size_t c = dump.find(">c.txt<");
    ASSERT_NE(a, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_LT(dump.find("ItemNumber=\"1\""), a);
    const std::string date_line =
        "\t\t\t\t\t<Field Name=\"CreationDate\" Type=\"time_t\">4102444800</Field>\n";
    EXPECT_EQ(dump.find(date_line) != std::string::npos, !brief)
        << "times are left out in brief mode";
    EXPECT_NE(dump.find("<!-- No FileIdentifiers items. -->"), std::string::npos);
  }
  EXPECT_EQ(list.Files, order_before) << "the record's own list keeps its order";

  // A second list without an order throws once it has two elements, after the first block.
  list.FileIdentifiers.push_back(new SNBGError);
  list.FileIdentifiers.push_back(new SNBGError);
  MuscleString text;
  uint64_t len = 0;
  EXPECT_THROW(list.DumpXml(text, len, 0, 0, true, true), CNBGExceptionAssertion);
  EXPECT_NE(Str(text).find("End of Files list. Total: 3"), std::string::npos);
}

}  // namespace
