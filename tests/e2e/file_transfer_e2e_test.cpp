// File store and retrieve through the protocol client's transfer callbacks against the vault
// emulator: sizes around the 480-byte block, compression with its offset table, stores and
// retrieves cut off and resumed, tampered blocks, byte ranges, key modes.
#include <dirent.h>
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "crypto/tscrypto_alg.h"
#include "emulator/frontends/HttpTunnelFrontEnd.h"
#include "keywords/WireMessage.h"
#include "qelglbl/transfer/FileTransfer.h"
#include "qelglbl/transfer/FileTransferCipher.h"
#include "qelglbl/transfer/FileTransferSupport.h"
#include "qelglbl/transport/QelMessages.h"
#include "qelglbl/transport/TransferCompression.h"
#include "qelglbl/logon/UXRSLogon.h"
#include "tests/e2e/FrameExchangeTestSupport.h"
#include "tests/e2e/SquidPeer.h"
#include "testsupport/TestPeer.h"

namespace {

constexpr size_t kBlock = kTransferBlockSize;
constexpr char kSep = '\xFD';

int NoStub(UXRSRequestContext*, void*) { return 0; }

// Pseudo-random bytes, the same for the same seed (xorshift).
std::vector<uint8_t> MakeBytes(size_t n, uint64_t seed) {
  std::vector<uint8_t> out(n);
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

// Compressible text-like bytes (a compressed file is smaller than its source).
std::vector<uint8_t> MakeText(size_t n, uint64_t seed) {
  std::vector<uint8_t> random = MakeBytes(n, seed);
  static const char kWords[] = "vault safe file block digest ";
  for (size_t i = 0; i < n; ++i) {
    random[i] = (random[i] & 7) == 0 ? random[i] : static_cast<uint8_t>(kWords[i % 29]);
  }
  return random;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  if (!bytes.empty()) {
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  }
  std::fclose(f);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    return out;
  }
  uint8_t buf[65536];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    out.insert(out.end(), buf, buf + n);
  }
  std::fclose(f);
  return out;
}

std::vector<std::string> FolderEntries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
        names.push_back(e->d_name);
      }
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct TransferOptions {
  bool compressed = false;
  bool keep_resume = false;
  bool resume = false;
  bool want_table = false;
  int key_mode = kTransferKeyExported;
};

class FileTransferTest : public FrameExchangeFixture {
 protected:
  void SetUp() override {
    FrameExchangeFixture::SetUp();
    SetProtocolRandomGenerator(rng_);
    // Memory-backed when the machine has it: the large cases move a few hundred MiB of files.
    std::string pattern =
        std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/nbfiletransfer.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    block_.reset();
    SetProtocolRandomGenerator(nullptr);
    std::system(("rm -rf '" + dir_ + "'").c_str());
    FrameExchangeFixture::TearDown();
  }

  void Start(VaultEmulatorOptions options = {},
             const std::function<void(ServiceRegistry&)>& add_services = {}) {
    options.state_dir = dir_ + "/vault";
    vault_ = std::make_unique<VaultEmulator>(std::move(options));
    if (add_services) {
      add_services(vault_->services());
    }
    std::string why;
    ASSERT_TRUE(vault_->Start(&why)) << why;
    block_ = NewSessionBlock();
    // Fixed counts (not the defaults, so no transfer retunes them): an acknowledgement every
    // 15 blocks, each run sent at once, read in pieces of 7 blocks.
    block_->iRecordsPerSend = block_->iRecordsCount4 = 15;
    block_->iRecordsPerChunk = block_->iRecordsCount3 = block_->iRecordsCount5 = 7;
  }

