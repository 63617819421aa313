#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "services/VaultServiceStubs.h"

namespace {

constexpr char kSeparator[] = "\xFD";
constexpr BINVERSIONINFO kVault12_1 = {12, 1, 0, 0};

std::unique_ptr<Comm_server_block> NewBlock() {
  auto block = std::make_unique<Comm_server_block>();
  Comm_server_block::Reset(block.get());
  std::memcpy(block->szSeparator, kSeparator, 1);
  std::memcpy(block->VaultInfo + kVaultInfoVersionOffset, &kVault12_1, sizeof kVault12_1);
  return block;
}

// The items joined with the separator, each ending with one.
std::string Items(std::initializer_list<const char*> items) {
  std::string text;
  for (const char* item : items) {
    text += item;
    text += kSeparator;
  }
  return text;
}

void FreeTestReply(void* buffer) { delete[] static_cast<uint8_t*>(buffer); }

// A reply area holding |size| bytes, byte i = i % 251, without a record index.
UXRSServiceOutput Reply(size_t size) {
  UXRSServiceOutput out;
  InitServiceOutput(&out);
  if (size > 0) {
    auto* bytes = new uint8_t[size];
    for (size_t i = 0; i < size; ++i) {
      bytes[i] = static_cast<uint8_t>(i % 251);
    }
    out.pBuffer = bytes;
    out.pData = bytes;
    out.uDataLength = static_cast<uint32_t>(size);
    out.pfnFree = &FreeTestReply;
  }
  return out;
}

class FileChangeRequestsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!SNBGI18NGlobal::IsStarted()) {
      SNBGI18NGlobal::Start(SNBGI18NGlobal());
    }
  }

  // The request |build| makes of |in|, with the service it goes as and its legacy code.
  template <typename Input>
  static std::string Build(const StubServiceInfo& info, int (*build)(StubRequestWriter&, Input&),
                           Input& in, std::string* out_service = nullptr,
                           int32_t* out_code = nullptr) {
    auto block = NewBlock();
    StubRequestWriter writer(*block, info);
    EXPECT_EQ(build(writer, in), 0);
    writer.EnsureServiceName();
    if (out_service != nullptr) {
      *out_service = writer.ServiceName();
    }
    if (out_code != nullptr) {
      *out_code = writer.RequestCode();
    }
    return writer.RequestText();
  }

  CNBGI18NString* Text(const char* utf8) {
    texts_.push_back(std::make_unique<CNBGI18NString>());
    texts_.back()->AssignUTF8(utf8);
    return texts_.back().get();
  }

  std::vector<std::unique_ptr<CNBGI18NString>> texts_;
};

