#include "services/StubFrame.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "nimbrageneric/core/CNBGLogMessageInfo.h"
#include "nimbrageneric/core/NBVaultProtocolLogger.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "services/VaultServiceStubs.h"

namespace {

constexpr char kSeparator[] = "\xFD";
constexpr BINVERSIONINFO kVault1_40 = {1, 40, 0, 0};
constexpr BINVERSIONINFO kVault4_00 = {4, 0, 0, 0};
constexpr BINVERSIONINFO kVault4_60 = {4, 60, 0, 0};
constexpr BINVERSIONINFO kVault12_1 = {12, 1, 0, 0};

// The cases of testdata/request_texts.txt, each joined with the separator.
std::map<std::string, std::string> ReadRequestTexts() {
  std::ifstream file(std::string(NB_TESTDATA_DIR) + "/request_texts.txt");
  std::map<std::string, std::string> cases;
  std::string line;
  std::string name;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    if (line.rfind("== ", 0) == 0) {
      name = line.substr(3);
      cases[name];
      continue;
    }
    for (size_t at = line.find("<1E>"); at != std::string::npos; at = line.find("<1E>")) {
      line.replace(at, 4, "\x1E");
    }
    cases[name] += line + kSeparator;
  }
  return cases;
}

std::unique_ptr<Comm_server_block> NewBlock(const BINVERSIONINFO& version) {
  auto block = std::make_unique<Comm_server_block>();
  Comm_server_block::Reset(block.get());
  std::memcpy(block->szSeparator, kSeparator, 1);
  std::memcpy(block->VaultInfo + kVaultInfoVersionOffset, &version, sizeof version);
  return block;
}

class StubFrameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!SNBGI18NGlobal::IsStarted()) {
      SNBGI18NGlobal::Start(SNBGI18NGlobal());
    }
  }
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_tz_ = tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
  }
  void TearDown() override {
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // One hour east of UTC, no daylight saving: the C run time's offset is -3600.
  static void OneHourEast() {
    setenv("TZ", "<+01>-1", 1);
    tzset();
  }

  template <typename Input>
  static int Build(const StubServiceInfo& info, int (*build)(StubRequestWriter&, Input&), Input& in,
                   const BINVERSIONINFO& version, std::string* out_text,
                   std::string* out_error = nullptr) {
    auto block = NewBlock(version);
    const int rc = BuildStubRequest(
        *block, info, [&](StubRequestWriter& w) { return build(w, in); }, out_text);
    if (out_error != nullptr) {
      *out_error = block->szErrorText;
    }
    return rc;
  }

  static CNBGI18NString Text(const char* utf8) {
    CNBGI18NString text;
    text.AssignUTF8(utf8);
    return text;
  }

  std::optional<std::string> saved_tz_;
};