  // Closes the block's sockets after a failed transfer and waits for the vault to let go.
  void Settle() {
    CloseAndSettle(*block_);
    ASSERT_EQ(block_->ResolveAddresses(), 0);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string Text(const std::string& service, const std::string& file,
                   const std::vector<std::string>& extra = {}) const {
    std::string text = "0=" + service + kSep + "1=Safe" + kSep + "27=Root\\" + file + kSep;
    text +=
        "174=" + std::to_string((block_->iRecordsPerChunk << 16) | block_->iRecordsPerSend) + kSep;
    for (const std::string& pair : extra) {
      text += pair + kSep;
    }
    return text;
  }

  int Call(const std::string& text, UXRSReplyCallback callback, void* data, int code,
           UXRSServiceOutput* keep = nullptr) {
    UXRSRequestContext context;
    context.pBlock = block_.get();
    context.pClientVersion = GetClientVersion();
    UXRSServiceOutput out;
    InitServiceOutput(&out);
    const int rc =
        UXRSServ(&context, &NoStub, text.c_str(), 0, &out, callback, data, code, nullptr);
    error_ = block_->szErrorText;
    if (keep != nullptr) {
      *keep = out;
    } else {
      FreeServiceOutput(&out);
    }
    return rc;
  }

  // Stores the local file |local| as Root\|name|.
  int Store(const std::string& name, const std::string& local, LocalTransferFileInfo& t,
            const TransferOptions& o = {}) {
    t.iKind = kTransferLocalFile;
    t.LocalPath.AssignAscii(local.c_str());
    t.HeaderFileName.AssignAscii(name.c_str());
    t.iKeyMode = o.key_mode;
    t.bKeepResumeData = o.keep_resume ? 1 : 0;
    if (o.compressed && !t.bResume) {
      const std::string gz = local + ".gz";
      t.CompressedPath.AssignAscii(gz.c_str());
      t.OffsetTablePath.AssignAscii((gz + kOffsetTableSuffix).c_str());
      CNBGI18NString source;
      source.AssignAscii(local.c_str());
      EXPECT_EQ(CompressTransferFile(t.CompressedPath, t.OffsetTablePath, source), 0);
      t.uOptions |= 0x04;
      struct stat st {};
      stat(local.c_str(), &st);
      t.u64LocalFileSize = static_cast<uint64_t>(st.st_size);
    }
    std::vector<std::string> extra;
    if (t.bResume) {
      extra = {"181=Y", "152=" + std::to_string(t.u64RecordsDone)};
    }
    return Call(Text("PutFile", name, extra), &SendFileCallback, &t, 21);
  }

  // Retrieves Root\|name| into |local|.
  int Retrieve(const std::string& name, const std::string& local, LocalTransferFileInfo& t,
               const TransferOptions& o = {}) {
    t.iKind = kTransferLocalFile;
    t.LocalPath.AssignAscii(local.c_str());
    t.iKeyMode = o.key_mode;
    t.bKeepResumeData = o.keep_resume ? 1 : 0;
    if (o.keep_resume) {
      t.TransferFile.AssignAscii((local + ".part").c_str());
    }
    std::vector<std::string> extra = {"152=" + std::to_string(t.bResume ? t.u64RecordsDone : 0)};
    if (o.want_table) {
      extra.push_back("197=Y");
    }
    int rc = Call(Text("GetFile", name, extra), &ReceiveFileCallback, &t, 20);
    if (rc == 0) {
      char error[kQelErrorTextSize] = {};
      rc = FinishReceivedFile(&t, error);
      if (rc != 0) {
        error_ = error;
      }
    }
    return rc;
  }

  // The vault's account of an interrupted store of Root\|name|.
  struct Details {
    WireTransferDetails details{};
    WireSeekWriteBlock state{};
  };
  bool ReadDetails(const std::string& name, Details* out) {
    UXRSServiceOutput keep;
    if (Call(Text("GetTransferFileDetailsServ", name), nullptr, nullptr, 173, &keep) != 0) {
      return false;
    }
    bool got48 = false, got51 = false;
    for (uint32_t i = 0; i < keep.uRecordCount; ++i) {
      int32_t type = 0, offset = 0;
      std::memcpy(&type, keep.pRecords + 8 * i, 4);
      std::memcpy(&offset, keep.pRecords + 8 * i + 4, 4);
      if (type == 48) {
        std::memcpy(&out->details, keep.pData + offset, sizeof out->details);
        got48 = true;
      } else if (type == 51) {
        std::memcpy(&out->state, keep.pData + offset, sizeof out->state);
        got51 = true;
      }
    }
    FreeServiceOutput(&keep);
    return got48 && got51;
  }

  // Stores a file of each of |sizes|, plain and then compressed, and retrieves it over an older
  // local file, which it replaces only when it is whole; |after_each| runs after each one.
  void RoundTripSizes(const std::vector<size_t>& sizes,
                      const std::function<void()>& after_each = {}) {
    int n = 0;
    for (bool compressed : {false, true}) {
      for (size_t size : sizes) {
        SCOPED_TRACE(testing::Message() << "size " << size << (compressed ? " compressed" : ""));
        const std::string name = "file" + std::to_string(n++);
        const std::vector<uint8_t> bytes = MakeText(size, size + 1);
        WriteFile(Path(name), bytes);
        LocalTransferFileInfo put;
        TransferOptions o;
        o.compressed = compressed;
        ASSERT_EQ(Store(name, Path(name), put, o), 0) << error_;
        EXPECT_EQ(VersionsOf(name), 1u);
        const std::string target = Path(name + ".back");
        WriteFile(target, MakeBytes(2000, 9));  // an older file that the retrieve replaces
        LocalTransferFileInfo get;
        ASSERT_EQ(Retrieve(name, target, get), 0) << error_;
        EXPECT_EQ(get.bCompressed, compressed ? 1 : 0);
        EXPECT_EQ(ReadFile(target), bytes);
        if (after_each) {
          after_each();
        }
      }
    }
  }

  void SetFaults(int64_t cut, int64_t corrupt) {
    FaultSwitches f;
    f.cut_transfer_after_blocks = cut;
    f.corrupt_block = corrupt;
    vault_->SetFaults(f);
  }

  uint32_t VersionsOf(const std::string& name) {
    return static_cast<uint32_t>(vault_->files().Versions({"Safe", "Root", name}).size());
  }

  std::string dir_;
  CommBlockPtr block_;
  std::string error_;
};

// Every size around the 480-byte block goes to the vault and comes back byte for byte, plain and
// compressed; the retrieve replaces an older local file only when it is whole.
TEST_F(FileTransferTest, StoresAndRetrievesFilesOfEverySize) {
  Start();
  block_->iRecordsCount4 = 4;  // several sends between two acknowledgements
  RoundTripSizes({0, 1, kBlock, kBlock * 7 + 1, 64 * 1024 + 3});
  // Nothing but the sources, their compressed copies and the retrieved files is left behind.
  for (const std::string& entry : FolderEntries(dir_)) {
    EXPECT_EQ(entry.find(".nbtransfer"), std::string::npos) << entry;
  }
}

// A large file streams through in both directions; the vault never keeps its plain text.
TEST_F(FileTransferTest, StoresAndRetrieves64MiB) {
#ifdef NB_SANITIZED_BUILD
  GTEST_SKIP() << "the sizes around the block run under the sanitizers; this one is for speed";
#endif
  Start();
  const size_t size = 64u << 20;
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed" : "plain");
    const std::string name = compressed ? "big.gz.src" : "big";
    const std::vector<uint8_t> bytes = compressed ? MakeText(size, 5) : MakeBytes(size, 5);
    WriteFile(Path(name), bytes);
    LocalTransferFileInfo put;
    TransferOptions o;
    o.compressed = compressed;
    ASSERT_EQ(Store(name, Path(name), put, o), 0) << error_;
    uint32_t version = 0;
    StoredFileMeta meta;
    ASSERT_TRUE(vault_->files().Latest({"Safe", "Root", name}, &version, &meta));
    const std::vector<uint8_t> kept =
        ReadFile(vault_->files().DataPath({"Safe", "Root", name}, version));
    ASSERT_GE(kept.size(), 4096u);
    EXPECT_EQ(std::search(kept.begin(), kept.end(), bytes.begin(), bytes.begin() + 64), kept.end())
        << "the vault holds ciphertext only";
    LocalTransferFileInfo get;
    ASSERT_EQ(Retrieve(name, Path(name + ".back"), get), 0) << error_;
    EXPECT_TRUE(ReadFile(Path(name + ".back")) == bytes);
  }
}

// The compressed copy and the streaming compressor's members are gzip as gzip knows it, and the
// offset table of a compressed store comes back from the vault as it was sent.
TEST_F(FileTransferTest, CompressedMembersAreGzipAndTheTableTravels) {
  Start();
  const std::vector<uint8_t> bytes = MakeText(300000, 3);
  WriteFile(Path("doc"), bytes);
  LocalTransferFileInfo put;
  TransferOptions o;
  o.compressed = true;
  ASSERT_EQ(Store("doc", Path("doc"), put, o), 0) << error_;
  const std::string gz = Path("doc.gz");
  EXPECT_EQ(std::system(("gzip -t '" + gz + "'").c_str()), 0);
  EXPECT_EQ(std::system(("gzip -dc '" + gz + "' | cmp -s - '" + Path("doc") + "'").c_str()), 0);

  // The streaming compressor starts a member at every recorded point; gzip reads them all.
  CNBGI18NString members, table;
  members.AssignAscii(Path("members.gz").c_str());
  table.AssignAscii(Path("members.gz.ot").c_str());
  TransferCompressor* compressor = CreateTransferCompressor(members, table, 0, 10);
  ASSERT_NE(compressor, nullptr);
  ASSERT_EQ(compressor->Write(bytes.size(), bytes.data()), 0);
  ASSERT_EQ(compressor->Close(), 0);
  EXPECT_EQ(std::system(("gzip -t '" + Path("members.gz") + "'").c_str()), 0);
  EXPECT_EQ(std::system(
                ("gzip -dc '" + Path("members.gz") + "' | cmp -s - '" + Path("doc") + "'").c_str()),
            0);

  LocalTransferFileInfo get;
  TransferOptions want;
  want.want_table = true;
  ASSERT_EQ(Retrieve("doc", Path("doc.back"), get, want), 0) << error_;
  EXPECT_EQ(ReadFile(Path("doc.back")), bytes);
  EXPECT_EQ(ReadFile(Path("doc.back.ot")), ReadFile(gz + kOffsetTableSuffix));
}

