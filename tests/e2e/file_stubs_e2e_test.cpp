// The file store and retrieve stubs ("PutFile", "GetFile") against the vault emulator: a whole
// round trip with the compressed copy they make, the store that a cut data connection
// interrupts and that the stub sends again from the vault's acknowledged record, a retrieve that
// keeps an existing local file when it fails, the content check before a store, and the
// compressed copy of a restore's put; and the block read ("GetFileBlockServ") of a compressed
// file's range, its temporary file that cannot be made, and its unlock after a failure.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "emulator/process/CatalogueSeed.h"
#include "emulator/process/FileContentStore.h"
#include "qelglbl/logon/UXRSLogon.h"
#include "qelglbl/transport/UICallbacks.h"
#include "services/FileTransferRequests.h"
#include "services/VaultServiceStubs.h"
#include "services/contentcheck/FileTypeRules.h"
#include "tests/e2e/FrameExchangeTestSupport.h"

namespace {

constexpr size_t kBlock = kTransferBlockSize;

std::vector<uint8_t> FileBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<uint8_t>(x >> 16);
  }
  return out;
}

void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  if (!bytes.empty()) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
  }
  std::fclose(f);
}

std::vector<uint8_t> Read(const std::string& path) {
  std::vector<uint8_t> out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
      out.insert(out.end(), buf, buf + n);
    }
    std::fclose(f);
  }
  return out;
}