// Requests as the stubs build them, against the texts written by hand for an old and a recent
// vault: the version gates drop the right keywords, old vaults get their own keyword numbers.
TEST_F(StubFrameTest, RequestTextsMatchTheHandWrittenOnes) {
  const std::map<std::string, std::string> expected = ReadRequestTexts();
  CNBGI18NString audit = Text("audit");
  CNBGI18NString pay = Text("Pay");
  CNBGI18NString bob = Text("bob");
  CNBGI18NString payroll = Text("Payroll");
  CNBGI18NString owner = Text("Owner");
  CNBGI18NString folder_x = Text("Root\\X");
  CNBGI18NString pattern = Text("a*");
  const struct {
    const char* name;
    std::function<int(std::string*)> build;
  } cases[] = {
      {"OpenSafe 1.40 without request id",
       [&](std::string* text) {
         SafeOpenInput in;
         in.SafeName = "Payroll";
         in.RequestID = -1;
         in.AllowDelayed = 1;
         return Build(kStub_SafeOpen, &BuildSafeOpenRequest, in, kVault1_40, text);
       }},
      {"OpenSafe 1.40 with request id 7",
       [&](std::string* text) {
         SafeOpenInput in;
         in.SafeName = "Payroll";
         in.RequestID = 7;
         return Build(kStub_SafeOpen, &BuildSafeOpenRequest, in, kVault1_40, text);
       }},
      {"OpenSafe 12.1 without request id",
       [&](std::string* text) {
         SafeOpenInput in;
         in.SafeName = "Payroll";
         in.RequestID = -1;
         in.AllowDelayed = 1;
         in.ConfirmationHandling = 2;
         in.OperationReason = &audit;
         in.RequestAccessType = 1;
         in.RequestPeriodFrom = 1600000000;
         in.RequestPeriodTo = 1600003600;
         return Build(kStub_SafeOpen, &BuildSafeOpenRequest, in, kVault12_1, text);
       }},
      {"OpenSafe 4.60 without request id",
       [&](std::string* text) {
         SafeOpenInput in;
         in.SafeName = "Payroll";
         in.RequestID = -1;
         in.AllowDelayed = 1;
         in.ConfirmationHandling = 2;
         in.OperationReason = &audit;
         in.RequestAccessType = 1;
         in.RequestPeriodFrom = 1600000000;
         in.RequestPeriodTo = 1600003600;
         return Build(kStub_SafeOpen, &BuildSafeOpenRequest, in, kVault4_60, text);
       }},
      {"AddOwner 12.1",
       [&](std::string* text) {
         OneHourEast();  // a recent vault takes the expiration as it is
         SafeOwnerAddUpdateInput in;
         in.SafeName = &payroll;
         in.Mode = 3001;
         in.UserName = &bob;
         in.AuthsMask = 0x402;
         in.Expiration = 1700000000;
         in.ReadOnlyDefault = 1;
         return Build(kStub_SafeOwnerAddUpdate, &BuildSafeOwnerAddUpdateRequest, in, kVault12_1,
                      text);
       }},
      {"UpdOwner 4.00 one hour east",
       [&](std::string* text) {
         OneHourEast();
         SafeOwnerAddUpdateInput in;
         in.SafeName = &payroll;
         in.Mode = 3026;
         in.UserName = &bob;
         in.AuthsMask = 0x402;
         in.Expiration = 1700000000;
         in.ReadOnlyDefault = 1;
         return Build(kStub_SafeOwnerAddUpdate, &BuildSafeOwnerAddUpdateRequest, in, kVault4_00,
                      text);
       }},
      {"FilesList 12.1 folder without backslash",
       [&](std::string* text) {
         FilesListInput in;
         in.SafeName = "Payroll";
         in.Folder = "Root\\Folder";
         in.HideDeletedFolders = 1;
         return Build(kStub_FilesList, &BuildFilesListRequest, in, kVault12_1, text);
       }},
      {"FindFilesServ 12.1 every safe",
       [&](std::string* text) {
         FindFilesInput in;
         in.Criteria.Folder = &folder_x;
         in.Criteria.FileNamePattern = &pattern;
         in.Criteria.PatternLangOptions = 2;
         in.Criteria.Recursive = 1;
         in.Criteria.ObjectType = 3;
         in.Criteria.OnlyInOpenSafes = 1;
         in.Criteria.MaxFilesNumber = 100;
         return Build(kStub_FindFiles, &BuildFindFilesRequest, in, kVault12_1, text);
       }},
      {"FindFilesServ 4.00 one safe in a time range",
       [&](std::string* text) {
         OneHourEast();
         FindFilesInput in;
         in.Criteria.SafeName = &payroll;
         in.Criteria.SizeType = 1;
         in.Criteria.Size = 10;
         in.Criteria.LimitType = 1;
         in.Criteria.FromTime = 1600000000;
         in.Criteria.ToTime = 1600086400;
         in.Criteria.LimitAction = 2;
         in.Criteria.ObjectType = -1;
         in.Criteria.OnlyInOpenSafes = 1;  // not sent for a named safe
         return Build(kStub_FindFiles, &BuildFindFilesRequest, in, kVault4_00, text);
       }},
      {"FileCategoriesListServ 12.1 every category",
       [&](std::string* text) {
         CNBGI18NString folder;
         CNBGI18NString file;
         folder.AssignUTF8("Root\\Q1");
         file.AssignUTF8("sheet.xls");
         FileListCategoriesInput in;
         in.SafeName = &payroll;
         in.Folder = &folder;
         in.FileName = &file;
         in.CategoryPattern = nullptr;
         return Build(kStub_FileListCategories, &BuildFileListCategoriesRequest, in, kVault12_1,
                      text);
       }},
      {"UpdateAccountMetadataServ 12.1",
       [&](std::string* text) {
         CNBGI18NString folder;
         CNBGI18NString file;
         CNBGI18NString type;
         CNBGI18NString add;
         CNBGI18NString remove;
         folder.AssignUTF8("Root");
         file.AssignUTF8("db-admin");
         type.AssignUTF8("Dependencies");
         add.AssignUTF8("web01");
         UpdateAccountMetadataInput in;
         in.SafeName = &payroll;
         in.Folder = &folder;
         in.FileName = &file;
         in.MetadataTypeName = &type;
         in.AddList = &add;
         in.DeleteList = &remove;
         return Build(kStub_UpdateAccountMetadata, &BuildUpdateAccountMetadataRequest, in,
                      kVault12_1, text);
       }},
      {"AddSafe 12.1",
       [&](std::string* text) {
         SafeAddUpdateInput in;
         in.Mode = 3000;
         in.SafeName = "Payroll";
         in.Attributes.Description = &pay;
         in.Attributes.SecLevel = 0x0102;
         in.Attributes.SafeOptions = 0x2005;
         return Build(kStub_SafeAddUpdate, &BuildSafeAddUpdateRequest, in, kVault12_1, text);
       }},
      {"IAmAliveServ 12.1",
       [&](std::string* text) {
         IAmAliveInput in;
         return Build(kStub_IAmAlive, &BuildIAmAliveRequest, in, kVault12_1, text);
       }},
      {"WriteAuditLogServ 12.1",
       [&](std::string* text) {
         WriteAuditLogInput in;
         in.SafeName = &payroll;
         in.SafeLogMsgCode = -1;
         in.UserLogMsgCode = 0;
         in.LogExternalCreationDate = -1;
         in.Options = 3;
         return Build(kStub_WriteAuditLog, &BuildWriteAuditLogRequest, in, kVault12_1, text);
       }},
      {"UpdateSafeFileCategoryServ 12.1",
       [&](std::string* text) {
         UpdateSafeFileCategoryInput in;
         in.SafeName = &payroll;
         in.FileCategoryName = &owner;
         in.SafeIsOpen = 1;
         return Build(kStub_UpdateSafeFileCategory, &BuildUpdateSafeFileCategoryRequest, in,
                      kVault12_1, text);
       }},
      {"AddDir 12.1",
       [&](std::string* text) {
         FolderAddInput in;
         in.SafeName = "Payroll";
         in.Folder = "Root\\Reports";
         return Build(kStub_FolderAdd, &BuildFolderAddRequest, in, kVault12_1, text);
       }},
      {"GetVirusSafeFSuffixesServ 12.1",
       [&](std::string* text) {
         GetVirusSafeFSuffixesInput in;
         return Build(kStub_GetVirusSafeFSuffixes, &BuildGetVirusSafeFSuffixesRequest, in,
                      kVault12_1, text);
       }},
  };
  ASSERT_EQ(expected.size(), std::size(cases)) << "every hand-written text has its case";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto want = expected.find(c.name);
    ASSERT_NE(want, expected.end());
    std::string text;
    ASSERT_EQ(c.build(&text), 0);
    EXPECT_EQ(text, want->second);
  }
}