// A store reads a local file that is not known to be on this machine (a network file system,
// or one whose kind cannot be told) with a pause of 10 ms before each read of it, 28,800 bytes
// (60 blocks) at a time: nine reads for this file. A local file is read without pauses. The
// file goes whole either way.
TEST_F(FileTransferTest, AStoreFromAFileNotKnownToBeLocalPausesBeforeEachRead) {
  Start();
  static NbosFileSystemKind kind = NbosFileSystemKind::kLocal;
  static std::vector<uint32_t> pauses;
  TransferReadPacing& pacing = TransferReadPacingOfProcess();
  const TransferReadPacing defaults = pacing;
  pacing.kind_of = [](const char*) { return kind; };
  pacing.pause = [](uint32_t ms) { pauses.push_back(ms); };
  const std::vector<uint8_t> bytes = MakeBytes(2 * 115200 + 1000, 5);
  WriteFile(Path("share"), bytes);
  const struct {
    NbosFileSystemKind kind;
    const char* name;
    size_t pauses;
  } kCases[] = {
      {NbosFileSystemKind::kNetwork, "network", 9},
      {NbosFileSystemKind::kUnknown, "unknown", 9},
      {NbosFileSystemKind::kLocal, "local", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    kind = c.kind;
    pauses.clear();
    LocalTransferFileInfo put;
    ASSERT_EQ(Store(c.name, Path("share"), put), 0) << error_;
    EXPECT_EQ(pauses, std::vector<uint32_t>(c.pauses, 10));
    LocalTransferFileInfo get;
    ASSERT_EQ(Retrieve(c.name, Path(std::string(c.name) + ".back"), get), 0) << error_;
    EXPECT_EQ(ReadFile(Path(std::string(c.name) + ".back")), bytes);
  }
  pacing = defaults;
}

// A store cut off half-way continues, in a later session, from what the vault acknowledged: the
// client rebuilds its cipher and digest from the local file and the vault's account.
TEST_F(FileTransferTest, StoreCutHalfWayIsResumed) {
  Start();
  const std::vector<uint8_t> bytes = MakeBytes(kBlock * 200 + 17, 11);
  struct Case {
    const char* name;
    size_t blocks;
    int64_t cut;
    uint64_t done;  // the last acknowledgement before the cut
  };
  TransferOptions o;
  o.keep_resume = true;
  // The vault writes the runs it holds in pieces of about 256 KiB (36 runs of 15 blocks) from
  // two buffers in turn, and the state of each piece with the next: a cut finds every
  // acknowledged run written, also the runs after the first write and after both buffers have
  // been written several times.
  for (const Case& c : {Case{"cut", 200, 100, 90}, Case{"cut past a write", 1000, 700, 690},
                        Case{"cut past several writes", 4000, 3010, 3000}}) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> content =
        c.blocks == 200 ? bytes : MakeBytes(kBlock * c.blocks + 3, 12);
    WriteFile(Path(c.name), content);
    SetFaults(c.cut, -1);
    LocalTransferFileInfo first;
    EXPECT_NE(Store(c.name, Path(c.name), first, o), 0);
    EXPECT_EQ(first.u64RecordsDone, c.done) << "acknowledged every 15 blocks";
    EXPECT_EQ(VersionsOf(c.name), 0u);
    SetFaults(-1, -1);
    Settle();

    Details d;
    ASSERT_TRUE(ReadDetails(c.name, &d)) << error_;
    EXPECT_EQ(static_cast<uint64_t>(d.details.i64RecordsDone), c.done);
    LocalTransferFileInfo resumed;
    resumed.HeaderFileName.AssignAscii(c.name);
    StoreResumeDetails vault;
    vault.pszFileName = d.details.szFileName;
    vault.u64FileSize = static_cast<uint64_t>(d.details.i64FileSize);
    vault.u64RecordsDone = static_cast<uint64_t>(d.details.i64RecordsDone);
    vault.pKeyBlob = d.details.KeyBlob;
    vault.pInitialVector = d.details.InitialVector;
    vault.iHashAlgorithmId = d.details.iHashAlgId;
    vault.pSavedHashState = d.state.StoredMdCtx;
    vault.uSavedHashStateLength = sizeof d.state.StoredMdCtx;
    vault.pLastVector = d.state.LastIV;
    char error[kQelErrorTextSize] = {};
    ASSERT_EQ(PrepareResumedStore(Path(c.name).c_str(), vault, 1, &resumed,
                                  GetCommBlockVaultVersion(block_.get()),
                                  static_cast<uint32_t>(block_->iSymAlgorithmId), error),
              0)
        << error;
    EXPECT_EQ(resumed.u64RecordsDone, c.done);
    ASSERT_EQ(Store(c.name, Path(c.name), resumed), 0) << error_;
    EXPECT_EQ(VersionsOf(c.name), 1u);
    LocalTransferFileInfo get;
    ASSERT_EQ(Retrieve(c.name, Path(std::string(c.name) + ".back"), get), 0) << error_;
    EXPECT_EQ(ReadFile(Path(std::string(c.name) + ".back")), content);
  }

  // The in-session resume from the transfer record alone works the same way.
  WriteFile(Path("cut2"), bytes);
  SetFaults(47, -1);
  LocalTransferFileInfo again;
  EXPECT_NE(Store("cut2", Path("cut2"), again, o), 0);
  SetFaults(-1, -1);
  Settle();
  ASSERT_EQ(again.u64RecordsDone, 45u);
  again.bResume = 1;
  ASSERT_EQ(Store("cut2", Path("cut2"), again), 0) << error_;
  LocalTransferFileInfo get2;
  ASSERT_EQ(Retrieve("cut2", Path("cut2.back"), get2), 0) << error_;
  EXPECT_EQ(ReadFile(Path("cut2.back")), bytes);
}

