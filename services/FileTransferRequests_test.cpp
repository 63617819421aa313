// The file store and retrieve stubs' requests, against texts written by hand from the service
// tables, and the local routines of the file services.
#include "services/FileTransferRequests.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "qelglbl/transfer/FileTransferRecord.h"
#include "qelglbl/transport/QelTestSupport.h"
#include "qelglbl/transport/UICallbacks.h"
#include "services/VaultServiceStubs.h"

namespace {

constexpr char kSep[] = "\xFD";

std::unique_ptr<Comm_server_block> NewBlock(const BINVERSIONINFO& version) {
  auto block = std::make_unique<Comm_server_block>();
  Comm_server_block::Reset(block.get());
  std::memcpy(block->szSeparator, kSep, 1);
  std::memcpy(block->VaultInfo + kVaultInfoVersionOffset, &version, sizeof version);
  block->iRecordsPerSend = 15;
  block->iRecordsPerChunk = 7;
  block->iRecordsCount3 = 5;
  return block;
}

std::string Joined(std::initializer_list<const char*> items) {
  std::string text;
  for (const char* item : items) {
    text += item;
    text += kSep;
  }
  return text;
}

template <typename Input>
std::string Built(const StubServiceInfo& info, int (*build)(StubRequestWriter&, Input&), Input& in,
                  const BINVERSIONINFO& version) {
  auto block = NewBlock(version);
  std::string text;
  EXPECT_EQ(BuildStubRequest(
                *block, info, [&](StubRequestWriter& w) { return build(w, in); }, &text),
            0)
      << block->szErrorText;
  return text;
}

class FileTransferRequestsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!SNBGI18NGlobal::IsStarted()) {
      SNBGI18NGlobal::Start(SNBGI18NGlobal());
    }
  }
};

// A retrieve to a vault older than 1.60 carries no resume record nor pacing; a recent vault's
// has both, the offset-table flag, and the name from the file record buffer.
TEST_F(FileTransferRequestsTest, RetrieveRequests) {
  LocalTransferFileInfo transfer;
  transfer.bResume = 1;
  transfer.u64RecordsDone = 42;
  std::vector<uint8_t> record(64, 0);
  std::memcpy(record.data(), "plan.doc", 8);
  GetFileInput in;
  in.SafeName = "Finance";
  in.Folder = "Root\\Docs";
  in.FileName = "ignored.doc";
  in.ForceFetch = 2;
  in.LocalFolder = "/home/u";
  in.Size = 960;
  in.LockOnFetch = 4;
  in.ObjectType = 0;
  in.RequestID = -1;
  in.pTransfer = &transfer;
  in.pFileRecord = &record;
  in.OffsetTable = 1;
  in.ContentPolicy = 2;
  in.SafeKeyHashText = std::string(40, '0');
  const std::string recent =
      Joined({"0=GetFile",   "1=Finance", "27=Root\\Docs\\plan.doc",
              "33=",         "37=E",      "38=/home/u",
              "39=plan.doc", "61=960",    "40=E",
              "41=2",        "25=N",      "42=0000000000000000000000000000000000000000",
              "43=N",        "44=0",      "2=",
              "163=N",       "152=42",    "174=458767",
              "197=Y",       "220=0",     "221=",
              "397=",        "228=0",     "226=0",
              "227=0",       "407=N",     "335=0"});
  EXPECT_EQ(Built(kStub_GetFile, &BuildGetFileRequest, in, BINVERSIONINFO{12, 1, 0, 0}), recent);
  in.pFileRecord = nullptr;
  in.LocalFile = "local.doc";
  in.RequestID = 9;
  transfer.bResume = 0;
  const std::string old =
      Joined({"0=GetFile",    "1=Finance", "27=Root\\Docs\\ignored.doc",
              "33=",          "37=E",      "38=/home/u",
              "39=local.doc", "61=960",    "40=E",
              "41=2",         "25=N",      "42=0000000000000000000000000000000000000000",
              "43=N",         "44=0",      "2=9",
              "163=N",        "219=0",     "220=",
              "397=",         "227=0",     "225=0",
              "226=0",        "407=N",     "335=0"});
  EXPECT_EQ(Built(kStub_GetFile, &BuildGetFileRequest, in, BINVERSIONINFO{1, 50, 0, 0}), old);
}