// The rows of the table against the list written by hand.
TEST_F(StubFrameTest, TableRowsMatchTheHandWrittenList) {
  std::ifstream file(std::string(NB_TESTDATA_DIR) + "/service_rows.txt");
  const std::map<StubReply, std::string> reply_names = {
      {StubReply::kCopy, "kCopy"},
      {StubReply::kCopyOrDiscard, "kCopyOrDiscard"},
      {StubReply::kCopyWhenData, "kCopyWhenData"},
      {StubReply::kCopyIfData, "kCopyIfData"},
      {StubReply::kDiscard, "kDiscard"},
      {StubReply::kHandOver, "kHandOver"},
      {StubReply::kFileDetails, "kFileDetails"},
      {StubReply::kDataIntoBuffer, "kDataIntoBuffer"},
      {StubReply::kFileRecordAndRest, "kFileRecordAndRest"},
      {StubReply::kFileRecordAndFlags, "kFileRecordAndFlags"},
      {StubReply::kCopyOrDiscardCategories, "kCopyOrDiscardCategories"},
      {StubReply::kCopyCountedBackupFiles, "kCopyCountedBackupFiles"},
      {StubReply::kCopyCountedReplicationFlags, "kCopyCountedReplicationFlags"}};
  std::string line;
  size_t rows = 0;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    std::istringstream fields(line);
    std::string stub, service, reply;
    int code = 0;
    fields >> stub >> service >> code >> reply;
    SCOPED_TRACE(stub);
    const StubServiceInfo* info = FindServiceStub(stub);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->service, service.c_str());
    EXPECT_EQ(info->request_code, code);
    EXPECT_EQ(reply_names.at(info->reply), reply);
    ++rows;
  }
  EXPECT_EQ(rows, std::size(kVaultServiceStubs)) << "every stub is in the list";
  // The two-service stubs send the other service with its own code.
  EXPECT_STREQ(kStub_SafeAddUpdate.alternate_service, "UpdSafe");
  EXPECT_EQ(kStub_SafeAddUpdate.alternate_code, 8);
  EXPECT_STREQ(kStub_SafeOwnerAddUpdate.alternate_service, "UpdOwner");
  EXPECT_EQ(kStub_SafeOwnerAddUpdate.alternate_code, 14);
  // The table marks the safe's password as the secret that it is.
  bool key_file_secret = false;
  for (const StubParmInfo& p : kStub_SafeAddUpdate.parms) {
    if (p.keyword == 8) {
      key_file_secret = p.secret;
    }
  }
  EXPECT_TRUE(key_file_secret);
}