// A resume goes only onto the same upload: not onto another file of the same size, not under
// another name, not from another point than the vault's.
TEST_F(FileTransferTest, ResumeIsRefusedOntoAnotherFile) {
  Start();
  const std::vector<uint8_t> bytes = MakeBytes(kBlock * 100, 21);
  WriteFile(Path("a"), bytes);
  std::vector<uint8_t> other = bytes;
  other[10] ^= 1;  // same size, another first block
  WriteFile(Path("b"), other);
  SetFaults(40, -1);
  LocalTransferFileInfo first;
  TransferOptions keep;
  keep.keep_resume = true;
  EXPECT_NE(Store("a", Path("a"), first, keep), 0);
  SetFaults(-1, -1);
  Settle();
  Details d;
  ASSERT_TRUE(ReadDetails("a", &d)) << error_;
  struct Case {
    const char* label;
    const char* local;
    const char* name;
  } cases[] = {
      {"another file of the same size", "b", "a"},
      {"another name", "a", "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LocalTransferFileInfo t;
    t.HeaderFileName.AssignAscii(c.name);
    StoreResumeDetails vault;
    vault.pszFileName = d.details.szFileName;
    vault.u64FileSize = static_cast<uint64_t>(d.details.i64FileSize);
    vault.u64RecordsDone = static_cast<uint64_t>(d.details.i64RecordsDone);
    vault.pKeyBlob = d.details.KeyBlob;
    vault.pInitialVector = d.details.InitialVector;
    vault.iHashAlgorithmId = d.details.iHashAlgId;
    vault.pSavedHashState = d.state.StoredMdCtx;
    vault.uSavedHashStateLength = sizeof d.state.StoredMdCtx;
    vault.pLastVector = d.state.LastIV;
    char error[kQelErrorTextSize] = {};
    EXPECT_EQ(PrepareResumedStore(Path(c.local).c_str(), vault, 0, &t,
                                  GetCommBlockVaultVersion(block_.get()),
                                  static_cast<uint32_t>(block_->iSymAlgorithmId), error),
              1);
    EXPECT_STREQ(error, "QELPE279E Resume failed - Invalid partial data.\n");
    EXPECT_EQ(t.bResume, 0);
  }
  // The vault refuses a resume from a point it does not hold.
  first.bResume = 1;
  first.u64RecordsDone = 15;
  EXPECT_NE(Store("a", Path("a"), first), 0);
  Settle();
  EXPECT_EQ(VersionsOf("a"), 0u);
}

// A retrieve that fails -- a block changed on its way, the transfer cut off -- is refused and
// leaves the old local file as it was and nothing half-written beside it.
TEST_F(FileTransferTest, FailedRetrieveLeavesTheOldFileWhole) {
  Start();
  const std::vector<uint8_t> bytes = MakeBytes(kBlock * 80 + 5, 31);
  WriteFile(Path("src"), bytes);
  LocalTransferFileInfo put;
  ASSERT_EQ(Store("doc", Path("src"), put), 0) << error_;
  const std::vector<uint8_t> old = MakeBytes(777, 32);
  struct Case {
    const char* label;
    int64_t cut;
    int64_t corrupt;
    const char* error;  // what the error text begins with (the vault's, after a cut)
  } cases[] = {
      {"a tampered block", -1, 2, "Receive file failed - File was corrupted during transmission "},
      {"the last block tampered", -1, 80, "Receive file failed - File was corrupted"},
      {"cut off", 33, -1, "QELTS805E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string target = Path("local");
    WriteFile(target, old);
    SetFaults(c.cut, c.corrupt);
    LocalTransferFileInfo get;
    EXPECT_NE(Retrieve("doc", target, get), 0);
    EXPECT_EQ(error_.rfind(c.error, 0), 0u) << error_;
    EXPECT_EQ(ReadFile(target), old);
    SetFaults(-1, -1);
    Settle();
    for (const std::string& entry : FolderEntries(dir_)) {
      EXPECT_EQ(entry.find(".nbtransfer"), std::string::npos) << entry;
    }
  }
}

// A resumable retrieve keeps its partial file and resume record when it is cut off and goes on
// from the record's block; a record that claims more than the partial file holds is refused.
TEST_F(FileTransferTest, ResumableRetrieveContinuesFromItsRecord) {
  Start();
  const std::vector<uint8_t> bytes = MakeBytes(kBlock * 120 + 99, 41);
  WriteFile(Path("src"), bytes);
  LocalTransferFileInfo put;
  ASSERT_EQ(Store("doc", Path("src"), put), 0) << error_;
  const std::string target = Path("local");
  TransferOptions o;
  o.keep_resume = true;
  SetFaults(50, -1);
  LocalTransferFileInfo first;
  EXPECT_NE(Retrieve("doc", target, first, o), 0);
  SetFaults(-1, -1);
  Settle();
  const std::string partial = target + ".part";
  const std::vector<uint8_t> record = ReadFile(partial + kResumeRecordSuffix);
  ASSERT_EQ(record.size(), kResumeRecordSize);
  uint32_t magic = 0;
  std::memcpy(&magic, record.data(), 4);
  EXPECT_EQ(magic, kResumeRecordMagic);

  LocalTransferFileInfo resumed;
  ASSERT_FALSE(ReadResumeRecord(partial.c_str(), &resumed));
  EXPECT_EQ(resumed.u64RecordsDone, 45u);
  ASSERT_EQ(Retrieve("doc", target, resumed, o), 0) << error_;
  EXPECT_EQ(ReadFile(target), bytes);
  EXPECT_TRUE(ReadFile(partial).empty() && ReadFile(partial + kResumeRecordSuffix).empty())
      << "the partial file and its record are gone once the file is in place";

  // A record whose count runs past its partial file is not a resume point.
  WriteFile(partial, std::vector<uint8_t>(kBlock * 3));
  WriteFile(partial + kResumeRecordSuffix, record);  // claims 45 blocks
  LocalTransferFileInfo wrong;
  EXPECT_TRUE(ReadResumeRecord(partial.c_str(), &wrong));
  EXPECT_EQ(wrong.bResume, 0);
}

// Byte ranges at and around block boundaries come back exactly, cut at the end of the file.
TEST_F(FileTransferTest, ByteRangesAtBlockBoundaries) {
  Start();
  const std::vector<uint8_t> bytes = MakeBytes(kBlock * 10 + 100, 51);
  WriteFile(Path("src"), bytes);
  LocalTransferFileInfo put;
  ASSERT_EQ(Store("doc", Path("src"), put), 0) << error_;
  struct Case {
    uint64_t offset;
    uint64_t size;
  } cases[] = {{0, kBlock},       {kBlock, kBlock},      {kBlock - 1, 2},    {2 * kBlock, 1},
               {0, bytes.size()}, {bytes.size() - 1, 1}, {kBlock * 9, 5000}, {kBlock * 3 + 7, 0}};
  for (bool to_memory : {true, false}) {
    for (const Case& c : cases) {
      if (to_memory && c.size == 0) {
        continue;  // a buffer is sized by the length asked for
      }
      SCOPED_TRACE(testing::Message() << c.offset << "+" << c.size << (to_memory ? " memory" : ""));
      TransferFileInfo t;
      t.iKind = to_memory ? kTransferMemory : kTransferLocalFile;
      t.u64RangeOffset = c.offset;
      t.u64RangeLength = c.size;
      if (!to_memory) {
        t.TransferFile.AssignAscii(Path("range").c_str());  // the folder for the copy
      }
      ASSERT_EQ(Call(Text("GetFileBlockServ", "doc",
                          {"171=" + std::to_string(c.offset), "172=" + std::to_string(c.size)}),
                     &ReceiveFileBlockCallback, &t, 149),
                0)
          << error_;
      const size_t end = std::min<size_t>(bytes.size(), c.offset + c.size);
      const std::vector<uint8_t> expected(bytes.begin() + c.offset, bytes.begin() + end);
      std::vector<uint8_t> got;
      if (to_memory) {
        got.assign(t.pMemory, t.pMemory + t.u64MemoryLength);
        delete[] t.pMemory;
      } else {
        got = ReadFile(t.TransferFile.GetUTF8());
        unlink(t.TransferFile.GetUTF8());
      }
      EXPECT_EQ(got, expected);
      EXPECT_EQ(t.u64RangeWritten, expected.size());
    }
  }
}

// The vault refuses a store whose block changed on its way and keeps no version of it; every
// good store of a name is a new version.
TEST_F(FileTransferTest, VaultRefusesATamperedStoreAndKeepsVersions) {
  Start();
  WriteFile(Path("v"), MakeBytes(kBlock * 30, 61));
  SetFaults(-1, 4);
  LocalTransferFileInfo bad;
  EXPECT_NE(Store("v", Path("v"), bad), 0);
  EXPECT_EQ(VersionsOf("v"), 0u);
  SetFaults(-1, -1);
  Settle();
  for (int i = 0; i < 3; ++i) {
    const std::vector<uint8_t> bytes = MakeBytes(kBlock * 3 + i, 70 + i);
    WriteFile(Path("v"), bytes);
    LocalTransferFileInfo put;
    ASSERT_EQ(Store("v", Path("v"), put), 0) << error_;
    EXPECT_EQ(VersionsOf("v"), static_cast<uint32_t>(i + 1));
    LocalTransferFileInfo get;
    ASSERT_EQ(Retrieve("v", Path("v.back"), get), 0) << error_;
    EXPECT_EQ(ReadFile(Path("v.back")), bytes) << "the newest version comes back";
  }
}

// A retrieve that keeps the file encrypted leaves its ciphertext (cut at the file's length), the
// padding of its last block, its key field and first chaining value; a store of that copy sends
// it on as it is under the session's algorithm (the vault then holds the source's key), and
// under another algorithm decrypts it with its key and encrypts it again under a new one.
TEST_F(FileTransferTest, AnEncryptedCopyGoesOnAsItIsOrUnderANewKey) {
  Start();
  const std::vector<uint8_t> bytes = MakeBytes(kBlock * 9 + 5, 3);
  WriteFile(Path("src"), bytes);
  LocalTransferFileInfo put;
  ASSERT_EQ(Store("src", Path("src"), put), 0) << error_;
  LocalTransferFileInfo kept;
  kept.bPreEncrypted = 1;
  ASSERT_EQ(Retrieve("src", Path("src.enc"), kept), 0) << error_;
  const std::vector<uint8_t> cipher = ReadFile(Path("src.enc"));
  EXPECT_EQ(cipher.size(), bytes.size());
  EXPECT_NE(cipher, bytes);
  EXPECT_EQ(kept.uTailLength, kBlock - 5);
  const auto key_field_of = [&](const std::string& name) {
    uint32_t version = 0;
    StoredFileMeta meta;
    EXPECT_TRUE(vault_->files().Latest({"Safe", "Root", name}, &version, &meta));
    return std::vector<uint8_t>(meta.key_field, meta.key_field + sizeof meta.key_field);
  };
  const int32_t session_alg = block_->iSymAlgorithmId;
  const int32_t other_alg = session_alg == TSCRYPTO_SYM_AES256 ? TSCRYPTO_SYM_AES128
                                                               : TSCRYPTO_SYM_AES256;
  for (const int32_t alg : {session_alg, other_alg}) {
    SCOPED_TRACE(testing::Message() << "algorithm " << alg);
    const std::string name = "copy" + std::to_string(alg);
    LocalTransferFileInfo again;
    again.bPreEncrypted = 1;
    again.u64LocalFileSize = bytes.size();
    std::memcpy(again.TailBlock, kept.TailBlock, kept.uTailLength);
    again.uTailLength = kept.uTailLength;
    std::memcpy(again.InitialVector, kept.InitialVector, sizeof again.InitialVector);
    std::memcpy(again.KeyBlob, kept.KeyBlob, sizeof again.KeyBlob);
    block_->iSymAlgorithmId = alg;
    const int rc = Store(name, Path("src.enc"), again);
    block_->iSymAlgorithmId = session_alg;
    ASSERT_EQ(rc, 0) << error_;
    EXPECT_EQ(key_field_of(name) == key_field_of("src"), alg == session_alg);
    LocalTransferFileInfo get;
    ASSERT_EQ(Retrieve(name, Path(name + ".back"), get), 0) << error_;
    EXPECT_EQ(ReadFile(Path(name + ".back")), bytes);
  }
}

// A vault that encrypts only the first four blocks of a file (header flag 0x10) sends the later
// blocks as they are: they are taken so, not decrypted into other bytes (the digest and the
// signature cover the blocks as they came, so only the content tells). The vault holds them in
// the clear, as it says. Kept encrypted, or read by byte range, such a file is refused: its
// copy elsewhere would be taken for encrypted throughout, and a range does not say which of its
// blocks are which.
TEST_F(FileTransferTest, AFileEncryptedInItsFirstBlocksOnlyIsTakenAsItCame) {
  VaultEmulatorOptions options;
  options.faults.first_blocks_only = true;
  Start(options);
  const std::vector<uint8_t> bytes = MakeBytes(kBlock * 40 + 123, 41);
  WriteFile(Path("doc"), bytes);
  const struct {
    const char* name;
    bool virus_free;  // no flag 0x04: whole 508-byte records
    bool compressed;
    bool to_memory;
  } kCases[] = {
      {"a file", false, false, false},
      {"508-byte records", true, false, false},
      {"compressed", false, true, false},
      {"into memory", false, false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LocalTransferFileInfo put;
    put.bVirusFree = c.virus_free ? 1 : 0;
    TransferOptions o;
    o.compressed = c.compressed;
    ASSERT_EQ(Store("doc", Path("doc"), put, o), 0) << error_;
    uint32_t version = 0;
    StoredFileMeta meta;
    ASSERT_TRUE(vault_->files().Latest({"Safe", "Root", "doc"}, &version, &meta));
    EXPECT_NE(meta.flags & kFileFlagFirstBlocksOnly, 0u);
    if (!c.compressed) {
      const std::vector<uint8_t> held = ReadFile(vault_->files().DataPath({"Safe", "Root", "doc"},
                                                                          version));
      ASSERT_GE(held.size(), bytes.size());
      EXPECT_NE(std::vector<uint8_t>(held.begin(), held.begin() + 4 * kBlock),
                std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4 * kBlock));
      EXPECT_EQ(std::vector<uint8_t>(held.begin() + 4 * kBlock, held.begin() + bytes.size()),
                std::vector<uint8_t>(bytes.begin() + 4 * kBlock, bytes.end()));
    }
    LocalTransferFileInfo get;
    if (c.to_memory) {
      get.iKind = kTransferMemory;
      ASSERT_EQ(Call(Text("GetFile", "doc", {"152=0"}), &ReceiveFileCallback, &get, 20), 0)
          << error_;
      EXPECT_EQ(std::vector<uint8_t>(get.pMemory, get.pMemory + get.u64MemoryLength), bytes);
      OPENSSL_cleanse(get.pMemory, get.u64MemoryLength);
      delete[] get.pMemory;
      get.pMemory = nullptr;
    } else {
      ASSERT_EQ(Retrieve("doc", Path("doc.back"), get), 0) << error_;
      EXPECT_EQ(ReadFile(Path("doc.back")), bytes);
    }
    EXPECT_NE(get.uHeaderFlags & kFileFlagFirstBlocksOnly, 0u);
  }
  LocalTransferFileInfo kept;
  kept.bPreEncrypted = 1;
  EXPECT_NE(Retrieve("doc", Path("doc.enc"), kept), 0);
  EXPECT_NE(error_.find(QelMessageText(QelMsg::FirstBlocksOnlyKeptEncrypted)), std::string::npos)
      << error_;
  EXPECT_FALSE(std::filesystem::exists(Path("doc.enc")));
  Settle();
  TransferFileInfo range;
  range.iKind = kTransferMemory;
  range.u64RangeOffset = 5 * kBlock;
  range.u64RangeLength = 100;
  EXPECT_NE(Call(Text("GetFileBlockServ", "doc", {"171=" + std::to_string(5 * kBlock), "172=100"}),
                 &ReceiveFileBlockCallback, &range, 149),
            0);
  EXPECT_NE(error_.find(QelMessageText(QelMsg::FirstBlocksOnlyRange)), std::string::npos)
      << error_;
  EXPECT_EQ(range.pMemory, nullptr);
}

// Memory sources and targets, and the file key wrapped with a safe key or taken from the
// session: each comes back as it went.
TEST_F(FileTransferTest, MemoryAndKeyModes) {
  Start();
  std::vector<uint8_t> safe_key(kTransferKeyBlobSize);
  {
    const std::vector<uint8_t> raw = MakeBytes(32, 81);
    tscrypto_symkey* key = nullptr;
    ASSERT_EQ(tscrypto_symkey_create(TSCRYPTO_SYM_AES256, 32, raw.data(), &key), 0);
    ASSERT_EQ(tscrypto_symkey_export(key, safe_key.size(), safe_key.data()), 0);
    tscrypto_symkey_free(&key);
  }
  const int modes[] = {kTransferKeyExported, kTransferKeyWrapped, kTransferKeySession};
  int n = 0;
  // One run of records, and three runs (15 records a run), whose chaining goes on from run to
  // run.
  for (const size_t size : {kBlock * 4 + 33, kBlock * 40 + 7}) {
    for (int mode : modes) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << size << " bytes");
      const std::string name = "mem" + std::to_string(n++);
      std::vector<uint8_t> bytes = MakeBytes(size, 90 + n);
      LocalTransferFileInfo put;
      put.iKind = kTransferMemory;
      put.pMemory = bytes.data();
      put.u64MemoryLength = bytes.size();
      put.HeaderFileName.AssignAscii(name.c_str());
      put.iKeyMode = mode;
      std::memcpy(put.WrappingKeyBlob, safe_key.data(), safe_key.size());
      ASSERT_EQ(Call(Text("PutFile", name), &SendFileCallback, &put, 21), 0) << error_;
      LocalTransferFileInfo get;
      get.iKind = kTransferMemory;
      get.iKeyMode = mode;
      std::memcpy(get.WrappingKeyBlob, safe_key.data(), safe_key.size());
      ASSERT_EQ(Call(Text("GetFile", name, {"152=0"}), &ReceiveFileCallback, &get, 20), 0)
          << error_;
      ASSERT_NE(get.pMemory, nullptr);
      EXPECT_EQ(std::vector<uint8_t>(get.pMemory, get.pMemory + get.u64MemoryLength), bytes);
      OPENSSL_cleanse(get.pMemory, get.u64MemoryLength);
      delete[] get.pMemory;
      if (mode == kTransferKeyWrapped) {
        // Without the safe key the file does not open.
        LocalTransferFileInfo no_key;
        no_key.iKind = kTransferMemory;
        no_key.iKeyMode = mode;
        EXPECT_NE(Call(Text("GetFile", name, {"152=0"}), &ReceiveFileCallback, &no_key, 20), 0);
        EXPECT_EQ(no_key.pMemory, nullptr);
        Settle();
      }
    }
  }
}

