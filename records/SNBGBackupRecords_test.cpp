#include "records/SNBGBackupRecords.h"

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "nimbrageneric/NimbraSedes/NBVFileRecords.h"
#include "records/RecordsTestSupport.h"
#include "records/SNBGRecordReader.h"
#include "records/SNBGReplyMainFields.h"

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVFileRecords.def"
#include "records/SNBGReplyMainFields.inc"

namespace {

using records_test::Bytes;
using records_test::CheckCase;
using records_test::Dump;
using records_test::FlatOf;
using records_test::Str;

constexpr BINVERSIONINFO kPeer12 = {12, 1, 0, 0};
constexpr BINVERSIONINFO kPeer5 = {5, 0, 0, 0};      // the narrow name, before 7.00
constexpr BINVERSIONINFO kPeer3 = {3, 20, 120, 0};   // before 3.50: no file size

class BackupRecordsTest : public records_test::ReplyReadersTest {
 protected:
  void SetUp() override {
    ReplyReadersTest::SetUp();
    CNBGError::Current().Clear();
  }
};

TEST_F(BackupRecordsTest, DefaultsAndResetKeepTheUnicodeSafeName) {
  SNBGSafeBackupFilesListParms list;
  SNBGGetBackupFileParms get;
  SNBGFlushBinaryLogsParms flush;
  SNBGSynchronizeSafePostRestoreParms sync;
  EXPECT_EQ(list.GetStructVersion(), 1);
  EXPECT_NE(list.GetServiceInParms(), nullptr);
  EXPECT_EQ(SNBGBackupFile().GetStructVersion(), 0);
  EXPECT_EQ(SNBGBackupFile().GetServiceInParms(), nullptr);

  list.SafeNameI18N.AssignUTF8("Vault\xC3\xA4");
  list.SafeName = "Narrow";
  list.FromDate = 9;
  get.ObjectType = 3;
  get.KeepDumpFile = true;
  get.LocalFolder = "/var/tmp";
  flush.LastReplicationTime = 4294967297;
  sync.SafeRetention = 7;
  sync.SafeOwnersNames.AssignUTF8("alice,bob");
  list.Reset();
  get.Reset();
  flush.Reset();
  sync.Reset();
  EXPECT_EQ(Str(list.SafeName), "");
  EXPECT_EQ(list.FromDate, 0);
  EXPECT_STREQ(list.GetSafeNameI18N().GetUTF8(), "Vault\xC3\xA4") << "the Unicode name stays";
  EXPECT_EQ(get.ObjectType, 0);
  EXPECT_FALSE(get.KeepDumpFile);
  EXPECT_EQ(Str(get.LocalFolder), "");
  EXPECT_EQ(flush.LastReplicationTime, 0);
  EXPECT_EQ(sync.SafeRetention, 0);
  EXPECT_TRUE(sync.SafeOwnersNames.IsEmpty());
}

TEST_F(BackupRecordsTest, EqualityByTheRulesOfEachMember) {
  struct Case {
    const char* what;
    bool (*same)();
    bool expected;
  };
  const Case kCases[] = {
      // Local paths are Linux paths: compared byte for byte.
      {"local folders differ in case",
       [] {
         SNBGGetBackupFileParms a, b;
         a.LocalFolder = "/var/Backups";
         b.LocalFolder = "/var/backups";
         return a.IsEqualTo(b);
       },
       false},
      {"same local folder, safe names in other case",
       [] {
         SNBGGetBackupFileParms a, b;
         a.LocalFolder = "/var/backups";
         b.LocalFolder = "/var/backups";
         a.SafeName = "Payroll";
         b.SafeName = "PAYROLL";
         a.FolderName = "Root\\A";
         b.FolderName = "root\\a";
         return a.IsEqualTo(b);
       },
       true},
      {"pool names differ in case",
       [] {
         SNBGGetBackupFileParms a, b;
         a.BackupPoolName = "Pool";
         b.BackupPoolName = "POOL";
         return a.IsEqualTo(b);
       },
       false},
      {"replication times differ above 32 bits",
       [] {
         SNBGFlushBinaryLogsParms a, b;
         a.LastReplicationTime = 4294967297;
         b.LastReplicationTime = 1;
         return a.IsEqual(b);
       },
       false},
      {"narrow name against Unicode name in other case",
       [] {
         SNBGSafeBackupFilesListParms a, b;
         a.SafeName = "payroll";
         b.SafeNameI18N.AssignUTF8("PAYROLL");
         b.UseResultCache = true;
         return a.IsEqualTo(b);
       },
       true},
      {"owners compare ignoring case",
       [] {
         SNBGSynchronizeSafePostRestoreParms a, b;
         a.SafeOwnersNames.AssignUTF8("Alice");
         b.SafeOwnersNames.AssignUTF8("alice");
         return a.IsEqualTo(b);
       },
       true},
      {"backup files compare the narrow path only",
       [] {
         SNBGBackupFile a, b;
         a.FullFileNameNarrow = "/dump/a.bin";
         b.FullFileNameNarrow = "/dump/a.bin";
         a.FullFileName.AssignUTF8("one");
         b.FullFileName.AssignUTF8("two");
         return a.IsEqualTo(b);
       },
       true},
      {"messages compare exactly",
       [] {
         SNBGSyncronizeMessage a, b;
         a.Message = "Done";
         b.Message = "DONE";
         return a.IsEqualTo(b);
       },
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.same(), c.expected);
  }
}

TEST_F(BackupRecordsTest, ChecksNameTheFirstBadName) {
  const CheckCase kCases[] = {
      {"get: both names empty",
       [] { return SNBGGetBackupFileParms().CheckParms(); }, ""},
      {"get: safe of 29 characters, folder not checked",
       [] {
         SNBGGetBackupFileParms p;
         p.SafeName = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012";
         p.FolderName = std::string(200, 'f').c_str();
         return p.CheckParms();
       },
       "NBSVL015E"},
      {"restore: folder too long",
       [] {
         SNBGSafeRestorePutParms p;
         p.SafeName = "Payroll";
         p.FolderName = ("Root\\" + std::string(200, 'f')).c_str();
         return p.CheckParms();
       },
       "NBSVL003E"},
      {"sync: target missing once the safe is valid",
       [] {
         SNBGSynchronizeSafePostRestoreParms p;
         p.SafeName = "Payroll";
         return p.CheckParms();
       },
       "NBSVL013E"},
      {"sync: bad safe first",
       [] {
         SNBGSynchronizeSafePostRestoreParms p;
         p.SafeName = "Pay*roll";
         return p.CheckParms();
       },
       "NBSVL014E"},
      {"backup list: the narrow name goes through the getter",
       [] {
         SNBGSafeBackupFilesListParms p;
         p.SafeName = "Payroll";
         return p.CheckParms();
       },
       ""},
      {"backup list: mandatory",
       [] { return SNBGSafeBackupFilesListParms().CheckParms(); }, "NBSVL013E"},
      {"replicated: name optional",
       [] { return SNBGWasObjectReplicatedByRequiredDRsParms().CheckParms(); }, ""},
      {"full backup has no check",
       [] { return SNBGGenerateFullBackupParms().CheckParms(); }, ""},
  };
  records_test::ExpectCheckCases(kCases);
}

TEST_F(BackupRecordsTest, DumpsOfAFilledFileAndTheReplicationAnswer) {
  SNBGBackupFile file;
  file.FullFileName.AssignUTF8("D:\\dump\\a&b.bin");
  file.LastModifiedDate = 4102444800;  // after 2038: the high half is dumped too
  file.ObjectType = 2;
  file.FileSize = 5000000000;
  const std::string full = Dump(file, false);
  EXPECT_NE(full.find("\t<Output Name=\"BackupFile\">\n\t\t<Fields>\n"
                      "\t\t\t<Field Name=\"FullFileName\" Type=\"I18NString\">D:\\dump\\a&amp;b.bin"
                      "</Field>\n"
                      "\t\t\t<Field Name=\"LastModifiedDate\" Type=\"time_t\">4102444800</Field>\n"
                      "\t\t\t<Field Name=\"ObjectType\" Type=\"short\">2</Field>\n"
                      "\t\t\t<Field Name=\"FileSize\" Type=\"int64\">5000000000</Field>\n"
                      "\t\t</Fields>\n"),
            std::string::npos)
      << full;
  EXPECT_EQ(Dump(file, true).find("LastModifiedDate"), std::string::npos);

  SNBGWasObjectReplicatedByRequiredDRsDetails answer;
  answer.bReplicationPerformed = 2 != 0;
  EXPECT_NE(Dump(answer, true).find(
                "<Field Name=\"bReplicationPerformed\" Type=\"bool\">1</Field>"),
            std::string::npos);

  SNBGFullBackupDetails details;
  details.BackupValue = 77;
  details.BackupFiles.push_back(new SNBGBackupFile(file));
  const std::string nested = Dump(details, true);
  EXPECT_NE(nested.find("<Field Name=\"BackupValue\" Type=\"int64\">77</Field>"),
            std::string::npos);
  EXPECT_NE(nested.find("\t\t\t<Item Name=\"BackupFile\" ItemNumber=\"1\">"), std::string::npos);
  EXPECT_NE(nested.find("End of BackupFiles list. Total: 1"), std::string::npos);
  MuscleString text;
  uint64_t len = 0;
  EXPECT_EQ(SNBGGetBackupFileParms().DumpXmlDefault(text, len), -1) << "requests have no dump";
  EXPECT_EQ(text.Length(), 0u);
}

TEST_F(BackupRecordsTest, ReaderTakesEachVersionsFormAndFollowsTheSwitch) {
  SNBGReplyMainFields<BackupFilesListOutputNG> order;
  EXPECT_TRUE(NBVReplyOrderMatchesRegistration(order));
  const struct {
    const char* what;
    const BINVERSIONINFO* peer;
    int64_t size;
  } kCases[] = {
      {"12.1", &kPeer12, 5000000000},
      {"5.00, the fixed narrow name", &kPeer5, 5000000000},
      {"3.20 SR1, no file size", &kPeer3, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    BackupFilesListOutputNG reply;
    reply.m_szFullFileName.Value().AssignUTF8("D:\\dump\\full.bak");
    reply.m_LastModifiedDate.SetValue(-1);
    reply.m_ObjectType.SetValue(4);
    reply.m_i64FileSize.SetValue(int64_t{5000000000});
    const Bytes flat = FlatOf(reply, *c.peer);
    std::span<const uint8_t> cursor(flat);
    SNBGBackupFile file;
    file.FullFileNameNarrow = "kept";
    file.FileSize = 9;
    ASSERT_EQ(file.ReadFromOutput(c.peer, cursor), 0);
    EXPECT_TRUE(cursor.empty());
    EXPECT_STREQ(file.FullFileName.GetUTF8(), "D:\\dump\\full.bak");
    EXPECT_EQ(Str(file.FullFileNameNarrow), "kept") << "Unicode-only leaves the narrow half";
    EXPECT_EQ(file.LastModifiedDate, -1) << "widened with its sign";
    EXPECT_EQ(file.ObjectType, 4);
    EXPECT_EQ(file.FileSize, c.size);
  }

  SetRecordsUnicodeOnly(false);
  BackupFilesListOutputNG reply;
  reply.m_szFullFileName.Value().AssignUTF8("D:\\dump\\legacy.bak");
  const Bytes flat = FlatOf(reply, kPeer12);
  std::span<const uint8_t> cursor(flat);
  SNBGBackupFile file;
  file.ReadFromOutput(&kPeer12, cursor);
  EXPECT_EQ(Str(file.FullFileNameNarrow), "D:\\dump\\legacy.bak");
  EXPECT_TRUE(file.FullFileName.IsEmpty());
  EXPECT_NE(Dump(file, true).find("<Field Name=\"FullFileName\" Type=\"I18NString\"></Field>"),
            std::string::npos);
}

}  // namespace