// Null values give the keyword and "=" straight followed by the separator.
TEST_F(StubFrameTest, NullValuesGoEmpty) {
  SafeRenameInput in;
  std::string text;
  ASSERT_EQ(Build(kStub_SafeRename, &BuildSafeRenameRequest, in, kVault12_1, &text), 0);
  EXPECT_EQ(text,
            "0=RenameSafeServ\xFD"
            "1=\xFD"
            "366=\xFD");
}

// A value that holds the separator is refused with QELCM068S; the separator check counts what
// the builder counted.
TEST_F(StubFrameTest, ValueWithTheSeparatorIsRefused) {
  SafeCloseInput in;
  in.SafeName = "Pay\xFDroll";
  std::string text;
  std::string error;
  EXPECT_EQ(Build(kStub_SafeClose, &BuildSafeCloseRequest, in, kVault12_1, &text, &error), -1);
  EXPECT_EQ(error, "QELCM068S Illegal use of separator in transaction.\n");
  EXPECT_TRUE(text.empty());
}

// A note of more than 998 characters is refused before anything is built.
TEST_F(StubFrameTest, NoteLengthLimit) {
  const std::string subject(499, 's');
  const std::string fits(499, 'b');
  const std::string too_long(500, 'b');
  AddNoteInput in;
  in.SafeName = "Payroll";
  in.Subject = subject.c_str();
  in.Body = fits.c_str();
  std::string text;
  ASSERT_EQ(Build(kStub_AddNote, &BuildAddNoteRequest, in, kVault12_1, &text), 0);
  EXPECT_EQ(text,
            "0=AddNoteServ\xFD"
            "1=Payroll\xFD"
            "31=" +
                subject + "\n" + fits + "\xFD");
  in.Body = too_long.c_str();
  std::string error;
  text.clear();
  EXPECT_EQ(Build(kStub_AddNote, &BuildAddNoteRequest, in, kVault12_1, &text, &error), -1);
  EXPECT_EQ(error, "Message too long.");
  EXPECT_TRUE(text.empty());
}