// A "VirusFree" store from memory digests the plain blocks (the last padded with zeros), one from
// a file the records, as any other store; the vault keeps either and the file comes back whole.
TEST_F(FileTransferTest, AVirusFreeStoreFromMemoryDigestsItsPlainBlocks) {
  Start();
  for (const bool from_memory : {true, false}) {
    SCOPED_TRACE(from_memory ? "from memory" : "from a file");
    const std::string name = from_memory ? "clean.mem" : "clean.file";
    std::vector<uint8_t> bytes = MakeBytes(kBlock * 20 + 77, from_memory ? 61 : 62);
    FileTrailerRecord trailer;
    LocalTransferFileInfo put;
    put.bVirusFree = 1;
    put.pTrailer = &trailer;
    if (from_memory) {
      put.iKind = kTransferMemory;
      put.pMemory = bytes.data();
      put.u64MemoryLength = bytes.size();
      put.HeaderFileName.AssignAscii(name.c_str());
      ASSERT_EQ(Call(Text("PutFile", name), &SendFileCallback, &put, 21), 0) << error_;
    } else {
      WriteFile(Path(name), bytes);
      ASSERT_EQ(Store(name, Path(name), put), 0) << error_;
    }
    std::vector<uint8_t> padded = bytes;
    padded.resize((bytes.size() + kBlock - 1) / kBlock * kBlock, 0);
    uint8_t plain_digest[kTransferDigestSize] = {};
    size_t len = 0;
    TransferDigest digest;
    ASSERT_EQ(digest.Init(static_cast<uint32_t>(GetFileTransferVariant(block_.get()))), 0);
    ASSERT_EQ(digest.AddBytes(padded.data(), padded.size()), 0);
    ASSERT_EQ(digest.Final(plain_digest, &len), 0);
    EXPECT_EQ(std::memcmp(trailer.Trailer.FileDigest, plain_digest, sizeof plain_digest) == 0,
              from_memory);
    LocalTransferFileInfo get;
    get.iKind = kTransferMemory;
    ASSERT_EQ(Call(Text("GetFile", name, {"152=0"}), &ReceiveFileCallback, &get, 20), 0) << error_;
    EXPECT_EQ(std::vector<uint8_t>(get.pMemory, get.pMemory + get.u64MemoryLength), bytes);
    OPENSSL_cleanse(get.pMemory, get.u64MemoryLength);
    delete[] get.pMemory;
  }
}