// A store: the resume type follows the transfer, the CIFS attributes go from 2.50 (496 when none
// were given), the empty-file flag follows the transfer kind.
TEST_F(FileTransferRequestsTest, StoreRequests) {
  LocalTransferFileInfo transfer;
  PutFileInput in;
  in.SafeName = "Finance";
  in.Folder = "Root";
  in.FileName = "plan.doc";
  in.pTransfer = &transfer;
  in.ContentPolicy = 1;
  in.DirectAccessMode = 1;
  const auto text = [&](const BINVERSIONINFO& version) {
    return Built(kStub_PutFile, &BuildPutFileRequest, in, version);
  };
  EXPECT_EQ(text(BINVERSIONINFO{12, 1, 0, 0}),
            Joined({"0=PutFile", "1=Finance", "27=Root\\plan.doc",
                    "41=1",      "181=N",     "44=0",
                    "139=",      "140=N",     "164=N",
                    "167=N",     "152=0",     "174=327695",
                    "184=N",     "185=N",     "193=496",
                    "215=N",     "213=0",     "214=N",
                    "210=N",     "407=N",     "338=0",
                    "422=",      "423=",      "424=0",
                    "425=",      "426=",      "427=N",
                    "437=",      "442="}));
  transfer.bResume = 1;
  transfer.u64RecordsDone = 30;
  transfer.iKind = kTransferEmptyFile;
  in.AttributesGiven = 1;
  in.CIFSAttributes = 0x20;
  in.DirectAccessMode = kDirectAccessYes;
  EXPECT_EQ(text(BINVERSIONINFO{2, 50, 0, 0}),
            Joined({"0=PutFile", "1=Finance", "27=Root\\plan.doc",
                    "41=1",      "181=Y",     "44=0",
                    "139=",      "140=N",     "164=N",
                    "167=N",     "152=30",    "174=327695",
                    "184=Y",     "185=N",     "193=32",
                    "215=N",     "213=0",     "214=N",
                    "210=Y",     "407=N",     "338=0",
                    "422=",      "423=",      "424=0",
                    "425=",      "426=",      "427=N",
                    "437=",      "442="}));
  // An empty resume type when the caller asks for it on a resumable store; 2.40 has no CIFS.
  transfer.bKeepResumeData = 1;
  in.EmptyResumeType = 1;
  const std::string old = text(BINVERSIONINFO{2, 40, 0, 0});
  EXPECT_NE(old.find(std::string(kSep) + "181=" + kSep), std::string::npos);
  EXPECT_EQ(old.find("193="), std::string::npos);
  EXPECT_EQ(text(BINVERSIONINFO{1, 50, 0, 0}).find("181="), std::string::npos);
}

int CancelAtStart(int, int, int64_t) { return 2; }

// The compressed copy of a store: nothing for a transfer that asks for none; else the local file
// compressed into a new temporary file with its offset table beside it. A failure leaves
// neither file and tells why: the user's cancel, or the system's error for a local file that
// cannot be read.
TEST_F(FileTransferRequestsTest, TheCompressedCopyOfAStore) {
  qeltest::ScopedThreadState restore;
  AllocUICallbacksTls();
  InitDefaultUICallbacks();
  char folder[] = "/tmp/nb-compress-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string local = std::string(folder) + "/report.txt";
  std::ofstream(local) << std::string(20000, 'r');
  auto block = NewBlock(BINVERSIONINFO{12, 1, 0, 0});
  const auto transfer_of = [](const std::string& path, uint32_t options) {
    auto t = std::make_unique<LocalTransferFileInfo>();
    t->LocalPath.AssignAscii(path.c_str());
    t->uOptions = options;
    return t;
  };
  const auto exists = [](const CNBGI18NString& path) {
    CNBGI18NString copy(path);
    struct stat st {};
    return !copy.IsEmpty() && ::stat(copy.GetUTF8(), &st) == 0;
  };

  auto plain = transfer_of(local, 0);
  EXPECT_EQ(CompressObjectForTransfer(*block, *plain), 0);
  EXPECT_TRUE(plain->TransferFile.IsEmpty());

  auto made = transfer_of(local, 0x04);
  ASSERT_EQ(CompressObjectForTransfer(*block, *made), 0) << block->szErrorText;
  EXPECT_TRUE(exists(made->CompressedPath));
  EXPECT_TRUE(exists(made->OffsetTablePath));
  EXPECT_EQ(std::string(CNBGI18NString(made->OffsetTablePath).GetUTF8()),
            std::string(CNBGI18NString(made->TransferFile).GetUTF8()) + ".ot");
  WipeLocalFile(made->CompressedPath);
  WipeLocalFile(made->OffsetTablePath);

  const struct {
    const char* name;
    std::string path;
    bool cancel;
    std::string text;
  } kFailures[] = {
      {"cancelled", local, true, "Operation was canceled by user"},
      {"unreadable", std::string(folder) + "/missing.txt", false,
       "QELCM030S Object compression failed.\n(Diagnostic information: " +
           std::to_string(ENOENT) + "," + std::to_string(ENOENT) + ")\n"},
  };
  for (const auto& c : kFailures) {
    SCOPED_TRACE(c.name);
    GetUICallbacks()->pfnUIProgressStart =
        c.cancel ? &CancelAtStart : GetDefaultUICallbacks()->pfnUIProgressStart;
    auto failed = transfer_of(c.path, 0x04);
    block->szErrorText[0] = '\0';
    EXPECT_EQ(CompressObjectForTransfer(*block, *failed), -1);
    EXPECT_EQ(std::string(block->szErrorText), c.text);
    EXPECT_FALSE(exists(failed->CompressedPath));
    EXPECT_FALSE(exists(failed->OffsetTablePath));
  }
  ::unlink(local.c_str());
  ::rmdir(folder);
}