class FileStubsTest : public FrameExchangeFixture {
 protected:
  void SetUp() override {
    FrameExchangeFixture::SetUp();
    SetProtocolRandomGenerator(rng_);
    char pattern[] = "/tmp/nbfilestubs.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    VaultEmulatorOptions options;
    options.state_dir = dir_ + "/vault";
    StartVault(std::move(options));
    std::string why;
    ASSERT_TRUE(LoadCatalogueSeed(*vault_, "suffix txt\n", &why)) << why;
    block_ = NewSessionBlock();
    std::memcpy(block_->szSeparator, "\xFD", 1);  // as the logon sets it
    block_->iRecordsPerSend = block_->iRecordsCount4 = 15;
    block_->iRecordsPerChunk = block_->iRecordsCount3 = block_->iRecordsCount5 = 7;
    context_.pBlock = block_.get();
    context_.pClientVersion = GetClientVersion();
  }
  void TearDown() override {
    block_.reset();
    SetProtocolRandomGenerator(nullptr);
    std::system(("rm -rf '" + dir_ + "'").c_str());
    FrameExchangeFixture::TearDown();
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  int Store(const std::string& name, LocalTransferFileInfo& t, uint32_t policy = 0,
            int compressed = 0) {
    t.iKind = kTransferLocalFile;
    t.LocalPath.AssignAscii(Path(name).c_str());
    t.HeaderFileName.AssignAscii(name.c_str());
    PutFileInput in;
    in.SafeName = "Safe";
    in.Folder = "Root";
    in.FileName = name.c_str();
    in.pTransfer = &t;
    in.CompressedCopy = compressed;
    in.ContentPolicy = policy;
    in.DirectAccessMode = 1;
    const int rc = PutFileRequest(&context_, &in);
    error_ = block_->szErrorText;
    return rc;
  }

  int Retrieve(const std::string& name, const std::string& local, LocalTransferFileInfo& t) {
    t.iKind = kTransferLocalFile;
    t.LocalPath.AssignAscii(Path(local).c_str());
    GetFileInput in;
    in.SafeName = "Safe";
    in.Folder = "Root";
    in.FileName = name.c_str();
    in.RequestID = -1;
    in.pTransfer = &t;
    const int rc = GetFileRequest(&context_, &in);
    error_ = block_->szErrorText;
    return rc;
  }

  // A block read of |size| bytes at |offset| of |name| in Safe's Root into memory (|state|),
  // under |token|.
  static GetFileBlockInput BlockRead(const char* name, int64_t offset, int64_t size,
                                     TransferFileInfo& state, uint8_t* token) {
    state.iKind = kTransferMemory;
    GetFileBlockInput in;
    in.SafeName = "Safe";
    in.Folder = "Root";
    in.UnlockFileName = name;
    in.BlockOffset = offset;
    in.BlockSize = size;
    in.pReadState = &state;
    in.pToken = token;
    return in;
  }

  size_t VersionsOf(const std::string& name) {
    return vault_->files().Versions({"Safe", "Root", name}).size();
  }

  std::string dir_;
  CommBlockPtr block_;
  UXRSRequestContext context_;
  std::string error_;
};

TEST_F(FileStubsTest, StoreAndRetrieveRoundTrip) {
  for (const int compressed : {0, 1}) {
    SCOPED_TRACE(compressed ? "compressed" : "plain");
    const std::string name = compressed ? "packed.bin" : "plain.bin";
    const std::vector<uint8_t> bytes = FileBytes(kBlock * 20 + 1, 3);
    Write(Path(name), bytes);
    LocalTransferFileInfo put;
    ASSERT_EQ(Store(name, put, 0, compressed), 0) << error_;
    EXPECT_EQ(VersionsOf(name), 1u);
    if (compressed) {
      const std::string copy = put.TransferFile.GetAscii();
      EXPECT_NE(access(copy.c_str(), F_OK), 0) << "the compressed copy is wiped";
    }
    Write(Path("back"), FileBytes(100, 9));
    LocalTransferFileInfo get;
    ASSERT_EQ(Retrieve(name, "back", get), 0) << error_;
    EXPECT_EQ(Read(Path("back")), bytes);
  }
}

// A put back into a safe (a restore) sends a compressed copy of its file when its transfer
// asks for one (option 0x04), as a store does: the vault holds the compressed form (fewer bytes
// than the file) under the file's own size, the file comes back whole, and the copy and its
// offset table are gone afterwards. Without the option the file goes as it is.
TEST_F(FileStubsTest, ARestorePutSendsACompressedCopyWhenItsTransferAsksForOne) {
  std::string why;
  ASSERT_TRUE(LoadCatalogueSeed(*vault_, "user Administrator authorizations=1024\n", &why))
      << why;
  std::vector<uint8_t> bytes;
  for (const char* word = "vault safe file block digest "; bytes.size() < 200000;) {
    bytes.insert(bytes.end(), word, word + std::strlen(word));
    bytes.push_back(static_cast<uint8_t>('0' + bytes.size() % 10));
  }
  Write(Path("plan"), bytes);
  const struct {
    const char* safe;
    uint32_t options;
    bool compressed;
  } kCases[] = {{"Packed", 0x04, true}, {"Plain", 0, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.safe);
    LocalTransferFileInfo t;
    t.iKind = kTransferLocalFile;
    t.LocalPath.AssignAscii(Path("plan").c_str());
    t.HeaderFileName.AssignAscii("plan");
    t.uOptions = c.options;
    RestorePutFileInput in{};
    in.SafeName = c.safe;
    in.Folder = "Root";
    in.FileName = "plan";
    in.pTransfer = &t;
    ASSERT_EQ(RestorePutFileRequest(&context_, &in), 0) << block_->szErrorText;
    uint32_t version = 0;
    StoredFileMeta meta;
    ASSERT_TRUE(vault_->files().Latest({c.safe, "Root", "plan"}, &version, &meta));
    EXPECT_EQ(meta.local_size, bytes.size());
    EXPECT_EQ(meta.data_length < bytes.size() / 2, c.compressed) << meta.data_length;
    if (c.compressed) {
      const char* made = t.TransferFile.GetAscii();
      const std::string copy = made != nullptr ? made : "";
      ASSERT_FALSE(copy.empty());
      EXPECT_NE(access(copy.c_str(), F_OK), 0) << copy;
      EXPECT_NE(access((copy + kOffsetTableSuffix).c_str(), F_OK), 0) << copy;
    }
    LocalTransferFileInfo get;
    get.LocalPath.AssignAscii(Path("back").c_str());
    GetFileInput fetch;
    fetch.SafeName = c.safe;
    fetch.Folder = "Root";
    fetch.FileName = "plan";
    fetch.RequestID = -1;
    fetch.pTransfer = &get;
    get.iKind = kTransferLocalFile;
    ASSERT_EQ(GetFileRequest(&context_, &fetch), 0) << block_->szErrorText;
    EXPECT_TRUE(Read(Path("back")) == bytes);
  }
}

// The data connection is cut after 40 blocks of every transfer: the stub sends the store again
// from the record the vault acknowledged, until the whole file is there.
TEST_F(FileStubsTest, AnInterruptedStoreGoesOnFromTheAcknowledgedRecord) {
  const std::vector<uint8_t> bytes = FileBytes(kBlock * 100 + 7, 5);
  Write(Path("cut.bin"), bytes);
  FaultSwitches faults;
  faults.cut_transfer_after_blocks = 40;
  vault_->SetFaults(faults);
  LocalTransferFileInfo put;
  put.bKeepResumeData = 1;
  EXPECT_EQ(Store("cut.bin", put), 0) << error_;
  vault_->SetFaults(FaultSwitches());
  EXPECT_EQ(VersionsOf("cut.bin"), 1u);
  LocalTransferFileInfo get;
  ASSERT_EQ(Retrieve("cut.bin", "cut.back", get), 0) << error_;
  EXPECT_EQ(Read(Path("cut.back")), bytes);
}

// A changed block fails the retrieve: the local file that was there stays as it was.
TEST_F(FileStubsTest, AFailedRetrieveKeepsTheLocalFile) {
  Write(Path("doc.bin"), FileBytes(kBlock * 8, 7));
  LocalTransferFileInfo put;
  ASSERT_EQ(Store("doc.bin", put), 0) << error_;
  const std::vector<uint8_t> old = FileBytes(1000, 11);
  Write(Path("local"), old);
  FaultSwitches faults;
  faults.corrupt_block = 3;
  vault_->SetFaults(faults);
  LocalTransferFileInfo get;
  EXPECT_EQ(Retrieve("doc.bin", "local", get), -1);
  EXPECT_FALSE(error_.empty());
  EXPECT_EQ(Read(Path("local")), old);
}

// A text-only safe refuses a binary file before anything is sent; a text file goes.
TEST_F(FileStubsTest, TheContentCheckRunsBeforeTheStore) {
  Write(Path("bin.txt"), FileBytes(4000, 13));
  LocalTransferFileInfo refused;
  EXPECT_EQ(Store("bin.txt", refused, kPolicyTextOnly), -1);
  EXPECT_FALSE(error_.empty());
  EXPECT_EQ(VersionsOf("bin.txt"), 0u);
  const std::string text = "plain words\nand lines\n";
  Write(Path("notes.txt"), std::vector<uint8_t>(text.begin(), text.end()));
  LocalTransferFileInfo accepted;
  EXPECT_EQ(Store("notes.txt", accepted, kPolicyTextOnly), 0) << error_;
  EXPECT_EQ(VersionsOf("notes.txt"), 1u);
}

// A byte range of a file kept compressed: the stub inflates the compressed data it gets from the
// requested offset on, at most the requested size, whether the data came on the data connection
// or inside the reply (direct read), and checks the inflated bytes under the token's text-only
// policy: a text file's range is taken, one holding a byte no text holds is refused with the
// check's message and nothing is left in memory. With the no-inflate flag the compressed data is
// left for the caller, the state marked compressed and its offset where the range starts in the
// inflated data.
TEST_F(FileStubsTest, ARangeOfACompressedFileIsInflatedAndChecked) {
  std::string text;
  for (int i = 0; text.size() < 30 * kBlock; ++i) {
    text += "row " + std::to_string(i) + " of the plan\n";
  }
  std::string odd = text;
  odd[9000] = '\x02';
  Write(Path("plan.txt"), std::vector<uint8_t>(text.begin(), text.end()));
  Write(Path("odd.txt"), std::vector<uint8_t>(odd.begin(), odd.end()));
  for (const char* name : {"plan.txt", "odd.txt"}) {
    LocalTransferFileInfo put;
    put.uOptions = 0x04;
    ASSERT_EQ(Store(name, put, 0, 1), 0) << error_;
  }
  uint8_t token[kOpenFileTokenSize] = {};
  const int32_t policy = static_cast<int32_t>(kPolicyTextOnly);
  std::memcpy(token + kOpenFileTokenRecordSize, &policy, sizeof policy);
  const auto read = [&](const char* name, int32_t direct, int32_t no_inflate,
                        TransferFileInfo& state) {
    GetFileBlockInput in = BlockRead(name, 8000, 2000, state, token);
    in.NoInflate = no_inflate;
    in.DirectReadMode = direct;
    const int rc = GetFileBlockRequest(&context_, &in);
    error_ = block_->szErrorText;
    return rc;
  };
  for (const int32_t direct : {0, 1}) {
    SCOPED_TRACE(direct != 0 ? "in the reply" : "on the data connection");
    TransferFileInfo taken;
    ASSERT_EQ(read("plan.txt", direct, 0, taken), 0) << error_;
    ASSERT_NE(taken.pMemory, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(taken.pMemory), taken.u64MemoryLength),
              text.substr(8000, 2000));
    EXPECT_EQ(taken.bCompressed, 0);
    delete[] taken.pMemory;
    taken.pMemory = nullptr;

    TransferFileInfo refused;
    EXPECT_EQ(read("odd.txt", direct, 0, refused), -1);
    EXPECT_NE(error_.find("9001"), std::string::npos) << error_;
    EXPECT_EQ(refused.pMemory, nullptr);
    EXPECT_TRUE(refused.TransferFile.IsEmpty());

    TransferFileInfo left;
    ASSERT_EQ(read("plan.txt", direct, 1, left), 0) << error_;
    EXPECT_EQ(left.bCompressed, 1);
    EXPECT_EQ(left.u64RangeOffset, 8000u);
    ASSERT_FALSE(left.TransferFile.IsEmpty());
    const std::string packed = left.TransferFile.GetUTF8();
    EXPECT_EQ(InflateReceivedRange(left, 8000, 2000), 0);
    EXPECT_NE(access(packed.c_str(), F_OK), 0) << "the compressed data is wiped";
    const std::vector<uint8_t> inflated = Read(left.TransferFile.GetUTF8());
    EXPECT_EQ(std::string(inflated.begin(), inflated.end()), text.substr(8000, 2000));
    WipeLocalFile(left.TransferFile);
  }
}