// The edge values of the search: object types, limit actions and the pattern path.
TEST_F(StubFrameTest, SearchValues) {
  CNBGI18NString folder = Text("Root\\X");
  const struct {
    int16_t object_type;
    int32_t limit_type;
    int32_t limit_action;
    int32_t pattern_language;
    const char* items;  // the items that must appear
  } cases[] = {
      {-1, 0, 5, 0, "44=65535\xFD"},
      {3, 0, 5, 0, "44=8\xFD"},
      // Types are taken modulo 32.
      {33, 0, 5, 0, "44=2\xFD"},
      // Without a limit the action is "N"; otherwise by its number, empty past the table.
      {0, 0, 5, 0, "53=N\xFD"},
      {0, 2, 5, 0,
       "50=M\xFD"
       "51=0\xFD"
       "52=\xFD"
       "53=AH\xFD"},
      {0, 3, 12, 0,
       "50=D\xFD"
       "51=0\xFD"
       "52=\xFD"
       "53=MT\xFD"},
      {0, 2, 13, 0, "53=\xFD"},
      // Without a pattern and without a pattern language: the folder, "\" and "*".
      {0, 0, 0, 0, "27=Root\\X\\*\xFD"},
      {0, 0, 0, 4, "27=Root\\X\x1E*\xFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.items);
    FindFilesInput in;
    in.Criteria.Folder = &folder;
    in.Criteria.ObjectType = c.object_type;
    in.Criteria.LimitType = c.limit_type;
    in.Criteria.LimitAction = c.limit_action;
    in.Criteria.PatternLangOptions = c.pattern_language;
    std::string text;
    ASSERT_EQ(Build(kStub_FindFiles, &BuildFindFilesRequest, in, kVault12_1, &text), 0);
    EXPECT_NE(text.find(std::string(kSeparator) + c.items), std::string::npos) << text;
  }
}

std::vector<std::string>* g_log_lines = nullptr;
void CaptureLine(CNBGLogMessageInfo& message) {
  if (g_log_lines != nullptr) {
    g_log_lines->push_back(message.GetText());
  }
}

// The request log names every parameter and shows "*" only for the safe's password; the
// stub then fails at the service call (the block has no session), after the log line.
TEST_F(StubFrameTest, RequestLogMasksTheSecretKeywords) {
  std::vector<std::string> lines;
  g_log_lines = &lines;
  CNBGComponentLoggerBase::MaskMap all;
  for (uint32_t bit = 1; bit != 0; bit <<= 1) {
    all[bit] = 0xFFFFFFFFu;
  }
  NBVaultProtocolLogger::GetInstance()->Configure(&CaptureLine, all, "", "");
  auto block = NewBlock(kVault12_1);
  CNBGI18NString password = Text("Kf-s3cr3t-77");
  SafeAddUpdateInput in;
  in.Mode = 3000;
  in.SafeName = "Payroll";
  in.Attributes.KeyFileName = &password;
  UXRSRequestContext context;
  context.pBlock = block.get();
  EXPECT_EQ(SafeAddUpdateRequest(&context, &in), -1);
  NBVaultProtocolLogger::GetInstance()->Reset();
  g_log_lines = nullptr;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(
      lines[0].rfind("Service request SafeAddUpdate: ServiceName=AddSafe, SafeName=Payroll, ", 0),
      0u)
      << lines[0];
  EXPECT_NE(lines[0].find(", KeyFileName=*, Flags=0, "), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("s3cr3t"), std::string::npos);
}

}  // namespace

namespace {

void FreeCountedReply(void* buffer) { delete[] static_cast<uint8_t*>(buffer); }

}  // namespace