// Each stub's request against the items written by hand from the service tables, with the
// gateway lock type's bit rule, the folder move's destination and the two-service stubs.
TEST_F(FileChangeRequestsTest, RequestsMatchTheHandWrittenItems) {
  CNBGI18NString* safe = Text("Payroll");
  CNBGI18NString* folder = Text("Root\\A");
  CNBGI18NString* file = Text("f.txt");
  const struct {
    const char* name;
    std::function<std::string(std::string*, int32_t*)> build;
    std::string expected;
    const char* service;
    int32_t code;
  } cases[] = {
      {"unlock as the retrieve stubs release a lock: flags clear",
       [&](std::string* s, int32_t* c) {
         FileUnlockInput in;
         in.SafeName = safe;
         in.Folder = folder;
         in.FileName = file;
         return Build(kStub_FileUnlock, &BuildFileUnlockRequest, in, s, c);
       },
       Items({"0=UnLockFileServ", "1=Payroll", "27=Root\\A\\f.txt", "34=N", "208=1", "213=0",
              "214=N"}),
       "UnLockFileServ", 75},
      {"unlock: first lock flag set, second clear",
       [&](std::string* s, int32_t* c) {
         FileUnlockInput in;
         in.SafeName = safe;
         in.Folder = folder;
         in.FileName = file;
         in.Explicit = 1;
         in.FirstLockFlag = 1;
         return Build(kStub_FileUnlock, &BuildFileUnlockRequest, in, s, c);
       },
       Items({"0=UnLockFileServ", "1=Payroll", "27=Root\\A\\f.txt", "34=Y", "208=0", "213=0",
              "214=N"}),
       "UnLockFileServ", 75},
      {"lock: both lock flags set",
       [&](std::string* s, int32_t* c) {
         FileLockInput in;
         in.SafeName = safe;
         in.FilePath = Text("Root\\A\\f.txt");
         in.UserName = Text("bob");
         in.FirstLockFlag = 1;
         in.SecondLockFlag = 1;
         in.SmbLockOptions = 5;
         in.SmbLockOnBehalfOfGateway = 1;
         return Build(kStub_FileLock, &BuildFileLockRequest, in, s, c);
       },
       Items({"0=LockFileServ", "1=Payroll", "27=Root\\A\\f.txt", "22=bob", "208=2", "213=5",
              "214=Y"}),
       "LockFileServ", 139},
      {"gateway unlock: always explicit",
       [&](std::string* s, int32_t* c) {
         UnLockFileThroughGWInput in;
         in.SafeName = "Payroll";
         in.Folder = "Root";
         in.FileName = "g";
         in.SecondLockFlag = 1;
         return Build(kStub_UnLockFileThroughGW, &BuildUnLockFileThroughGWRequest, in, s, c);
       },
       Items({"0=UnLockFileThroughGWServ", "1=Payroll", "27=Root\\g", "34=Y", "208=3", "213=0",
              "214=N"}),
       "UnLockFileThroughGWServ", 197},
      {"byte-level lock",
       [&](std::string* s, int32_t* c) {
         FileByteLevelLockInput in;
         in.SafeName = "Payroll";
         in.FilePath = "Root\\g";
         in.UserName = "bob";
         in.LockBeginOffset = 0;
         in.LockEndOffset = 5000000000;
         return Build(kStub_FileByteLevelLock, &BuildFileByteLevelLockRequest, in, s, c);
       },
       Items(
           {"0=ByteLevelLockServ", "1=Payroll", "27=Root\\g", "22=bob", "206=0", "207=5000000000"}),
       "ByteLevelLockServ", 207},
      {"delete, forced",
       [&](std::string* s, int32_t* c) {
         FileDeleteInput in;
         in.SafeName = safe;
         in.Folder = folder;
         in.FileName = file;
         in.ForceIfLocked = 1;
         return Build(kStub_FileDelete, &BuildFileDeleteRequest, in, s, c);
       },
       Items({"0=DelFile", "1=Payroll", "27=Root\\A\\f.txt", "178=Y"}), "DelFile", 22},
      {"file move",
       [&](std::string* s, int32_t* c) {
         FileMoveInput in;
         in.SafeName = safe;
         in.SourceFolder = folder;
         in.SourceName = file;
         in.DestinationFolder = Text("Root\\C");
         in.DestinationName = Text("g.txt");
         return Build(kStub_FileMove, &BuildFileMoveRequest, in, s, c);
       },
       Items({"0=MoveFileInSafeServ", "1=Payroll", "35=Root\\A\\f.txt", "36=Root\\C\\g.txt",
              "178=N"}),
       "MoveFileInSafeServ", 67},
      {"folder move keeps the folder's own name",
       [&](std::string* s, int32_t* c) {
         FolderMoveInput in;
         in.SafeName = safe;
         in.SourceFolder = Text("Root\\A\\B");
         in.DestinationFolder = Text("Root\\C");
         return Build(kStub_FolderMove, &BuildFolderMoveRequest, in, s, c);
       },
       Items(
           {"0=MoveFolderInSafeServ", "1=Payroll", "35=Root\\A\\B\\", "36=Root\\C\\B\\", "201=N"}),
       "MoveFolderInSafeServ", 77},
      {"folder rename sends the new path",
       [&](std::string* s, int32_t* c) {
         FolderRenameInput in;
         in.SafeName = safe;
         in.SourceFolder = Text("Root\\A\\B");
         in.NewPath = Text("Root\\A\\Z");
         in.ForceIfRequestorLock = 1;
         return Build(kStub_FolderRename, &BuildFolderRenameRequest, in, s, c);
       },
       Items(
           {"0=MoveFolderInSafeServ", "1=Payroll", "35=Root\\A\\B\\", "36=Root\\A\\Z\\", "201=Y"}),
       "MoveFolderInSafeServ", 77},
      {"update of a category value, the value null",
       [&](std::string* s, int32_t* c) {
         FileAddUpdateCategoryInput in;
         in.Kind = 2;
         in.SafeName = safe;
         in.Folder = folder;
         in.FileName = file;
         in.CategoryId = 4;
         in.ApplicationMetadata = 9;
         return Build(kStub_FileAddUpdateCategory, &BuildFileAddUpdateCategoryRequest, in, s, c);
       },
       Items({"0=UpdateFileCategoryServ", "1=Payroll", "27=Root\\A\\f.txt", "143=4",
              "150=", "356=0", "453=9"}),
       "UpdateFileCategoryServ", 2},
      {"add of a category value",
       [&](std::string* s, int32_t* c) {
         FileAddUpdateCategoryInput in;
         in.Kind = 1;
         in.SafeName = safe;
         in.Folder = folder;
         in.FileName = file;
         in.CategoryId = 4;
         in.CategoryValue = Text("x");
         return Build(kStub_FileAddUpdateCategory, &BuildFileAddUpdateCategoryRequest, in, s, c);
       },
       Items({"0=AddFileCategoryServ", "1=Payroll", "27=Root\\A\\f.txt", "143=4", "150=x", "356=0",
              "453=0"}),
       "AddFileCategoryServ", 1},
      {"preferred folder, kind 2 deletes",
       [&](std::string* s, int32_t* c) {
         AddPreferredDirInput in;
         in.Kind = 2;
         in.SafeName = "Payroll";
         in.Folder = "Root\\A";
         return Build(kStub_AddPreferredDir, &BuildAddPreferredDirRequest, in, s, c);
       },
       Items({"0=DelPreferredDirServ", "1=Payroll", "19=Root\\A\\"}), "DelPreferredDirServ", 74},
      {"preferred folder, kind 1 adds",
       [&](std::string* s, int32_t* c) {
         AddPreferredDirInput in;
         in.Kind = 1;
         in.SafeName = "Payroll";
         in.Folder = "Root";
         return Build(kStub_AddPreferredDir, &BuildAddPreferredDirRequest, in, s, c);
       },
       Items({"0=AddPreferredDirServ", "1=Payroll", "19=Root\\"}), "AddPreferredDirServ", 73},
      {"reset of the access mark",
       [&](std::string* s, int32_t* c) {
         FileResetAcessMarkInput in;
         in.SafeName = safe;
         in.Folder = folder;
         in.FileName = file;
         in.FileTable = Text("T");
         return Build(kStub_FileResetAcessMark, &BuildFileResetAcessMarkRequest, in, s, c);
       },
       Items({"0=ResetFileFlags", "1=Payroll", "27=Root\\A\\f.txt", "33=T"}), "ResetFileFlags", 42},
      {"session risk score",
       [&](std::string* s, int32_t* c) {
         UpdateSessionRiskScoreInput in;
         in.SessionUUID = Text("u-1");
         in.RiskScore = 70;
         in.IncidentDetails = Text("odd");
         return Build(kStub_UpdateSessionRiskScore, &BuildUpdateSessionRiskScoreRequest, in, s, c);
       },
       Items({"0=UpdateSessionRiskScoreServ", "447=u-1", "448=70", "449=odd"}),
       "UpdateSessionRiskScoreServ", 280},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string service;
    int32_t code = 0;
    EXPECT_EQ(c.build(&service, &code), c.expected);
    EXPECT_EQ(service, c.service);
    EXPECT_EQ(code, c.code);
  }
}

