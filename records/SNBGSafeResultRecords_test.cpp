#include "records/SNBGSafeResultRecords.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "nimbrageneric/NimbraSedes/NBVSafeRecords.h"
#include "nimbrageneric/NimbraSedes/NBVaultProtocol.h"
#include "nimbrageneric/core/CNBGError.h"
#include "records/RecordsTestSupport.h"
#include "records/SNBGCutName.h"
#include "records/SNBGRecordReader.h"
#include "records/SNBGReplyMainFields.h"

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVSafeRecords.def"
#include "records/SNBGReplyMainFields.inc"

namespace {

using records_test::Bytes;
using records_test::Dump;
using records_test::FlatOf;

constexpr BINVERSIONINFO kPeer12 = {12, 1, 0, 0};
constexpr BINVERSIONINFO kPeer7 = {7, 0, 500, 0};  // before 7.10: no creation date
constexpr BINVERSIONINFO kPeer5 = {5, 0, 0, 0};    // narrow texts, before 5.50
constexpr BINVERSIONINFO kPeer4 = {4, 0, 0, 0};    // before 4.60: no safe flags

class SafeResultRecordsTest : public records_test::ReplyReadersTest {
 protected:
  void SetUp() override {
    ReplyReadersTest::SetUp();
    CNBGError::Current().Clear();
  }
};

void FillSafe(SafesListOutputNG& safe) {
  safe.m_SafeName.SetElement("Payroll", 0);
  safe.m_AccessLevel.SetValue(0x400);
  safe.m_Opened.SetValue(1);
  safe.m_OpenDate.SetValue(-1);
  safe.m_FileWasAccessed.SetValue(1);
  safe.m_CurrSafeSize.SetValue(int64_t{5000000000});
  safe.m_SafeOptions.SetValue(0x8012u);
  safe.m_DisplayAccessFlagsMask.SetValue(7);
  safe.m_bNewNotes.SetValue(2);
  safe.m_MaxSafeSize.SetValue(1024);
  safe.m_i18nLocation.Value().AssignUTF8("\\Fin\xC3\xA4nce");
  safe.m_i64SafeObjectId.SetValue(42);
  safe.m_xtLastUpdated.SetValue(int64_t{1600000032});
  safe.m_Flags.SetValue(5);
}

TEST_F(SafeResultRecordsTest, ReplyListsFollowTheRegistration) {
  SNBGReplyMainFields<SafesListOutputNG> safes;
  SNBGReplyMainFields<SafeDetailsOutputNG> details;
  EXPECT_TRUE(NBVReplyOrderMatchesRegistration(safes));
  EXPECT_TRUE(NBVReplyOrderMatchesRegistration(details));
}

TEST_F(SafeResultRecordsTest, SafeReaderFillsEveryMemberAndFollowsTheSwitch) {
  SafesListOutputNG reply;
  FillSafe(reply);
  const Bytes flat = FlatOf(reply, kPeer12);

  std::span<const uint8_t> cursor(flat);
  SNBGSafe safe;
  safe.TSSVCsNum = 9;
  ASSERT_EQ(safe.ReadFromOutput(&kPeer12, cursor), 0);
  EXPECT_TRUE(cursor.empty());
  EXPECT_STREQ(safe.SafeName.Cstr(), "Payroll");
  EXPECT_EQ(safe.AccessLevel, 0x400);
  EXPECT_EQ(safe.Opened, 1);
  EXPECT_EQ(safe.OpenDate, -1) << "a 32-bit time widens with its sign";
  EXPECT_EQ(safe.bFileWasAccessed, 1);
  EXPECT_EQ(safe.CurrSafeSize, 5000000000);
  EXPECT_EQ(safe.SafeOptions, 0x8012u);
  EXPECT_EQ(safe.DisplayAccessFlagsMask, 7);
  EXPECT_TRUE(safe.bNewNotes);
  EXPECT_FALSE(safe.bOwnerIsGroup);
  EXPECT_EQ(safe.MaxSafeSize, 1024);
  EXPECT_STREQ(safe.i18nLocation.GetUTF8(), "\\Fin\xC3\xA4nce");
  EXPECT_EQ(safe.i64SafeObjectId, 42);
  EXPECT_EQ(safe.LastUpdated, 1600000032);
  EXPECT_EQ(safe.Flags, 5);
  EXPECT_EQ(safe.TSSVCsNum, 9) << "no reply field fills it";

  const std::string dump = Dump(safe, false);
  EXPECT_NE(dump.find("<Field Name=\"OpenDate\" Type=\"time_t\">-1</Field>"), std::string::npos);
  EXPECT_NE(dump.find("<Field Name=\"bNewNotes\" Type=\"bool\">1</Field>"), std::string::npos);

  SetRecordsUnicodeOnly(false);
  std::span<const uint8_t> again(flat);
  SNBGSafe legacy;
  legacy.ReadFromOutput(&kPeer12, again);
  EXPECT_STREQ(legacy.Location.Cstr(), "\\Fin\xC3\xA4nce");
  EXPECT_TRUE(legacy.i18nLocation.IsEmpty());
  // Equality goes through the getters: a location that differs in case only is the same.
  SNBGSafe other;
  other = legacy;
  other.i18nLocation.AssignUTF8("\\FIN\xC3\x84NCE");
  other.Location.AssignChars("");
  EXPECT_TRUE(legacy.IsEqualTo(other));
}

TEST_F(SafeResultRecordsTest, SafeReaderOfAnOldVaultTakesTheOlderForms) {
  SafesListOutputNG reply;
  FillSafe(reply);
  reply.m_i18nLocation.Value().AssignUTF8("\\Old");
  const Bytes flat = FlatOf(reply, kPeer4);
  std::span<const uint8_t> cursor(flat);
  SNBGSafe safe;
  safe.Flags = 3;
  ASSERT_EQ(safe.ReadFromOutput(&kPeer4, cursor), 0);
  EXPECT_TRUE(cursor.empty());
  EXPECT_STREQ(safe.SafeName.Cstr(), "Payroll");
  EXPECT_STREQ(safe.GetLocationI18N().GetUTF8(), "\\Old");
  EXPECT_EQ(safe.i64SafeObjectId, 42);
  EXPECT_EQ(safe.LastUpdated, 1600000032);
  EXPECT_EQ(safe.Flags, 0) << "a field the vault does not send leaves its member 0";
}

// A streamed safes list reads every safe into one SNBGSafe: what an entry leaves there must
// be what a fresh safe reading the next entry would hold.
TEST_F(SafeResultRecordsTest, ASafeReadAgainHoldsWhatAFreshOneReads) {
  ASSERT_TRUE(kSNBGReadOverwritesAll<SNBGSafe>);
  const struct {
    const char* name;
    BINVERSIONINFO peer;
    bool unicode_only;
  } kCases[] = {
      {"recent vault", kPeer12, true},
      {"recent vault, narrow twins", kPeer12, false},
      {"no creation date", kPeer7, true},
      {"narrow texts", kPeer5, false},
      {"no safe flags", kPeer4, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SetRecordsUnicodeOnly(c.unicode_only);
    SafesListOutputNG first;
    FillSafe(first);
    first.m_SafeName.SetElement("Earlier", 0);
    first.m_LastUsed.SetValue(77);
    first.m_bOwnerIsGroup.SetValue(1);
    first.m_Expdt.SetValue(99);
    first.m_OwnerOptions.SetValue(3);
    first.m_SecondsUntilOpen.SetValue(11);
    first.m_i64LocationId.SetValue(13);
    first.m_i18nLocation.Value().AssignUTF8("\\Earlier\\Place");
    SafesListOutputNG next;
    FillSafe(next);
    next.m_i18nLocation.Value().AssignUTF8("\\Plain");
    const Bytes full = FlatOf(first, kPeer12);
    const Bytes flat = FlatOf(next, c.peer);
    SNBGSafe used;
    std::span<const uint8_t> earlier(full);
    ASSERT_EQ(used.ReadFromOutput(&kPeer12, earlier), 0);
    std::span<const uint8_t> cursor(flat);
    ASSERT_EQ(used.ReadFromOutput(&c.peer, cursor), 0);
    SNBGSafe fresh;
    std::span<const uint8_t> again(flat);
    ASSERT_EQ(fresh.ReadFromOutput(&c.peer, again), 0);
    EXPECT_EQ(Dump(used, false), Dump(fresh, false));
    EXPECT_STREQ(used.GetLocationI18N().GetUTF8(), fresh.GetLocationI18N().GetUTF8());
  }
}

// One thread reads the safes of vaults of every version in turn (the session server's threads
// serve sessions of several vaults), its locations as they come: seven-bit, wider, empty, and
// longer than the narrow twin holds. Each read takes the fields and forms of its own version.
TEST_F(SafeResultRecordsTest, OneThreadReadsSafesOfEveryVersionInTurn) {
  const std::string long_location = "\\" + std::string(200, 'L');
  const struct {
    const char* name;
    BINVERSIONINFO peer;
    std::string location;
  } kReads[] = {
      {"recent, seven bits", kPeer12, "\\Plain"},
      {"no safe flags", kPeer4, "\\Old"},
      {"recent, wider", kPeer12, "\\Fin\xC3\xA4nce"},
      {"narrow texts", kPeer5, "\\Narrow"},
      {"recent, empty", kPeer12, ""},
      {"no creation date, seven bits", kPeer7, "\\Seven"},
      {"recent, long", kPeer12, long_location},
      {"no safe flags again", kPeer4, "\\Old"},
      {"recent again", kPeer12, "\\Plain"},
  };
  for (const bool unicode_only : {true, false}) {
    SetRecordsUnicodeOnly(unicode_only);
    for (const auto& c : kReads) {
      SCOPED_TRACE(std::string(c.name) + (unicode_only ? "" : ", narrow twins"));
      SafesListOutputNG reply;
      FillSafe(reply);
      reply.m_i18nLocation.Value().AssignUTF8(c.location.c_str());
      const Bytes flat = FlatOf(reply, c.peer);
      std::span<const uint8_t> cursor(flat);
      SNBGSafe safe;
      ASSERT_EQ(safe.ReadFromOutput(&c.peer, cursor), 0);
      EXPECT_TRUE(cursor.empty());
      EXPECT_STREQ(safe.SafeName.Cstr(), "Payroll");
      EXPECT_EQ(safe.i64SafeObjectId, 42);
      EXPECT_EQ(safe.Flags, BinVersionIsOlder(c.peer, BINVERSIONINFO{4, 60, 0, 0}) ? 0 : 5);
      if (unicode_only) {
        EXPECT_STREQ(safe.i18nLocation.GetUTF8(), c.location.c_str());
        EXPECT_EQ(safe.Location.Length(), 0u);
      } else {
        const size_t kept = SNBGCutLength(c.location.c_str(), 129);
        EXPECT_EQ(std::string(safe.Location.Cstr()), c.location.substr(0, kept));
        EXPECT_TRUE(safe.i18nLocation.IsEmpty());
      }
    }
  }
}

TEST_F(SafeResultRecordsTest, SafeBriefDumpLeavesOutExactlyTheTimesSizesAndIds) {
  SNBGSafe safe;
  const std::string full = Dump(safe, false);
  const std::string brief = Dump(safe, true);
  for (const char* name : {"OpenDate", "LastUsed", "CurrSafeSize", "Expdt", "i64SafeObjectId",
                           "i64LocationId", "LastUpdated"}) {
    SCOPED_TRACE(name);
    const std::string field = std::string("Name=\"") + name + "\"";
    EXPECT_NE(full.find(field), std::string::npos);
    EXPECT_EQ(brief.find(field), std::string::npos);
  }
  for (const char* name :
       {"SafeName", "AccessLevel", "SafeOptions", "Location", "Flags", "TSSVCsNum"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(brief.find(std::string("Name=\"") + name + "\""), std::string::npos);
  }
}

TEST_F(SafeResultRecordsTest, DetailsDefaultsAndReset) {
  SNBGSafeDetails details;
  EXPECT_EQ(details.GetStructVersion(), 1);
  EXPECT_EQ(details.SafeKeyType, 1);
  EXPECT_EQ(details.Flags, 1);
  EXPECT_EQ(details.MaxSafeSize, 50);
  EXPECT_EQ(details.FromHour, 0);
  EXPECT_EQ(details.ToHour, 24);
  EXPECT_EQ(details.ConfirmedVersionsRetentionCount, -1);

  details.SafeKeyType = 3;
  details.Flags = 0x40;
  details.MaxSafeSize = 7;
  details.ToHour = 18;
  details.ConfirmedVersionsRetentionCount = 5;
  details.i18nCreatedBy.AssignUTF8("admin");
  details.i18nLocation.AssignUTF8("\\Kept");
  details.Location.AssignChars("\\Gone");
  details.Reset();
  EXPECT_EQ(details.SafeKeyType, 1);
  EXPECT_EQ(details.Flags, 1);
  EXPECT_EQ(details.MaxSafeSize, 50);
  EXPECT_EQ(details.ToHour, 24);
  EXPECT_EQ(details.ConfirmedVersionsRetentionCount, -1);
  EXPECT_TRUE(details.i18nCreatedBy.IsEmpty());
  EXPECT_EQ(details.Location.Length(), 0u);
  EXPECT_STREQ(details.GetLocationI18N().GetUTF8(), "\\Kept");
}

TEST_F(SafeResultRecordsTest, DetailsReaderOfARecentAndAnOldVault) {
  // A reply record is written for one version only, so each case fills its own.
  const auto fill = [](SafeDetailsOutputNG& reply) {
    reply.m_SafeDesc.Value().AssignUTF8("Salaries");
    reply.m_SafeKeyType.SetValue(2);
    reply.m_SafeKeyFile.Value().AssignUTF8("key.dat");
    reply.m_Flags.SetValue(2);
    reply.m_ToHour.SetValue(20);
    reply.m_Options.SetValue(0x14u);
    reply.m_i18nQuotaOwner.Value().AssignUTF8("alice");
    reply.m_CurrSafeSize.SetValue(int64_t{77});
    reply.m_i18nSafePath.Value().AssignUTF8("\\\\Payroll");
    reply.m_i18nLocation.Value().AssignUTF8("\\HQ");
    reply.m_i64MaxFileSize.SetValue(int64_t{1} << 33);
    reply.m_i18nAllowedFileTypes.Value().AssignUTF8("txt,doc");
    reply.m_i18nCreatedBy.Value().AssignUTF8("bob");
    reply.m_CreationDate.SetValue(1700000000);
    reply.m_iConfirmedVersionsRetentionCount.SetValue(4);
  };
  const struct {
    const char* what;
    const BINVERSIONINFO* peer;
    int64_t creation;
    int32_t retention_count;
    int64_t max_file_size;
    const char* allowed;
  } kCases[] = {
      {"recent", &kPeer12, 1700000000, 4, int64_t{1} << 33, "txt,doc"},
      {"before 7.10", &kPeer7, 0, 0, int64_t{1} << 33, "txt,doc"},
      // Narrow text forms; neither the largest file size nor the file types before 5.50.
      {"5.00", &kPeer5, 0, 0, 0, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    SafeDetailsOutputNG reply;
    fill(reply);
    const Bytes flat = FlatOf(reply, *c.peer);
    std::span<const uint8_t> cursor(flat);
    SNBGSafeDetails details;
    details.SafeName.AssignChars("Payroll");
    ASSERT_EQ(details.ReadFromOutput(c.peer, cursor), 0);
    EXPECT_TRUE(cursor.empty());
    EXPECT_STREQ(details.GetSafeDescI18N().GetUTF8(), "Salaries");
    EXPECT_EQ(details.SafeKeyType, 2);
    EXPECT_STREQ(details.GetSafeKeyFileI18N().GetUTF8(), "key.dat");
    EXPECT_EQ(details.Flags, 2);
    EXPECT_EQ(details.ToHour, 20);
    EXPECT_EQ(details.Options, 0x14u);
    EXPECT_STREQ(details.GetQuotaOwnerI18N().GetUTF8(), "alice");
    EXPECT_EQ(details.i64CurrSafeSize, 77);
    EXPECT_STREQ(details.GetLocationI18N().GetUTF8(), "\\HQ");
    EXPECT_EQ(details.MaxFileSize, c.max_file_size);
    EXPECT_STREQ(details.GetAllowedFileTypesI18N().GetUTF8(), c.allowed);
    EXPECT_EQ(details.CreationDate, c.creation);
    EXPECT_EQ(details.ConfirmedVersionsRetentionCount, c.retention_count);
    EXPECT_STREQ(details.SafeName.Cstr(), "Payroll") << "the reader leaves the name alone";
    EXPECT_FALSE(details.bFileWasAccessed);
  }
}

TEST_F(SafeResultRecordsTest, DetailsDumpMasksTheKeyFileAndLeavesOutTwoFieldsInBrief) {
  SNBGSafeDetails details;
  details.i18nSafeKeyFile.AssignUTF8("s3cr3t-password");
  details.i18nSafeDesc.AssignUTF8("visible");
  details.i18nCreatedBy.AssignUTF8("bob");
  const std::string full = Dump(details, false);
  EXPECT_NE(full.find("<Field Name=\"CreatedBy\" Type=\"UserNameI18N\">bob</Field>"),
            std::string::npos)
      << full;
  EXPECT_EQ(full.find("s3cr3t"), std::string::npos);
  EXPECT_NE(full.find("<Field Name=\"SafeKeyFile\" Type=\"TSFileNameI18N\">...</Field>"),
            std::string::npos);
  EXPECT_NE(full.find("visible"), std::string::npos);
  EXPECT_NE(full.find("Name=\"i64CurrSafeSize\""), std::string::npos);
  EXPECT_NE(full.find("Name=\"CreationDate\""), std::string::npos);
  const std::string brief = Dump(details, true);
  EXPECT_EQ(brief.find("Name=\"i64CurrSafeSize\""), std::string::npos);
  EXPECT_EQ(brief.find("Name=\"CreationDate\""), std::string::npos);
  EXPECT_NE(brief.find("Name=\"MaxFileSize\""), std::string::npos);
}

TEST_F(SafeResultRecordsTest, DetailsCheckQuotaOwnerThenSafeName) {
  const struct {
    const char* what;
    const char* owner;
    const char* safe;
    const char* code;  // "" when accepted
  } kCases[] = {
      {"both empty", "", "", ""},
      {"both fine", "alice", "Payroll", ""},
      {"owner with a colon", "a:b", "Payroll", "NBSVL010E"},
      {"owner first", "a:b", "Pay.roll", "NBSVL010E"},
      {"safe with a dot", "alice", "Pay.roll", "NBSVL014E"},
      {"safe of 29", "", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012", "NBSVL015E"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    CNBGError::Current().Clear();
    SNBGSafeDetails details;
    details.QuotaOwner.AssignChars(c.owner);
    details.SafeName.AssignChars(c.safe);
    const int rc = details.CheckParms();
    if (c.code[0] == '\0') {
      EXPECT_EQ(rc, 0);
      continue;
    }
    ASSERT_LT(rc, 0);
    EXPECT_STREQ(CNBGError::Current().GetEntries().front().code, c.code);
  }
}

TEST_F(SafeResultRecordsTest, ListOwnsAndDumpsItsSafes) {
  SNBGSafesList list;
  EXPECT_EQ(list.GetStructVersion(), 0);
  for (const char* name : {"B", "A"}) {
    auto* safe = new SNBGSafe;
    safe->SafeName.AssignChars(name);
    list.Safes.push_back(safe);
  }
  const std::string brief = Dump(list, true);
  EXPECT_NE(brief.find("ItemNumber=\"2\""), std::string::npos);
  EXPECT_EQ(brief.find("Name=\"OpenDate\""), std::string::npos) << "brief reaches the elements";
  list.Reset();
  EXPECT_TRUE(list.Safes.empty());
}

}  // namespace