// A vault that sends a header whose sizes or offsets do not add up gets no byte written: the
// client refuses the header before it reads any data.
TEST_F(FileTransferTest, HeadersThatDoNotAddUpAreRefused) {
  struct Case {
    const char* label;
    int64_t data_length;
    int32_t leading;
  } cases[] = {
      {"a data length of no whole records", 481, 0},
      {"leading bytes past the first block", 960, 480},
      {"negative leading bytes", 480, -1},
      {"a negative data length", -480, 0},
      {"leading bytes without data", 0, 5},
  };
  static const Case* current = nullptr;
  Start({}, [](ServiceRegistry& services) {
    services.Add(
        "GetFileBlockServ",
        [](const ServiceCall& call, ServiceResult& result) {
          ISymmetricSeal* seal = call.session->seal();
          const BINVERSIONINFO version = call.version;
          const Case c = *current;
          result.data_phase = [seal, version, c](EmuStream& data) {
            WireFileBlockHeader h{};
            h.i64DataLength = c.data_length;
            h.iLeadingBytes = c.leading;
            h.iFlags = 0x04;
            const WireMessageDescriptor* d = nullptr;
            size_t read = 0, wire_len = 0, written = 0;
            if (FindWireMessageDescriptor(kWireTypeFileBlockHeader, &version, &d) != 0 ||
                GetWireMessagePackSizes(d, WireAsBytes(h), 0, &read, &wire_len) != 0) {
              return false;
            }
            std::vector<uint8_t> wire(wire_len), sealed;
            return PackWireMessage(d, WireAsBytes(h), 0, wire, &read, &written) == 0 &&
                   seal->Seal(wire, sealed) == 0 && data.WriteAll(sealed) &&
                   data.WriteAll(std::vector<uint8_t>(3 * kBlock, 0x11));
          };
        },
        true);
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    current = &c;
    TransferFileInfo t;
    t.iKind = kTransferMemory;
    t.u64RangeLength = 100;
    EXPECT_NE(Call(Text("GetFileBlockServ", "doc", {"171=0", "172=100"}), &ReceiveFileBlockCallback,
                   &t, 149),
              0);
    EXPECT_EQ(t.pMemory, nullptr);
    EXPECT_EQ(t.u64RangeWritten, 0u);
    Settle();
  }
}

// ---- through the vault's web front end (HTTP tunnelling) ----

using Exchange = HttpTunnelFrontEnd::Exchange;
constexpr int64_t kAny = -1;  // any length but the front end's empty answer

// One request of a call and what answered it: its body length and the answer's (kAny: the
// vault's message, whatever its sealed length; kEmpty: the front end's 4 bytes where the vault
// has nothing to say).
struct Beat {
  int64_t sent;
  int64_t answered;
};
constexpr int64_t kEmpty = sizeof HttpTunnelFrontEnd::kEmptyAnswer;

// The transfers of a client behind a firewall: every write is a POST to the vault's web front
// end and every read the answer to one; the front end answers each request once, sends nothing
// unasked, and keeps what it saw for the test. With the parameter true the client reaches the
// front end through squid as its HTTP proxy, which passes each POST on a server connection of
// its choosing.
class TunnelledFileTransferTest : public FileTransferTest,
                                  public ::testing::WithParamInterface<bool> {
 protected:
  void StartTunnelled(VaultEmulatorOptions options = {}) {
    Start(std::move(options));
    web_ = std::make_unique<HttpTunnelFrontEnd>(HttpTunnelOptions{.vault_port = vault_->port()});
    std::string why;
    ASSERT_TRUE(web_->Start(&why)) << why;
    web_->Record(true);
    block_->usVaultPort = web_->port();
    block_->bHttpTunnel = 1;
    if (GetParam()) {
      const std::string folder = dir_ + "/squid";
      std::filesystem::create_directories(folder);
      squid_ = std::make_unique<Squid>();
      if (!squid_->Start(folder, web_->port(), &why, Squid::Pass::kForward)) {
        NB_PEER_UNAVAILABLE("squid", testpeer::Installed(Squid::kProgram), why);
      }
      PROXYSETTINGS& proxy = block_->ProxySettings;
      proxy.bUseProxy = 1;
      proxy.ucProxyType = kProxyTypeHttp;
      std::strcpy(proxy.szProxyAddress, "127.0.0.1");
      proxy.usProxyPort = squid_->port();
    }
    ASSERT_EQ(block_->ResolveAddresses(), 0);
  }
  void TearDown() override {
    block_.reset();
    squid_.reset();
    web_.reset();
    FileTransferTest::TearDown();
  }
  // After a failed transfer: the block's sockets closed. squid keeps its idle connections to
  // the front end, and so the vault connections behind them: only without it does the vault let
  // go.
  void Settle() {
    if (!GetParam()) {
      FileTransferTest::Settle();
      return;
    }
    Xtcpcls(block_.get());
    ASSERT_EQ(block_->ResolveAddresses(), 0);
  }

  // The requests since the last call: the control socket's first, then the data socket's (by
  // the proxy form's letter, else by TCP connection).
  std::vector<std::vector<Exchange>> Connections() {
    std::vector<std::vector<Exchange>> out;
    std::map<std::string, size_t> index;
    EXPECT_TRUE(web_->WaitAllAnswered(5000));
    for (Exchange& e : web_->TakeRecorded()) {
      const std::string socket =
          e.identity.empty() ? std::to_string(e.connection) : e.identity.substr(0, 1);
      const auto [it, added] = index.emplace(socket, out.size());
      if (added) {
        out.emplace_back();
      }
      out[it->second].push_back(std::move(e));
    }
    return out;
  }

  // |got| answered one by one as |want| says; every request is answered.
  static void ExpectBeats(const std::vector<Exchange>& got, const std::vector<Beat>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "request " << i);
      EXPECT_TRUE(got[i].answered);
      const std::string line = got[i].identity.empty()
                                   ? "POST /default.asp HTTP/1.1\r\n"
                                   : "POST /proxy.html?ui=" + got[i].identity + "XXX";
      EXPECT_EQ(got[i].header.rfind(line, 0), 0u) << got[i].header;
      if (want[i].sent != kAny) {
        EXPECT_EQ(static_cast<int64_t>(got[i].content_length), want[i].sent);
      }
      if (want[i].answered == kAny) {
        EXPECT_GT(got[i].answer_length, static_cast<uint64_t>(kEmpty));
      } else {
        EXPECT_EQ(static_cast<int64_t>(got[i].answer_length), want[i].answered);
      }
    }
  }

  // The control connection's rhythm of a call with a data connection: the frame answered by the
  // header that opens the data connection, and "comm" by the rest of the reply.
  static void ExpectControlBeats(const std::vector<Exchange>& control) {
    ASSERT_EQ(control.size(), 2u);
    ExpectBeats(control, {{kAny, kAny}, {4, kAny}});
    EXPECT_FALSE(control[0].marker);
    EXPECT_EQ(control[1].body, "comm");
  }

  std::unique_ptr<HttpTunnelFrontEnd> web_;
  std::unique_ptr<Squid> squid_;
};