// A block read whose temporary file cannot be made fails with QELCM031S naming the file it
// tried (in the per-user temporary folder, which here is a plain file), read directly (result 2)
// and on the data connection (-1) alike.
TEST_F(FileStubsTest, ABlockReadNamesTheTemporaryFileItCouldNotMake) {
  Write(Path("sheet.bin"), FileBytes(3 * kBlock, 17));
  LocalTransferFileInfo put;
  ASSERT_EQ(Store("sheet.bin", put), 0) << error_;
  const std::string tmp = Path("tmp");
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  const std::string taken = tmp + "/dorix-" + std::to_string(geteuid());
  Write(taken, {});
  const char* kept = std::getenv("TMPDIR");
  const std::string kept_tmp = kept != nullptr ? kept : "";
  for (const int32_t direct : {1, 0}) {
    SCOPED_TRACE(direct != 0 ? "in the reply" : "on the data connection");
    ::setenv("TMPDIR", tmp.c_str(), 1);
    uint8_t token[kOpenFileTokenSize] = {};
    TransferFileInfo state;
    GetFileBlockInput in = BlockRead("sheet.bin", 100, 600, state, token);
    in.DirectReadMode = direct;
    const int rc = GetFileBlockRequest(&context_, &in);
    if (kept != nullptr) {
      ::setenv("TMPDIR", kept_tmp.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    const std::string error = block_->szErrorText;
    EXPECT_EQ(rc, direct != 0 ? 2 : -1) << error;
    EXPECT_NE(error.find("QELCM031S Communication error.\n(Diagnostic information: " + taken +
                         "/"),
              std::string::npos)
        << error;
    EXPECT_EQ(state.pMemory, nullptr);
    delete[] state.pMemory;
  }
}

// A block read that fails unlocks the file ("UnLockFileServ", its own failure text kept) when
// the user asked to cancel, and never when the vault refused the read and nobody cancelled.
TEST_F(FileStubsTest, AFailedBlockReadUnlocksTheFileWhenTheUserCancelled) {
  Write(Path("held.bin"), FileBytes(3 * kBlock, 5));
  LocalTransferFileInfo put;
  ASSERT_EQ(Store("held.bin", put), 0) << error_;
  FaultSwitches refuse;
  refuse.fail_service = "GetFileBlockServ";
  refuse.fail_code = "QELTS866E";
  vault_->SetFaults(refuse);
  UICallbacks* ui = GetUICallbacks();
  const auto kept_enabled = ui->pfnUICancelEnabled;
  const auto kept_requested = ui->pfnUICancelRequested;
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "not cancelled");
    ui->pfnUICancelEnabled = cancelled ? +[]() { return 1; } : kept_enabled;
    ui->pfnUICancelRequested = cancelled ? +[]() { return 1; } : kept_requested;
    uint8_t token[kOpenFileTokenSize] = {};
    TransferFileInfo state;
    GetFileBlockInput in = BlockRead("held.bin", 0, 100, state, token);
    const uint64_t before = vault_->RepliesSent();
    EXPECT_EQ(GetFileBlockRequest(&context_, &in), -1);
    const uint64_t replies = vault_->RepliesSent() - before;
    EXPECT_NE(std::string(block_->szErrorText).find("QELTS866E"), std::string::npos)
        << block_->szErrorText;
    EXPECT_EQ(replies, cancelled ? 2u : 1u) << "the read, and the unlock when cancelled";
  }
  ui->pfnUICancelEnabled = kept_enabled;
  ui->pfnUICancelRequested = kept_requested;
  vault_->SetFaults(FaultSwitches{});
}

}  // namespace