// The backup requests, and their replies counted by record size after the copy.
TEST_F(StubFrameTest, BackupRequestsAndTheirCountedReplies) {
  const std::string s(kSeparator);
  std::string text;
  GenerateFullBackupInput full{};
  full.BackupPoolName = "pool1";
  full.GenerateBackupOptions = 3;
  ASSERT_EQ(Build(kStub_GenerateFullBackup, &BuildGenerateFullBackupRequest, full, kVault12_1,
                  &text),
            0);
  EXPECT_EQ(text, "0=GenerateFullBackupServ" + s + "267=pool1" + s + "341=3" + s);
  FlushBinaryLogsInput flush{};
  flush.BackupPoolName = "pool1";
  flush.LastReplicationTime = (int64_t{1} << 32) + 0x80000000LL;  // low half above 2^31 - 1
  ASSERT_EQ(Build(kStub_FlushBinaryLogs, &BuildFlushBinaryLogsRequest, flush, kVault12_1, &text),
            0);
  EXPECT_EQ(text, "0=FlushBinaryLogsServ" + s + "267=pool1" + s + "341=0" + s +
                      "420=-2147483648" + s);
  WasObjectReplicatedByRequiredDRsInput asked{};
  asked.ReplicationObjectType = 1;
  asked.SafeName = "Payroll";
  asked.FileName = "Root\\db";
  ASSERT_EQ(Build(kStub_WasObjectReplicatedByRequiredDRs,
                  &BuildWasObjectReplicatedByRequiredDRsRequest, asked, kVault12_1, &text),
            0);
  EXPECT_EQ(text, "0=WasObjectReplicatedByRequiredDRsServ" + s + "340=1" + s + "1=Payroll" + s +
                      "27=Root\\db" + s);

  // The two transfers: the folder followed by a backslash (none when empty), the pacing as a
  // word pair of the block's counts (the third, or the fifth, over the records per send), and
  // a get's resume point only when it goes on from one.
  Comm_server_block counts;
  Comm_server_block::Reset(&counts);
  const auto pair = [](int32_t high, int32_t low) {
    return std::to_string(static_cast<int32_t>((static_cast<uint32_t>(high) & 0xFFFFu) << 16 |
                                               (static_cast<uint32_t>(low) & 0xFFFFu)));
  };
  LocalTransferFileInfo transfer;
  BackupGetFileInput get{};
  get.ObjectType = 1;
  get.SafeName = "Payroll";
  get.Folder = "Root\\Sub";
  get.FileName = "db";
  get.BackupPoolName = "pool1";
  get.KeepDumpFile = 1;
  get.pTransfer = &transfer;
  ASSERT_EQ(Build(kStub_BackupGetFile, &BuildBackupGetFileRequest, get, kVault12_1, &text), 0);
  const std::string get_text = "0=BackupGetFileServ" + s + "44=1" + s + "1=Payroll" + s +
                               "19=Root\\Sub\\" + s + "27=db" + s + "267=pool1" + s + "262=Y" +
                               s + "174=" + pair(counts.iRecordsCount3, counts.iRecordsPerSend) +
                               s;
  EXPECT_EQ(text, get_text);
  transfer.bResume = 1;
  transfer.u64RecordsDone = 4000;
  ASSERT_EQ(Build(kStub_BackupGetFile, &BuildBackupGetFileRequest, get, kVault12_1, &text), 0);
  EXPECT_EQ(text, get_text + "152=4000" + s);
  RestorePutFileInput put{};
  put.SafeName = "Copy";
  put.Folder = "";
  put.FileName = "db";
  put.ObjectType = 1;
  put.pTransfer = &transfer;
  ASSERT_EQ(Build(kStub_RestorePutFile, &BuildRestorePutFileRequest, put, kVault12_1, &text), 0);
  EXPECT_EQ(text, "0=RestorePutFileServ" + s + "1=Copy" + s + "19=" + s + "27=db" + s + "44=1" + s +
                      "174=" + pair(counts.iRecordsCount5, counts.iRecordsPerSend) + s);

  const struct {
    StubReply reply;
    size_t size;
    int64_t caller_length;  // -1: the caller's area is left as it was
    uint32_t records;
    uint32_t indexed = 0;  // records of the reply's index (0: no index)
  } cases[] = {
      {StubReply::kCopyCountedBackupFiles, 2 * kBackupFileRecordSize + 10, 2 * 279 + 10, 2},
      {StubReply::kCopyCountedBackupFiles, 0, -1, 0},
      {StubReply::kCopyCountedReplicationFlags, 4, 4, 1},
      {StubReply::kCopyCountedReplicationFlags, 0, -1, 0},
      // Records found through an index keep its count, whatever their length: three short
      // backup files, and one 8-byte answer that a fixed size would count as two.
      {StubReply::kCopyCountedBackupFiles, 90, 90, 3, 3},
      {StubReply::kCopyCountedReplicationFlags, 8, 8, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    auto block = NewBlock(kVault12_1);
    UXRSServiceOutput local;
    InitServiceOutput(&local);
    if (c.size > 0) {
      auto* bytes = new uint8_t[c.size]();
      local.pBuffer = bytes;
      local.pData = bytes;
      local.uDataLength = static_cast<uint32_t>(c.size);
      local.pfnFree = &FreeCountedReply;
    }
    std::vector<uint8_t> index(8 * c.indexed);
    if (c.indexed > 0) {
      local.pRecords = index.data();
      local.uRecordCount = c.indexed;
    }
    UXRSServiceOutput caller;
    InitServiceOutput(&caller);
    StubReplyTarget target;
    target.output = &caller;
    EXPECT_EQ(HandStubReply(c.reply, target, local, *block), 0);
    EXPECT_EQ(local.pBuffer, nullptr) << "the stub's own area is always let go";
    if (c.caller_length < 0) {
      EXPECT_EQ(caller.pBuffer, nullptr);
    } else {
      ASSERT_NE(caller.pBuffer, nullptr);
      EXPECT_EQ(caller.uDataLength, static_cast<uint32_t>(c.caller_length));
      EXPECT_EQ(caller.uRecordCount, c.records);
    }
    FreeServiceOutput(&caller);
  }
}

// A reply whose index lists records has answered, even when the records hold no field (a vault
// older than every field of the record): "copy when data" and "copy if data" copy it. A reply
// with neither data nor records fails the first and leaves the caller's area to the second.
TEST_F(StubFrameTest, RecordsOfTheIndexAreReplyDataForTheCopyHandlings) {
  const struct {
    StubReply reply;
    uint32_t indexed;
    int result;
    bool copied;
  } cases[] = {
      {StubReply::kCopyWhenData, 3, 0, true},
      {StubReply::kCopyWhenData, 0, -1, false},
      {StubReply::kCopyIfData, 3, 0, true},
      {StubReply::kCopyIfData, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.reply)) + " " + std::to_string(c.indexed));
    auto block = NewBlock(kVault12_1);
    UXRSServiceOutput local;
    InitServiceOutput(&local);
    if (c.indexed > 0) {
      // The index and nothing after it: every record is empty.
      auto* bytes = new uint8_t[8 * c.indexed]();
      local.pBuffer = bytes;
      local.pRecords = bytes;
      local.uRecordCount = c.indexed;
      local.pData = bytes + 8 * c.indexed;
      local.pfnFree = &FreeCountedReply;
    }
    UXRSServiceOutput caller;
    InitServiceOutput(&caller);
    StubReplyTarget target;
    target.output = &caller;
    EXPECT_EQ(HandStubReply(c.reply, target, local, *block), c.result);
    EXPECT_EQ(local.pBuffer, nullptr);
    EXPECT_EQ(caller.pBuffer != nullptr, c.copied);
    if (c.copied) {
      EXPECT_EQ(caller.uRecordCount, c.indexed);
    }
    FreeServiceOutput(&caller);
  }
}