INSTANTIATE_TEST_SUITE_P(DirectAndThroughSquid, TunnelledFileTransferTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "ThroughSquid" : "Direct";
                         });

// A store and a retrieve of 300,000 bytes (625 blocks: 41 runs of 15 and one of 10): the store
// announces each run with one empty POST that carries it, the vault's acknowledgement answers
// it, and the 4-byte answers come where the vault says nothing; the retrieve's "recv" asks for
// the first run and each acknowledgement for the next. The bytes match.
TEST_P(TunnelledFileTransferTest, EachRequestHasOneAnswerInTheStoreAndTheRetrieve) {
  StartTunnelled();
  const std::vector<uint8_t> bytes = MakeBytes(300000, 71);
  WriteFile(Path("src"), bytes);
  LocalTransferFileInfo put;
  ASSERT_EQ(Store("doc", Path("src"), put), 0) << error_;
  const int64_t run = 15 * kBlock;
  const int64_t vector = 16;  // the cipher's chaining value, once before the first block
  {
    const std::vector<std::vector<Exchange>> store = Connections();
    ASSERT_EQ(store.size(), 2u);
    ExpectControlBeats(store[0]);
    std::vector<Beat> data = {{4, kEmpty}, {kAny, kEmpty}, {vector + run, 20}};
    for (int i = 1; i < 41; ++i) {
      data.push_back({run, 20});
    }
    data.push_back({10 * kBlock, kEmpty});
    data.push_back({kAny, kAny});  // the trailer, answered by the key confirmation
    ExpectBeats(store[1], data);
    for (size_t i = 2; i < 44; ++i) {
      EXPECT_TRUE(store[1][i].body.empty()) << "the run goes after its announcing header";
    }
  }

  LocalTransferFileInfo get;
  ASSERT_EQ(Retrieve("doc", Path("back"), get), 0) << error_;
  EXPECT_EQ(ReadFile(Path("back")), bytes);
  const std::vector<std::vector<Exchange>> retrieve = Connections();
  ASSERT_EQ(retrieve.size(), 2u);
  ExpectControlBeats(retrieve[0]);
  std::vector<Beat> data = {{4, kAny}, {4, vector + run}};
  for (int i = 1; i < 41; ++i) {
    data.push_back({20, run});
  }
  data.push_back({20, kAny});  // the last run and the trailer
  data.push_back({kAny, kEmpty});  // the key material sent back
  ExpectBeats(retrieve[1], data);
  EXPECT_EQ(retrieve[1][1].body, "recv");
  EXPECT_EQ(retrieve[1][2].body, std::string(20, '\xAB'));
  EXPECT_EQ(web_->Unanswered(), 0u);
  // Beside "comm" (the end of the call) at most four runs wait for their acknowledgements (the
  // store sends its runs one after the other, four ahead at most), and one more request: it may
  // come once the answer before it has come, which the front end may end only a moment later
  // (when the vault waits).
  EXPECT_LE(web_->MostUnanswered(), 6u);
}

// Through an HTTP proxy a store sends one run ahead of the one being answered, not four: a proxy
// passes the requests of a connection on one at a time, and what waits in its input costs it.
// The front end stands as the proxy itself here, so that it sees every request as the client
// sends it (squid would show it one at a time).
TEST_P(TunnelledFileTransferTest, ThroughAnHttpProxyTwoRunsAtMostWaitForTheirAnswers) {
  if (GetParam()) {
    GTEST_SKIP() << "the front end itself is the proxy";
  }
  StartTunnelled();
  PROXYSETTINGS& proxy = block_->ProxySettings;
  proxy.bUseProxy = 1;
  proxy.ucProxyType = kProxyTypeHttp;
  std::strcpy(proxy.szProxyAddress, "127.0.0.1");
  proxy.usProxyPort = web_->port();
  ASSERT_EQ(block_->ResolveAddresses(), 0);
  const std::vector<uint8_t> bytes = MakeBytes(2000000, 73);  // 278 runs of 15 blocks
  WriteFile(Path("src"), bytes);
  LocalTransferFileInfo put;
  ASSERT_EQ(Store("doc", Path("src"), put), 0) << error_;
  const std::vector<std::vector<Exchange>> store = Connections();
  ASSERT_EQ(store.size(), 2u);
  EXPECT_EQ(store[1][2].header.rfind("POST http://127.0.0.1:", 0), 0u) << store[1][2].header;
  // Two runs, "comm" and the one request that may come before the front end ends the answer
  // before it.
  EXPECT_LE(web_->MostUnanswered(), 4u);
  LocalTransferFileInfo get;
  ASSERT_EQ(Retrieve("doc", Path("back"), get), 0) << error_;
  EXPECT_EQ(ReadFile(Path("back")), bytes);
}