// The picture services and the staging area's second requests: the resume record and pacing
// only from 1.60, the user name as UTF-8.
TEST_F(FileTransferRequestsTest, PictureAndStagingAreaRequests) {
  CNBGI18NString user;
  user.AssignUTF8("J\xC3\xB6rg");
  RetrievePictureInput retrieve;
  retrieve.UserName = &user;
  retrieve.StagingArea = 1;
  EXPECT_EQ(Built(kStub_RetrievePicture, &BuildRetrievePictureRequest, retrieve,
                  BINVERSIONINFO{12, 1, 0, 0}),
            Joined({"0=RetrievePictureServ", "22=J\xC3\xB6rg", "25=Y", "152=0", "174=458767"}));
  EXPECT_EQ(Built(kStub_RetrievePicture, &BuildRetrievePictureRequest, retrieve,
                  BINVERSIONINFO{1, 50, 0, 0}),
            Joined({"0=RetrievePictureServ", "22=J\xC3\xB6rg", "25=Y"}));
  PutStagingAreaDataInput store;
  store.UserName = &user;
  EXPECT_EQ(Built(kStub_PutStagingAreaData, &BuildPutStagingAreaDataRequest, store,
                  BINVERSIONINFO{12, 1, 0, 0}),
            Joined({"0=StorePictureServ", "22=J\xC3\xB6rg", "25=N", "174=327695"}));
  StagingAreaStoreInput put;
  EXPECT_EQ(Built(kStub_StagingAreaStore, &BuildStagingAreaStoreRequest, put,
                  BINVERSIONINFO{1, 50, 0, 0}),
            Joined({"0=PutStagingAreaDataServ", "152=0", "153=Y"}));
  LocalTransferFileInfo transfer;
  transfer.bResume = 1;
  transfer.u64RecordsDone = 8;
  StagingAreaRetrieveInput get;
  get.pTransfer = &transfer;
  EXPECT_EQ(Built(kStub_StagingAreaRetrieve, &BuildStagingAreaRetrieveRequest, get,
                  BINVERSIONINFO{1, 50, 0, 0}),
            Joined({"0=GetStagingAreaDataServ", "152=8"}));
}

TEST_F(FileTransferRequestsTest, WipeLocalFile) {
  char folder[] = "/tmp/nbwipe.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/data";
  {
    std::ofstream out(path, std::ios::binary);
    out << std::string(10000, 'x');
  }
  CNBGI18NString name;
  name.AssignAscii(path.c_str());
  EXPECT_EQ(WipeLocalFile(name), static_cast<int>(path.size()));
  struct stat st {};
  EXPECT_NE(stat(path.c_str(), &st), 0) << "the file is gone";
  EXPECT_EQ(WipeLocalFile(name), -1) << "a missing file";
  // A link at the path is not followed: its target stays.
  const std::string target = std::string(folder) + "/target";
  { std::ofstream(target) << "keep"; }
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  EXPECT_EQ(WipeLocalFile(name), -1);
  std::ifstream in(target);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "keep");
  std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

TEST_F(FileTransferRequestsTest, StagingAreaAnswer) {
  const struct {
    const char* text;
    int expected;
  } cases[] = {
      {"QELPE278E File exists in staging area (code = 1)", 1},
      {"QELPE278E code = 12", 1},
      {"qelpe278E code = 1", 0},
      {"QELPE278E code = 2", 0},
      {"QELPE267E code = 1", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsFileExistsInStagingAreaError(c.text), c.expected) << c.text;
  }
}

TEST_F(FileTransferRequestsTest, TempFileNamesAreNew) {
  CNBGI18NString first;
  CNBGI18NString second;
  ASSERT_EQ(MakeTempFileName(first), 1);
  ASSERT_EQ(MakeTempFileName(second), 1);
  EXPECT_STRNE(first.GetAscii(), second.GetAscii());
  unlink(first.GetAscii());
  unlink(second.GetAscii());
}

}  // namespace