// The password of the history check goes in the request like any value, and the request log
// shows "*" for it.
TEST_F(FileChangeRequestsTest, PasswordHistoryCheckMasksThePasswordInTheLog) {
  CNBGI18NDestructibleString password;
  password.AssignUTF8("s3cret!");
  CheckPasswordHistoryMatchInput in;
  in.SafeName = Text("Payroll");
  in.Folder = Text("Root");
  in.ObjectName = Text("db");
  in.Password = &password;
  in.VersionsToCheck = 3;
  auto block = NewBlock();
  StubRequestWriter writer(*block, kStub_CheckPasswordHistoryMatch);
  ASSERT_EQ(BuildCheckPasswordHistoryMatchRequest(writer, in), 0);
  EXPECT_EQ(writer.RequestText(), Items({"0=CheckPasswordHistoryMatchServ", "1=Payroll",
                                         "27=Root\\db", "65=s3cret!", "399=3"}));
  EXPECT_EQ(writer.MaskedText().find("s3cret"), std::string::npos);
  EXPECT_NE(writer.MaskedText().find("Password=*"), std::string::npos);
}

// What reaches the caller's file record and reply area from replies of each size that matters.
TEST_F(FileChangeRequestsTest, RepliesThatCarryTheChangedFile) {
  const struct {
    const char* name;
    StubReply reply;
    size_t reply_size;
    bool with_output;
    int result;
    size_t record_size;     // bytes in the caller's file record afterwards
    int64_t output_length;  // the caller's reply data length, -1: the area untouched
    uint32_t output_records;
    const char* error_prefix;
  } cases[] = {
      {"reset: 2,435 bytes give the record and one 4-byte record", StubReply::kFileRecordAndFlags,
       2435, true, 0, 2431, 4, 1, ""},
      {"reset: no data fails without text", StubReply::kFileRecordAndFlags, 0, true, -1, 0, -1, 0,
       ""},
      {"reset: less than a record is refused", StubReply::kFileRecordAndFlags, 100, true, -1, 0, -1,
       0, "QELCM023S"},
      {"move: the rest after the record", StubReply::kFileRecordAndRest, 2431 + 50, true, 0, 2431,
       50, 0, ""},
      {"move: no reply area takes only the record", StubReply::kFileRecordAndRest, 2431, false, 0,
       2431, -1, 0, ""},
      {"move: less than a record is refused", StubReply::kFileRecordAndRest, 2430, true, -1, 0, -1,
       0, "QELCM023S"},
      {"data into buffer: at most one record", StubReply::kDataIntoBuffer, 5000, true, 0, 2431, -1,
       0, ""},
      {"data into buffer: a short reply as it is", StubReply::kDataIntoBuffer, 10, true, 0, 10, -1,
       0, ""},
      {"categories: counted in 198-byte records", StubReply::kCopyOrDiscardCategories, 396, true, 0,
       0, 396, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto block = NewBlock();
    std::vector<uint8_t> record;
    UXRSServiceOutput caller;
    InitServiceOutput(&caller);
    StubReplyTarget target;
    target.file_record = &record;
    target.output = c.with_output ? &caller : nullptr;
    UXRSServiceOutput local = Reply(c.reply_size);
    EXPECT_EQ(HandStubReply(c.reply, target, local, *block), c.result);
    EXPECT_EQ(local.pBuffer, nullptr);
    EXPECT_EQ(record.size(), c.record_size);
    for (size_t i = 0; i < record.size(); ++i) {
      ASSERT_EQ(record[i], static_cast<uint8_t>(i % 251)) << i;
    }
    if (c.output_length < 0) {
      EXPECT_EQ(caller.pBuffer, nullptr);
    } else {
      ASSERT_NE(caller.pBuffer, nullptr);
      EXPECT_EQ(caller.uDataLength, static_cast<uint32_t>(c.output_length));
      EXPECT_EQ(caller.uRecordCount, c.output_records);
      const size_t skipped = c.record_size;
      for (size_t i = 0; i < caller.uDataLength; ++i) {
        ASSERT_EQ(caller.pData[i], static_cast<uint8_t>((skipped + i) % 251)) << i;
      }
    }
    EXPECT_EQ(std::string(block->szErrorText).rfind(c.error_prefix, 0), 0u) << block->szErrorText;
    FreeServiceOutput(&caller);
  }
}

// The details of one file: a record longer than the caller's flat file record is cut there.
TEST_F(FileChangeRequestsTest, FileDetailsCopiesAtMostOneRecord) {
  const size_t sizes[] = {100, 2431, 3000};
  for (const size_t size : sizes) {
    SCOPED_TRACE(size);
    auto block = NewBlock();
    UXRSServiceOutput local = Reply(size + 8);
    // The record index ahead of the data: one record of type 12 at offset 0.
    const int32_t index[2] = {12, 0};
    std::memmove(local.pData + 8, local.pData, size);
    std::memcpy(local.pData, index, sizeof index);
    local.pRecords = local.pData;
    local.pData += 8;
    local.uDataLength = static_cast<uint32_t>(size);
    local.uRecordCount = 1;
    std::vector<uint8_t> record;
    StubReplyTarget target;
    target.file_record = &record;
    EXPECT_EQ(HandStubReply(StubReply::kFileDetails, target, local, *block), 0);
    EXPECT_EQ(record.size(), std::min<size_t>(size, kEmptyFileRecordSize));
  }
}

}  // namespace