// Files that end at, before and after an acknowledgement point, and an empty one: after a last
// acknowledgement, and after no data at all, nothing more is read; a last run that ends between
// two points has the vault's 4-byte answer. Plain and compressed (the offset table's chunks are
// answered by their acknowledgements).
TEST_P(TunnelledFileTransferTest, StoresEndingAtAndBetweenAcknowledgements) {
  StartTunnelled();
  RoundTripSizes({0, 1, 15 * kBlock, 15 * kBlock + 1, 30 * kBlock}, [this] {
    for (const std::vector<Exchange>& connection : Connections()) {
      for (const Exchange& e : connection) {
        EXPECT_TRUE(e.answered) << e.header;
      }
    }
  });
}

// A byte range asks for its blocks with "recv" too, and reads the vault's 4-byte answer to the
// key material at the end; a range of nothing gets the trailer straight away.
TEST_P(TunnelledFileTransferTest, AByteRangeAsksForItsBlocks) {
  StartTunnelled();
  const std::vector<uint8_t> bytes = MakeBytes(kBlock * 40 + 9, 72);
  WriteFile(Path("src"), bytes);
  LocalTransferFileInfo put;
  ASSERT_EQ(Store("doc", Path("src"), put), 0) << error_;
  web_->TakeRecorded();
  struct Case {
    uint64_t offset;
    uint64_t size;
    int64_t first_answer;  // the answer to "recv"
  } cases[] = {{kBlock * 3 + 7, kBlock * 20, 16 + 15 * kBlock}, {kBlock * 39, 5000, kAny},
               {kBlock * 3, 0, kAny}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << "+" << c.size);
    TransferFileInfo t;
    t.iKind = kTransferLocalFile;
    t.u64RangeOffset = c.offset;
    t.u64RangeLength = c.size;
    t.TransferFile.AssignAscii(Path("range").c_str());
    ASSERT_EQ(Call(Text("GetFileBlockServ", "doc",
                        {"171=" + std::to_string(c.offset), "172=" + std::to_string(c.size)}),
                   &ReceiveFileBlockCallback, &t, 149),
              0)
        << error_;
    const size_t end = std::min<size_t>(bytes.size(), c.offset + c.size);
    EXPECT_EQ(ReadFile(t.TransferFile.GetUTF8()),
              std::vector<uint8_t>(bytes.begin() + c.offset, bytes.begin() + end));
    unlink(t.TransferFile.GetUTF8());
    const std::vector<std::vector<Exchange>> seen = Connections();
    ASSERT_EQ(seen.size(), 2u);
    ExpectControlBeats(seen[0]);
    ASSERT_GE(seen[1].size(), 3u);
    EXPECT_EQ(seen[1][1].body, "recv");
    std::vector<Beat> data = {{4, kAny}, {4, c.first_answer}};
    for (size_t i = 2; i + 1 < seen[1].size(); ++i) {
      data.push_back({20, kAny});
    }
    data.push_back({kAny, kEmpty});
    ExpectBeats(seen[1], data);
  }
}

// The vault still working before it opens the data connection: each still-working header is
// answered by "stts", which asks for the next, and the store goes on.
TEST_P(TunnelledFileTransferTest, StillWorkingHeadersAreAnsweredWithStts) {
  StartTunnelled();
  FaultSwitches f;
  f.stall_replies = 2;
  f.stall_interval_ms = 1;
  vault_->SetFaults(f);
  const std::vector<uint8_t> bytes = MakeBytes(kBlock * 3, 73);
  WriteFile(Path("src"), bytes);
  LocalTransferFileInfo put;
  ASSERT_EQ(Store("doc", Path("src"), put), 0) << error_;
  vault_->SetFaults(FaultSwitches{});
  const std::vector<std::vector<Exchange>> seen = Connections();
  ASSERT_EQ(seen.size(), 2u);
  ExpectBeats(seen[0], {{kAny, kAny}, {4, kAny}, {4, kAny}, {4, kAny}});
  EXPECT_EQ(seen[0][1].body, "stts");
  EXPECT_EQ(seen[0][2].body, "stts");
  EXPECT_EQ(seen[0][3].body, "comm");
  // All still-working headers have one length, the header that opens the data connection too.
  EXPECT_EQ(seen[0][0].answer_length, seen[0][1].answer_length);
  LocalTransferFileInfo get;
  ASSERT_EQ(Retrieve("doc", Path("back"), get), 0) << error_;
  EXPECT_EQ(ReadFile(Path("back")), bytes);
}

// A store and a retrieve cut off in the middle through the tunnel go on from where the vault
// acknowledged (the store from the transfer record, the retrieve from its resume record).
TEST_P(TunnelledFileTransferTest, CutTransfersResume) {
  StartTunnelled();
  const std::vector<uint8_t> bytes = MakeBytes(kBlock * 200 + 17, 74);
  WriteFile(Path("src"), bytes);
  TransferOptions o;
  o.keep_resume = true;
  SetFaults(100, -1);
  LocalTransferFileInfo put;
  EXPECT_NE(Store("doc", Path("src"), put, o), 0);
  // Acknowledged every 15 blocks: the cut after 100 leaves 90 acknowledged, or 75 where the
  // reset of the cut connection took the last acknowledgement with it before it was read.
  ASSERT_TRUE(put.u64RecordsDone == 90u || put.u64RecordsDone == 75u) << put.u64RecordsDone;
  SetFaults(-1, -1);
  Settle();
  put.bResume = 1;
  if (put.u64RecordsDone == 75u) {
    // The vault keeps the store where it acknowledged it last, 90, which the client cannot go
    // on from: the resume is refused, nothing of it stored, and a new store serves.
    EXPECT_NE(Store("doc", Path("src"), put), 0);
    EXPECT_NE(error_.find("QELTS862E"), std::string::npos) << error_;
    EXPECT_EQ(VersionsOf("doc"), 0u);
    Settle();
    LocalTransferFileInfo anew;
    ASSERT_EQ(Store("doc", Path("src"), anew), 0) << error_;
  } else {
    ASSERT_EQ(Store("doc", Path("src"), put), 0) << error_;
  }
  EXPECT_EQ(VersionsOf("doc"), 1u);

  const std::string target = Path("local");
  SetFaults(50, -1);
  LocalTransferFileInfo first;
  EXPECT_NE(Retrieve("doc", target, first, o), 0);
  SetFaults(-1, -1);
  Settle();
  LocalTransferFileInfo resumed;
  ASSERT_FALSE(ReadResumeRecord((target + ".part").c_str(), &resumed));
  EXPECT_EQ(resumed.u64RecordsDone, 45u);
  web_->TakeRecorded();
  ASSERT_EQ(Retrieve("doc", target, resumed, o), 0) << error_;
  EXPECT_EQ(ReadFile(target), bytes);
  // The resumed retrieve asks for the blocks after the resume point: 155 blocks, 10 full runs.
  const std::vector<std::vector<Exchange>> seen = Connections();
  ASSERT_EQ(seen.size(), 2u);
  ASSERT_GE(seen[1].size(), 2u);
  EXPECT_EQ(seen[1][1].body, "recv");
  EXPECT_EQ(seen[1].size(), 2u + 10u + 1u);
  EXPECT_EQ(web_->Unanswered(), 0u);
}

}  // namespace
