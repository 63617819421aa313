// The transactions on a vault file through a handle, and the resumed store, through the client
// session, its bridge and the session transactions manager against an emulator: byte ranges
// read from an open file across its 480-byte blocks; a close that fails keeps the handle; a
// handle number ends with its session; a seek handle handed back is taken only at the length of
// a write state; an empty file is created, open or not; blocks written through a handle are
// the file's next version, from a position into it or at its end, and a close whose final write
// failed keeps the handle; blocks written into a text-only safe are checked as text first; a
// store cut half-way is resumed from the vault's
// transfer details, and never onto another file of the same size; a retrieve cut half-way is
// resumed from its partial file; a retrieve that locked its file and then failed unlocks it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "client/CNBCBridgeLocalSession.h"
#include "client/CNBCSession.h"
#include "emulator/process/CatalogueSeed.h"
#include "emulator/services/CatalogueService.h"
#include "emulator/services/FileHandleService.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/transactions/CNBSSessionTransactionsMgr.h"
#include "nimbraserver/transactions/NBSTransactionRecords.h"
#include "qelglbl/transfer/FileTransferRecord.h"
#include "tests/harness/HarnessSessions.h"
#include "tests/harness/SessionHarness.h"

namespace {

constexpr size_t kBlock = 480;

// The two names of a TCP connection's end.
struct Endpoints {
  sockaddr_storage local{};
  sockaddr_storage peer{};
  socklen_t local_len = sizeof local;
  socklen_t peer_len = sizeof peer;
};

bool EndpointsOf(int fd, Endpoints* out) {
  *out = Endpoints{};
  return fd >= 0 &&
         getsockname(fd, reinterpret_cast<sockaddr*>(&out->local), &out->local_len) == 0 &&
         getpeername(fd, reinterpret_cast<sockaddr*>(&out->peer), &out->peer_len) == 0;
}

bool SameName(const sockaddr_storage& a, socklen_t a_len, const sockaddr_storage& b,
              socklen_t b_len) {
  return a_len == b_len && std::memcmp(&a, &b, a_len) == 0;
}

// The socket of this process at the other end of the connection that |ends| names (from the
// other side); -1 when this process holds none.
int InProcessSocketAt(const Endpoints& ends) {
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) {
    return -1;
  }
  int found = -1;
  while (const dirent* entry = readdir(folder)) {
    const int fd = std::atoi(entry->d_name);
    Endpoints other;
    if (entry->d_name[0] != '.' && EndpointsOf(fd, &other) &&
        SameName(other.local, other.local_len, ends.peer, ends.peer_len) &&
        SameName(other.peer, other.peer_len, ends.local, ends.local_len)) {
      found = fd;
      break;
    }
  }
  closedir(folder);
  return found;
}

class FileHandlesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(harness_.StartAgent(), 1) << SessionHarness::LastError();
    vault_ = &harness_.AddVault("Main");
    ASSERT_NE(vault_->port(), 0);
    std::string why;
    ASSERT_TRUE(LoadCatalogueSeed(*vault_,
                                  std::string("user alice safes-admin password=") +
                                      kAlicePassword +
                                      "\nsafe Payroll description=Salaries\nowner Payroll alice "
                                      "permissions=all\nsafe Zipped options=4\nowner Zipped "
                                      "alice permissions=all\n",
                                  &why))
        << why;
    ASSERT_NE(mkdtemp(folder_), nullptr);
    session_ = NewSession();
  }
  void TearDown() override { std::system(("rm -rf '" + std::string(folder_) + "'").c_str()); }

  std::unique_ptr<CNBCSession> NewSession() {
    SessionHarness::Session created = harness_.CreateSession("Main", "alice");
    EXPECT_EQ(created.rc, 0) << SessionHarness::LastError();
    token_ = created.token;
    auto session = std::make_unique<CNBCSession>(token_);
    EXPECT_EQ(LogOnAndOpen(*session, kAlicePassword, {"Payroll", "Zipped"}), 0)
        << LastErrorText();
    return session;
  }

  std::string Local(const std::string& name) const { return std::string(folder_) + "/" + name; }

  void WriteLocal(const std::string& name, const std::string& content) {
    FILE* f = std::fopen(Local(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }

  std::string ReadLocal(const std::string& name) const {
    std::string text;
    FILE* f = std::fopen(Local(name).c_str(), "rb");
    if (f == nullptr) {
      return text;
    }
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
      text.append(buffer, n);
    }
    std::fclose(f);
    return text;
  }

  int Store(const std::string& local, const std::string& name, int resume_mode) {
    SNBGFileStoreParms store;
    store.SafeName = Stringic(safe_.c_str());
    store.Folder = CNBGVaultFileName("Root");
    store.FileName = CNBGVaultFileName(name.c_str());
    store.LocalFile = CNBGWinFSFileName(Local(local).c_str());
    store.ResumeParms.ResumeMode = resume_mode;
    SNBGFileHandleResult stored;
    return session_->FileStore(store, stored);
  }

  std::string Fetch(const std::string& name, bool lock = false, int* rc = nullptr) {
    SNBGFileFetchParms fetch;
    fetch.LockOnFetch = lock ? 1 : 0;
    fetch.SafeName = Stringic(safe_.c_str());
    fetch.Folder = CNBGVaultFileName("Root");
    fetch.FileName = CNBGVaultFileName(name.c_str());
    fetch.LocalFolder = CNBGWinFSFileName(folder_);
    fetch.LocalFile = CNBGWinFSFileName((name + ".back").c_str());
    SNBGFileFetchResult fetched;
    const int fetched_rc = session_->FileFetch(fetch, fetched);
    if (rc != nullptr) {
      *rc = fetched_rc;
    } else {
      EXPECT_EQ(fetched_rc, 0) << LastErrorText();
    }
    std::string back;
    if (FILE* f = std::fopen(Local(name + ".back").c_str(), "rb")) {
      char buf[65536];
      size_t n = 0;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        back.append(buf, n);
      }
      std::fclose(f);
    }
    return back;
  }

  int32_t Open(const std::string& name, int32_t mode, int* rc) {
    SNBGFileOpenParms open;
    open.SafeName = Stringic(safe_.c_str());
    open.Folder = CNBGVaultFileName("Root");
    open.FileName = CNBGVaultFileName(name.c_str());
    open.OpenObjectOptions = mode;
    SNBGFileHandleResult opened;
    *rc = session_->FileOpen(open, opened);
    return opened.FileHandle;
  }

  int Close(int32_t handle, bool flush = false) {
    SNBGFileCloseParms close;
    close.FileHandle = handle;
    close.FlushBeforeClose = flush;
    SNBGFile file;
    return session_->FileClose(close, file);
  }

  // A range of the file open as |handle| into memory, with the direct-read mode |direct| (0 on
  // the data connection, 1 in the reply, 2 chosen by size); |*out| the bytes it brought.
  int ReadBlock(int32_t handle, int64_t offset, int32_t size, int32_t direct, std::string* out) {
    SNBGFileReadBlockParms read;
    read.FileHandle = handle;
    read.DataBlockOffset = offset;
    read.DataBlockSize = size;
    read.UseDirectRead = direct;
    SNBGReadBlockResult block;
    const int rc = session_->FileReadBlock(read, block);
    out->clear();
    if (block.ReadBlock.OutBlock.GetLength() > 0) {
      out->assign(reinterpret_cast<const char*>(block.ReadBlock.OutBlock.GetData()),
                  block.ReadBlock.OutBlock.GetLength());
    }
    if (rc == 0) {
      EXPECT_EQ(static_cast<size_t>(block.ReadBlock.DataLength), out->size());
      EXPECT_EQ(block.ReadBlock.InitialDataOffset, offset);
    }
    return rc;
  }

  int32_t CreateOpen(const std::string& name) {
    SNBGFileCreateParms create;
    create.SafeName = Stringic(safe_.c_str());
    create.Folder = CNBGVaultFileName("Root");
    create.FileName = CNBGVaultFileName(name.c_str());
    create.OpenFile = true;
    SNBGFileHandleResult created;
    EXPECT_EQ(session_->FileCreate(create, created), 0) << LastErrorText();
    return created.FileHandle;
  }

  int SeekWrite(int32_t handle, int64_t offset) {
    SNBGFileSeekWriteParms seek;
    seek.FileHandle = handle;
    seek.DataBlockOffset = offset;
    SNBGFileWriteResult sought;
    return session_->FileSeekWrite(seek, sought);
  }

  // Writes |bytes| in pieces of |piece| bytes, the last one marked as the last write when asked.
  int WriteAll(int32_t handle, const std::string& bytes, size_t piece, bool mark_last,
               std::string* seek_handle = nullptr) {
    size_t at = 0;
    do {
      const size_t n = std::min(piece, bytes.size() - at);
      SNBGFileWriteParms write;
      write.FileHandle = handle;
      write.DataSize = static_cast<int32_t>(n);
      write.Data.Assign(reinterpret_cast<const uint8_t*>(bytes.data()) + at, static_cast<uint32_t>(n));
      write.LastWrite = mark_last && at + n == bytes.size();
      SNBGFileWriteResult written;
      if (const int rc = session_->FileWrite(write, written); rc != 0) {
        return rc;
      }
      if (seek_handle != nullptr) {
        *seek_handle = written.EncodedSeekHandle.Cstr();
      }
      at += n;
    } while (at < bytes.size());
    return 0;
  }

  void FailService(const char* service) {
    FaultSwitches f;
    f.fail_service = service;
    f.fail_code = "QELTS866E";
    vault_->SetFaults(f);
  }

  void CutStoresAfter(int64_t blocks) {
    FaultSwitches f;
    f.cut_transfer_after_blocks = blocks;
    vault_->SetFaults(f);
  }

  uint32_t VersionsOf(const std::string& name) {
    return static_cast<uint32_t>(vault_->files().Versions({safe_, "Root", name}).size());
  }

  SessionHarness harness_;
  VaultEmulator* vault_ = nullptr;
  CNBGToken token_;
  std::unique_ptr<CNBCSession> session_;
  char folder_[32] = "/tmp/nbhandles.XXXXXX";
  std::string safe_ = "Payroll";  // the safe of the helpers' files
};

TEST_F(FileHandlesTest, ByteRangesOfAnOpenFileAcrossItsBlocks) {
  const std::string content = RandomBytes(3 * kBlock + 100, 7);
  WriteLocal("sheet", content);
  ASSERT_EQ(Store("sheet", "sheet.bin", 0), 0) << LastErrorText();
  int rc = 0;
  const int32_t handle = Open("sheet.bin", 1, &rc);
  ASSERT_EQ(rc, 0) << LastErrorText();
  EXPECT_GE(handle, 1);
  EXPECT_TRUE(EmulatorHasOpenFile("Payroll", "Root", "sheet.bin"));

  struct Case {
    int64_t offset;
    int32_t size;
    size_t expected;  // bytes of the file from |offset| on
  } cases[] = {
      {0, 480, 480},       // one whole block
      {470, 20, 20},       // across the first block boundary
      {480, 480, 480},     // the second block exactly
      {1000, 40, 40},      // inside the third block
      {1000, 600, 540},    // past the end of the file: cut at its end
      {1539, 1, 1},        // the last byte
      {100, 1400, 1400},   // several blocks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " size " << c.size);
    SNBGFileReadBlockParms read;
    read.FileHandle = handle;
    read.DataBlockOffset = c.offset;
    read.DataBlockSize = c.size;
    SNBGReadBlockResult block;
    ASSERT_EQ(session_->FileReadBlock(read, block), 0) << LastErrorText();
    ASSERT_EQ(static_cast<size_t>(block.ReadBlock.DataLength), c.expected);
    ASSERT_EQ(block.ReadBlock.OutBlock.GetLength(), c.expected);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.ReadBlock.OutBlock.GetData()),
                          c.expected),
              content.substr(static_cast<size_t>(c.offset), c.expected));
    EXPECT_EQ(block.ReadBlock.InitialDataOffset, c.offset);
  }
  // A read-only handle closes without a vault request and its number is gone afterwards.
  EXPECT_EQ(Close(handle), 0) << LastErrorText();
  EXPECT_LT(Close(handle), 0);
  EXPECT_NE(LastErrorText().find("Invalid handle"), std::string::npos) << LastErrorText();
}

// The same ranges read directly (the block inside the vault's reply, which the client checks
// by its record's digest and decrypts) and, in a safe that keeps its files compressed, of the
// compressed file: the vault sends the compressed data, which the client inflates from the
// offset on. Each comes to memory and to the caller's file alike, whichever way it travelled
// (on the data connection, in the reply, or as the block's size chooses).
TEST_F(FileHandlesTest, ByteRangesOfCompressedFilesAndDirectReads) {
  // Text compresses: the compressed file is much shorter than the ranges taken of it.
  std::string content;
  for (int i = 0; content.size() < 40 * kBlock; ++i) {
    content += "line " + std::to_string(i * 7919 % 1000) + " of the ledger\n";
  }
  WriteLocal("ledger", content);
  for (const char* safe : {"Payroll", "Zipped"}) {
    safe_ = safe;
    ASSERT_EQ(Store("ledger", "ledger.txt", 0), 0) << LastErrorText();
  }
  uint32_t version = 0;
  StoredFileMeta meta;
  ASSERT_TRUE(vault_->files().Latest({"Zipped", "Root", "ledger.txt"}, &version, &meta));
  ASSERT_NE(meta.flags & kFileFlagCompressed, 0u) << "the safe keeps its files compressed";
  ASSERT_LT(meta.data_length, content.size() / 2);

  const struct {
    int64_t offset;
    int32_t size;
  } kRanges[] = {
      {0, 480}, {470, 20}, {1000, 3000}, {5000, 15000},
      {static_cast<int64_t>(content.size()) - 10, 100},  // cut at the end of the file
      {static_cast<int64_t>(content.size()), 10},        // nothing left
  };
  for (const char* safe : {"Payroll", "Zipped"}) {
    safe_ = safe;
    int rc = 0;
    const int32_t handle = Open("ledger.txt", 1, &rc);
    ASSERT_EQ(rc, 0) << LastErrorText();
    for (const int32_t direct : {0, 1, 2}) {
      for (const auto& r : kRanges) {
        SCOPED_TRACE(testing::Message() << safe << ", direct-read mode " << direct << ", offset "
                                        << r.offset << " size " << r.size);
        const std::string expected =
            content.substr(static_cast<size_t>(r.offset), static_cast<size_t>(r.size));
        std::string got;
        ASSERT_EQ(ReadBlock(handle, r.offset, r.size, direct, &got), 0) << LastErrorText();
        EXPECT_TRUE(got == expected) << got.size() << " bytes, " << expected.size() << " expected";

        const int fd = open(Local("range").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        SNBGFileReadBlockParms read;
        read.FileHandle = handle;
        read.DataBlockOffset = r.offset;
        read.DataBlockSize = r.size;
        read.UseDirectRead = direct;
        read.BlockType.CommType = 0;
        read.BlockType.FileHandle = fd;
        SNBGReadBlockResult block;
        EXPECT_EQ(session_->FileReadBlock(read, block), 0) << LastErrorText();
        close(fd);
        EXPECT_TRUE(ReadLocal("range") == expected) << "into the caller's file";
      }
    }
    EXPECT_EQ(Close(handle), 0) << LastErrorText();
  }
}

// A file that the vault keeps encrypted in its first four blocks only gives no byte range with
// wrong bytes: the vault does not read it directly (record 49 has no flag for it, and its blocks
// would be decrypted into garbage that still matches the digest), and on the data connection,
// where the block header carries the flag, the client refuses the range.
TEST_F(FileHandlesTest, AFileEncryptedInItsFirstBlocksOnlyIsNotReadDirectly) {
  WriteLocal("later", RandomBytes(9 * kBlock + 33, 29));
  FaultSwitches first_only;
  first_only.first_blocks_only = true;
  vault_->SetFaults(first_only);
  ASSERT_EQ(Store("later", "later.bin", 0), 0) << LastErrorText();
  vault_->SetFaults(FaultSwitches{});
  uint32_t version = 0;
  StoredFileMeta meta;
  ASSERT_TRUE(vault_->files().Latest({"Payroll", "Root", "later.bin"}, &version, &meta));
  ASSERT_NE(meta.flags & kFileFlagFirstBlocksOnly, 0u);
  int rc = 0;
  const int32_t handle = Open("later.bin", 1, &rc);
  ASSERT_EQ(rc, 0) << LastErrorText();
  std::string got;
  EXPECT_LT(ReadBlock(handle, 2000, 1500, 1, &got), 0);
  EXPECT_NE(LastErrorText().find("QELTS863E"), std::string::npos) << LastErrorText();
  EXPECT_LT(ReadBlock(handle, 2000, 1500, 0, &got), 0);
  EXPECT_NE(LastErrorText().find("cannot be read by byte range"), std::string::npos)
      << LastErrorText();
  EXPECT_EQ(Close(handle), 0) << LastErrorText();
}

// A direct read whose blocks were changed on their way no longer hashes to its record's digest:
// it fails as corrupted. It failed after the vault answered, so the file it had locked is
// unlocked, the failure's text kept.
TEST_F(FileHandlesTest, ADirectReadThatFailsAfterTheAnswerUnlocksTheFile) {
  const std::string content = RandomBytes(4 * kBlock, 17);
  WriteLocal("locked", content);
  ASSERT_EQ(Store("locked", "locked.bin", 0), 0) << LastErrorText();
  int rc = 0;
  Fetch("locked.bin", true, &rc);
  ASSERT_EQ(rc, 0) << LastErrorText();
  ASSERT_EQ(EmulatorFileLockedBy(*vault_, "Payroll", "Root", "locked.bin"), "alice");
  const int32_t handle = Open("locked.bin", 1, &rc);
  ASSERT_EQ(rc, 0) << LastErrorText();
  FaultSwitches corrupt;
  corrupt.corrupt_block = 1;
  vault_->SetFaults(corrupt);
  std::string got;
  EXPECT_LT(ReadBlock(handle, 500, 600, 1, &got), 0);
  vault_->SetFaults(FaultSwitches{});
  EXPECT_NE(LastErrorText().find("File was corrupted during transmission"), std::string::npos)
      << LastErrorText();
  EXPECT_EQ(EmulatorFileLockedBy(*vault_, "Payroll", "Root", "locked.bin"), "");
  ASSERT_EQ(ReadBlock(handle, 500, 600, 1, &got), 0) << LastErrorText();
  EXPECT_TRUE(got == content.substr(500, 600));
  EXPECT_EQ(Close(handle), 0) << LastErrorText();
}

// In a safe that takes text only, a block is checked once it is whole (inflated, when the file
// is kept compressed): a block of a text file is read, one of a binary file is refused with the
// check's message, which counts the position of the byte found in the whole file.
TEST_F(FileHandlesTest, BlocksOfATextOnlySafeAreCheckedOnceWhole) {
  std::string text;
  for (int i = 0; text.size() < 6 * kBlock; ++i) {
    text += "entry " + std::to_string(i) + "\n";
  }
  std::string binary = text;
  binary[2000] = '\x01';
  WriteLocal("text", text);
  WriteLocal("binary", binary);
  for (const char* safe : {"Payroll", "Zipped"}) {
    safe_ = safe;
    ASSERT_EQ(Store("text", "notes.txt", 0), 0) << LastErrorText();
    ASSERT_EQ(Store("binary", "odd.txt", 0), 0) << LastErrorText();
  }
  vault_->catalogue().Transact([](CatalogueTransaction& t) {
    t.Prepare("UPDATE safes SET options = options | 4096 WHERE name IN ('Payroll', 'Zipped')")
        .Run();
  });
  for (const char* safe : {"Payroll", "Zipped"}) {
    safe_ = safe;
    for (const int32_t direct : {0, 1}) {
      SCOPED_TRACE(testing::Message() << safe << ", direct-read mode " << direct);
      int rc = 0;
      const int32_t good = Open("notes.txt", 1, &rc);
      ASSERT_EQ(rc, 0) << LastErrorText();
      std::string got;
      ASSERT_EQ(ReadBlock(good, 1500, 1000, direct, &got), 0) << LastErrorText();
      EXPECT_EQ(got, text.substr(1500, 1000));
      EXPECT_EQ(Close(good), 0) << LastErrorText();
      const int32_t bad = Open("odd.txt", 1, &rc);
      ASSERT_EQ(rc, 0) << LastErrorText();
      EXPECT_LT(ReadBlock(bad, 1500, 1000, direct, &got), 0);
      EXPECT_NE(LastErrorText().find("2001"), std::string::npos) << LastErrorText();
      EXPECT_EQ(ReadBlock(bad, 0, 1000, direct, &got), 0) << "a block without the byte";
      EXPECT_EQ(Close(bad), 0) << LastErrorText();
    }
  }
}

// A range read into the caller's own file (the target kind 0, its open descriptor as the
// target's handle): the file holds the range alone afterwards, cut at its end, and the caller's
// descriptor stays open. A target kind without a file, or of another value, is refused.
TEST_F(FileHandlesTest, ARangeIsReadIntoTheCallersFile) {
  const std::string content = RandomBytes(3 * kBlock + 100, 11);
  WriteLocal("ledger", content);
  ASSERT_EQ(Store("ledger", "ledger.bin", 0), 0) << LastErrorText();
  int rc = 0;
  const int32_t handle = Open("ledger.bin", 1, &rc);
  ASSERT_EQ(rc, 0) << LastErrorText();

  const std::string target = Local("target");
  const int fd = open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string old(2 * kBlock, 'x');  // longer than the range: cut away
  ASSERT_EQ(write(fd, old.data(), old.size()), static_cast<ssize_t>(old.size()));
  SNBGFileReadBlockParms read;
  read.FileHandle = handle;
  read.DataBlockOffset = 470;
  read.DataBlockSize = 600;
  read.BlockType.CommType = 0;
  read.BlockType.FileHandle = fd;
  SNBGReadBlockResult block;
  ASSERT_EQ(session_->FileReadBlock(read, block), 0) << LastErrorText();
  EXPECT_EQ(block.ReadBlock.DataLength, 600);
  EXPECT_EQ(block.ReadBlock.OutBlock.GetLength(), 0u) << "the data went to the file";
  EXPECT_EQ(ReadLocal("target"), content.substr(470, 600));
  EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the caller's descriptor is still open";
  close(fd);

  const struct {
    const char* what;
    int32_t comm_type;
    int32_t file_handle;
  } kRefused[] = {
      {"kind 0 without a file", 0, 0},
      {"kind 0 with a descriptor that is not open", 0, 1000},
      {"another kind", 5, 0},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.what);
    SNBGFileReadBlockParms bad = read;
    bad.BlockType.CommType = c.comm_type;
    bad.BlockType.FileHandle = c.file_handle;
    SNBGReadBlockResult none;
    int refused = 0;
    try {
      refused = session_->FileReadBlock(bad, none);
    } catch (const CNBGExceptionAssertion&) {
      refused = -1;
    }
    EXPECT_LT(refused, 0);
    EXPECT_EQ(none.ReadBlock.DataLength, 0);
  }
  EXPECT_EQ(Close(handle), 0) << LastErrorText();
}

// An empty file made on the vault: kept open it comes with a handle that a close ends (it was
// created for writing); not kept open, no handle number is given.
TEST_F(FileHandlesTest, ACreatedFileIsEmptyAndOpenOnlyWhenAsked) {
  struct Case {
    const char* name;
    bool keep_open;
  } cases[] = {{"open.txt", true}, {"closed.txt", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SNBGFileCreateParms create;
    create.SafeName = Stringic("Payroll");
    create.Folder = CNBGVaultFileName("Root");
    create.FileName = CNBGVaultFileName(c.name);
    create.OpenFile = c.keep_open;
    SNBGFileHandleResult created;
    created.FileHandle = -7;
    ASSERT_EQ(session_->FileCreate(create, created), 0) << LastErrorText();
    EXPECT_EQ(VersionsOf(c.name), 1u);
    EXPECT_EQ(created.File.FileSize, 0);
    EXPECT_EQ(EmulatorHasOpenFile("Payroll", "Root", c.name), c.keep_open);
    if (!c.keep_open) {
      EXPECT_EQ(created.FileHandle, -7);
      continue;
    }
    ASSERT_GE(created.FileHandle, 1);
    EXPECT_EQ(Close(created.FileHandle), 0) << LastErrorText();
    EXPECT_FALSE(EmulatorHasOpenFile("Payroll", "Root", c.name));
    EXPECT_LT(Close(created.FileHandle), 0);
  }
}

// A seek handle handed back in Base64 is taken only when it decodes to the length of a write
// state (1781 to 2037 bytes); any other text is refused with NBSTM061E and the handle stays.
TEST_F(FileHandlesTest, ASeekHandleIsTakenOnlyAtTheLengthOfAWriteState) {
  WriteLocal("ledger", RandomBytes(kBlock, 5));
  ASSERT_EQ(Store("ledger", "ledger.bin", 0), 0) << LastErrorText();
  const auto base64 = [](size_t n) {
    const std::string bytes = RandomBytes(n, static_cast<unsigned>(n));
    std::string text(4 * ((n + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(n));
    text.resize(static_cast<size_t>(written));
    return text;
  };
  struct Case {
    std::string text;
    bool taken;
  } cases[] = {
      {base64(16), false},   {base64(1780), false}, {base64(1781), true},
      {base64(2037), true},  {base64(2038), false}, {base64(8192), false},
      {"not*base64!", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "text of " << c.text.size() << " characters");
    int rc = 0;
    const int32_t handle = Open("ledger.bin", 1, &rc);
    ASSERT_EQ(rc, 0) << LastErrorText();
    SNBGFileCloseParms close;
    close.FileHandle = handle;
    close.LastBlockBase64 = MuscleString(c.text.c_str());
    SNBGFile file;
    rc = session_->FileClose(close, file);
    if (c.taken) {
      EXPECT_EQ(rc, 0) << LastErrorText();
      continue;
    }
    EXPECT_EQ(rc, CNBGMessages::CodeToNumber("NBSTM061E")) << LastErrorText();
    EXPECT_EQ(Close(handle), 0) << "the handle stays after a refused seek handle";
  }
}

// Whether a file may be opened through a handle is the safe's options word's to say: a
// virus-free safe (its bit value 2) refuses the open with NBSTM041E before the vault is asked,
// while a safe that needs its supervisors' confirmation to be opened (its Flags, which the owner
// here may bypass) opens the file.
TEST_F(FileHandlesTest, OnlyAVirusFreeSafeRefusesAnOpenThroughAHandle) {
  WriteLocal("doc", RandomBytes(kBlock, 19));
  ASSERT_EQ(Store("doc", "doc.bin", 0), 0) << LastErrorText();
  const struct {
    const char* name;
    int flags;
    int options;
    bool opens;
  } cases[] = {
      {"virus free", 0, 2, false},
      {"both", 2, 2, false},
      {"confirmation needed", 2, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vault_->catalogue().Transact([&](CatalogueTransaction& t) {
      t.Prepare("UPDATE safes SET flags = ?1, options = ?2 WHERE name = 'Payroll'")
          .Bind(1, c.flags)
          .Bind(2, c.options)
          .Run();
    });
    int rc = 0;
    const int32_t handle = Open("doc.bin", 1, &rc);
    if (c.opens) {
      ASSERT_EQ(rc, 0) << LastErrorText();
      EXPECT_TRUE(EmulatorHasOpenFile("Payroll", "Root", "doc.bin"));
      EXPECT_EQ(Close(handle), 0) << LastErrorText();
      continue;
    }
    EXPECT_EQ(rc, CNBGMessages::CodeToNumber("NBSTM041E")) << LastErrorText();
    EXPECT_NE(LastErrorText().find("FileOpen transaction does not support Virus Free safes."),
              std::string::npos)
        << LastErrorText();
    EXPECT_FALSE(EmulatorHasOpenFile("Payroll", "Root", "doc.bin"));
  }
}

TEST_F(FileHandlesTest, AFailedCloseKeepsTheHandleForAnotherTry) {
  WriteLocal("plan", RandomBytes(2 * kBlock, 11));
  ASSERT_EQ(Store("plan", "plan.bin", 0), 0) << LastErrorText();
  int rc = 0;
  const int32_t handle = Open("plan.bin", 2, &rc);
  ASSERT_EQ(rc, 0) << LastErrorText();

  FailService("CloseFile");
  EXPECT_LT(Close(handle), 0);
  EXPECT_NE(LastErrorText().find("QELTS866E"), std::string::npos) << LastErrorText();
  vault_->SetFaults(FaultSwitches{});
  EXPECT_TRUE(EmulatorHasOpenFile("Payroll", "Root", "plan.bin"));

  EXPECT_EQ(Close(handle), 0) << LastErrorText();
  EXPECT_FALSE(EmulatorHasOpenFile("Payroll", "Root", "plan.bin"));
  EXPECT_LT(Close(handle), 0);
}

TEST_F(FileHandlesTest, AHandleNumberEndsWithItsSession) {
  WriteLocal("memo", RandomBytes(kBlock + 1, 3));
  ASSERT_EQ(Store("memo", "memo.bin", 0), 0) << LastErrorText();
  int rc = 0;
  const int32_t handle = Open("memo.bin", 0, &rc);
  ASSERT_EQ(rc, 0) << LastErrorText();
  session_.reset();
  ASSERT_EQ(harness_.EndSession(token_), 0) << SessionHarness::LastError();

  session_ = NewSession();
  SNBGFileReadBlockParms read;
  read.FileHandle = handle;
  read.DataBlockSize = 10;
  SNBGReadBlockResult block;
  EXPECT_LT(session_->FileReadBlock(read, block), 0);
  EXPECT_NE(LastErrorText().find("Invalid handle"), std::string::npos) << LastErrorText();
  EXPECT_EQ(block.ReadBlock.OutBlock.GetLength(), 0u);
}

// The vault keeps what arrived of a store that was cut (up to its last acknowledgement, every
// 300 blocks here); the next store of the same file resumes from there. With the cut still
// switched on, a store of the whole file would be cut again: only a resumed store (which sends
// the rest alone) gets through.
TEST_F(FileHandlesTest, AStoreCutHalfWayIsResumedFromTheVaultsDetails) {
  const std::string content = RandomBytes(1000 * kBlock + 17, 21);
  WriteLocal("big", content);
  CutStoresAfter(700);
  EXPECT_NE(Store("big", "big.bin", 0), 0);
  EXPECT_EQ(VersionsOf("big.bin"), 0u);

  ASSERT_EQ(Store("big", "big.bin", 1), 0) << LastErrorText();
  vault_->SetFaults(FaultSwitches{});
  EXPECT_EQ(VersionsOf("big.bin"), 1u);
  EXPECT_EQ(Fetch("big.bin"), content);

  SNBGFileTransferDetailsParms parms;
  parms.SafeName = Stringic("Payroll");
  parms.Folder = CNBGVaultFileName("Root");
  parms.FileName = CNBGVaultFileName("big.bin");
  SNBGFileTransferDetails details;
  EXPECT_LT(session_->GetFileTransferDetails(parms, details), 0) << "nothing in progress now";
}

// A retrieve that may be resumed receives into a new temporary file of its own. Cut at the
// same block of the file each time (its own retry goes on from the vault's last
// acknowledgement, at block 300, and is cut again), it fails and names that file in its result;
// the next retrieve given it continues from what the file holds, saying so in the log, and the
// target is the file whole. A file of the user's beside the target under the target's name and
// ".partial" is never touched, and a second cut retrieve of the same target gets a partial file
// of its own instead of sharing the first one's.
TEST_F(FileHandlesTest, ARetrieveCutHalfWayIsResumedFromItsPartialFile) {
  const std::string content = RandomBytes(1000 * kBlock + 17, 23);
  WriteLocal("big", content);
  ASSERT_EQ(Store("big", "big.bin", 0), 0) << LastErrorText();
  const auto retrieve = [&](const std::string& partial, SNBGFileFetchResult& fetched) {
    SNBGFileFetchParms fetch = ResumableFetch("Payroll", "big.bin", folder_, "got", partial);
    return session_->FileFetch(fetch, fetched);
  };
  FaultSwitches cut_at;
  cut_at.cut_transfer_after_blocks = 450;
  cut_at.cut_at_file_block = true;
  WriteLocal("got.partial", "the user's own notes");
  vault_->SetFaults(cut_at);
  SNBGFileFetchResult cut;
  EXPECT_NE(retrieve("", cut), 0);
  const std::string partial = cut.FetchInfo.TempFullFileNameForResume.Cstr();
  ASSERT_FALSE(partial.empty());
  EXPECT_NE(partial, Local("got.partial"));
  const auto size_of = [](const std::string& path) -> int64_t {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
  };
  EXPECT_EQ(size_of(partial), static_cast<int64_t>(300 * kBlock)) << "what the vault acknowledged";
  EXPECT_EQ(ReadLocal("got.partial"), "the user's own notes");
  SNBGFileFetchResult other_cut;
  EXPECT_NE(retrieve("", other_cut), 0);
  const std::string other = other_cut.FetchInfo.TempFullFileNameForResume.Cstr();
  EXPECT_FALSE(other.empty());
  EXPECT_NE(other, partial) << "two retrieves of one target share no partial file";
  EXPECT_EQ(size_of(partial), static_cast<int64_t>(300 * kBlock));
  const char kResumed[] =
      "NBSPS023I Retrieve: resuming from last file retrieval that failed [Root\\big.bin].";
  EXPECT_EQ(harness_.ReadLog("Nimbra.Debug.log").find(kResumed), std::string::npos);

  vault_->SetFaults(FaultSwitches{});
  SNBGFileFetchResult resumed;
  ASSERT_EQ(retrieve(partial, resumed), 0) << LastErrorText();
  EXPECT_TRUE(ReadLocal("got") == content) << "the target holds the whole file";
  EXPECT_NE(harness_.ReadLog("Nimbra.Debug.log").find(kResumed), std::string::npos);
  EXPECT_EQ(size_of(partial), -1) << "the partial file is the target now";
  EXPECT_EQ(size_of(partial + "md.tmp"), -1);
  EXPECT_EQ(ReadLocal("got.partial"), "the user's own notes");
}

// A store ends by sending its trailer and waiting for the vault's answer. Sent behind the last
// blocks, the trailer must not wait until the vault acknowledges them: a vault that waits for
// the rest of the file acknowledges only when its delayed acknowledgement runs out (at least
// 40 ms on Linux, 200 ms on Windows), at the end of every store. The data socket's option for
// files is off here, as by default, so the socket delays small segments behind unacknowledged
// ones unless told not to: when the vault has the trailer, the client's end of the data
// connection must have been sending without delay, and be back as it was once the store is
// done. (bench/file_transfer_bench.cpp times small stores, BM_SmallFileStore.)
TEST_F(FileHandlesTest, AStoreDoesNotEndOnTheVaultsDelayedAcknowledgement) {
  struct Seen {
    int client_fd = -1;
    Endpoints client;  // the client's end of the data connection
    int no_delay = -1;
  };
  std::mutex mutex;
  std::vector<Seen> seen;
  vault_->WatchStoreTrailers([&](int data_fd) {
    Seen now;
    Endpoints vault_end;
    if (EndpointsOf(data_fd, &vault_end)) {
      now.client_fd = InProcessSocketAt(vault_end);
    }
    socklen_t len = sizeof now.no_delay;
    if (!EndpointsOf(now.client_fd, &now.client) ||
        getsockopt(now.client_fd, IPPROTO_TCP, TCP_NODELAY, &now.no_delay, &len) != 0) {
      now.no_delay = -1;
    }
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(now);
  });
  const struct {
    const char* what;
    size_t size;
  } cases[] = {
      {"three blocks and a piece", 3 * kBlock + 40},
      {"one byte", 1},
      {"many runs", 700 * kBlock + 5},
  };
  // Catches a hang only: a store takes milliseconds.
  const auto start = std::chrono::steady_clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteLocal("small", RandomBytes(c.size, 41));
    for (int round = 0; round < 2; ++round) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        seen.clear();
      }
      ASSERT_EQ(Store("small", "small.bin", 0), 0) << LastErrorText();
      std::lock_guard<std::mutex> lock(mutex);
      ASSERT_EQ(seen.size(), 1u);
      ASSERT_GE(seen[0].client_fd, 0) << "the client's end of the data connection is in this process";
      EXPECT_EQ(seen[0].no_delay, 1) << "the trailer waited behind the unacknowledged blocks";
      // The same connection still open after the store (a data socket kept for the next one):
      // its option is off again.
      Endpoints after;
      if (EndpointsOf(seen[0].client_fd, &after) &&
          SameName(after.local, after.local_len, seen[0].client.local, seen[0].client.local_len) &&
          SameName(after.peer, after.peer_len, seen[0].client.peer, seen[0].client.peer_len)) {
        int on = -1;
        socklen_t len = sizeof on;
        ASSERT_EQ(getsockopt(seen[0].client_fd, IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
        EXPECT_EQ(on, 0) << "the data socket's own setting is back after the store";
      }
    }
  }
  vault_->WatchStoreTrailers(nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
  EXPECT_EQ(VersionsOf("small.bin"), static_cast<uint32_t>(2 * std::size(cases)));
}

// Another file of the same size under the same name is not taken for the cut upload: the resume
// is refused by the replay and the file goes whole (cut again while the cut is on).
TEST_F(FileHandlesTest, AResumeIsRefusedOntoAnotherFileOfTheSameSize) {
  const std::string first = RandomBytes(1000 * kBlock, 31);
  std::string other = first;
  other[10] = static_cast<char>(other[10] ^ 1);
  WriteLocal("a", first);
  WriteLocal("b", other);
  CutStoresAfter(700);
  EXPECT_NE(Store("a", "doc.bin", 0), 0);

  SNBGFileTransferDetailsParms parms;
  parms.SafeName = Stringic("Payroll");
  parms.Folder = CNBGVaultFileName("Root");
  parms.FileName = CNBGVaultFileName("doc.bin");
  SNBGFileTransferDetails details;
  ASSERT_EQ(session_->GetFileTransferDetails(parms, details), 0) << LastErrorText();
  EXPECT_EQ(details.OriginalFileSize, static_cast<int64_t>(first.size()));
  EXPECT_STREQ(details.FileName.Cstr(), "doc.bin");
  EXPECT_GT(details.nRecordsCount, 0);

  EXPECT_NE(Store("b", "doc.bin", 1), 0);
  EXPECT_EQ(VersionsOf("doc.bin"), 0u);
  vault_->SetFaults(FaultSwitches{});
  ASSERT_EQ(Store("b", "doc.bin", 1), 0) << LastErrorText();
  EXPECT_EQ(Fetch("doc.bin"), other);
}

// A good retrieve with LockOnFetch leaves the file locked for the user; one whose content check
// fails after the data came (the safe takes text only by then) unlocks it again and keeps the
// check's failure.
TEST_F(FileHandlesTest, ARetrieveThatLockedAndFailedUnlocksTheFile) {
  WriteLocal("bin", RandomBytes(2 * kBlock, 5));
  ASSERT_EQ(Store("bin", "kept.bin", 0), 0) << LastErrorText();
  ASSERT_EQ(Store("bin", "refused.bin", 0), 0) << LastErrorText();
  EXPECT_EQ(EmulatorFileLockedBy(*vault_, "Payroll", "Root", "kept.bin"), "");
  int rc = 0;
  Fetch("kept.bin", true, &rc);
  ASSERT_EQ(rc, 0) << LastErrorText();
  EXPECT_EQ(EmulatorFileLockedBy(*vault_, "Payroll", "Root", "kept.bin"), "alice");

  vault_->catalogue().Transact([](CatalogueTransaction& t) {
    t.Prepare("UPDATE safes SET options = 4096 WHERE name = 'Payroll'").Run();
  });
  Fetch("refused.bin", true, &rc);
  EXPECT_LT(rc, 0);
  const std::string failure = LastErrorText();
  EXPECT_EQ(failure.find("UnLockFile"), std::string::npos) << failure;
  EXPECT_EQ(EmulatorFileLockedBy(*vault_, "Payroll", "Root", "refused.bin"), "");
  EXPECT_NE(access(Local("refused.bin.back").c_str(), F_OK), 0);
}

// Blocks written through the handle of a created file become its next version: retrieved whole,
// it holds exactly the bytes written, whatever pieces they came in (pending bytes wait for the
// next write) and whether the last write or the close's final write sent the rest.
TEST_F(FileHandlesTest, BlocksWrittenThroughAHandleAreRetrievedAsWritten) {
  struct Case {
    const char* name;
    size_t size;
    size_t piece;
    bool mark_last;  // else the close's final write sends the rest
  } cases[] = {
      {"empty.bin", 0, 1, false},
      {"one.bin", 1, 1, true},
      {"block.bin", kBlock, kBlock, true},
      {"blocks.bin", 3 * kBlock + 1, 700, false},
      {"small-pieces.bin", 2 * kBlock + 7, 100, true},
      {"many.bin", 40 * kBlock + 1, 5000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = RandomBytes(c.size, static_cast<unsigned>(c.size + 1));
    const int32_t handle = CreateOpen(c.name);
    ASSERT_GE(handle, 1);
    ASSERT_EQ(SeekWrite(handle, 0), 0) << LastErrorText();
    std::string seek_handle;
    ASSERT_EQ(WriteAll(handle, content, c.piece, c.mark_last, &seek_handle), 0) << LastErrorText();
    EXPECT_GE(seek_handle.size(), 4u * 1781 / 3) << "the write state comes back in Base64";
    EXPECT_EQ(Close(handle, /*flush=*/true), 0) << LastErrorText();
    EXPECT_FALSE(EmulatorHasOpenFile("Payroll", "Root", c.name));
    EXPECT_EQ(VersionsOf(c.name), 2u);
    EXPECT_EQ(Fetch(c.name), content);
  }
  // A created file that was never written retrieves as an empty file.
  const int32_t handle = CreateOpen("untouched.bin");
  ASSERT_EQ(Close(handle), 0) << LastErrorText();
  int rc = 0;
  EXPECT_EQ(Fetch("untouched.bin", false, &rc), "");
  EXPECT_EQ(rc, 0) << LastErrorText();
}

// A write may send a local file instead of bytes in memory: the file's bytes follow the pending
// ones, whole blocks go and the rest waits, as for a write from memory, so that writes from
// memory and from files mix freely. A file of 5 MiB written so, between two writes from memory,
// is retrieved with every byte where it was written. A file that cannot be read fails its write
// and leaves the write where it stood.
TEST_F(FileHandlesTest, AWriteFromALocalFileGoesOnFromWhereTheFileStands) {
  const std::string head = RandomBytes(1000, 71);
  const std::string big = RandomBytes((5u << 20) + 123, 72);
  const std::string small = RandomBytes(10, 73);
  const std::string tail = RandomBytes(100, 74);
  WriteLocal("big.part", big);
  WriteLocal("small.part", small);
  WriteLocal("empty.part", "");
  const auto write_file = [this](int32_t handle, const std::string& local, bool last) {
    SNBGFileWriteParms write;
    write.FileHandle = handle;
    write.LocalFile = CNBGWinFSFileName(Local(local).c_str());
    write.LastWrite = last;
    SNBGFileWriteResult written;
    return session_->FileWrite(write, written);
  };
  const int32_t handle = CreateOpen("assembled.bin");
  ASSERT_GE(handle, 1);
  ASSERT_EQ(SeekWrite(handle, 0), 0) << LastErrorText();
  ASSERT_EQ(WriteAll(handle, head, head.size(), false), 0) << LastErrorText();
  ASSERT_EQ(write_file(handle, "small.part", false), 0) << LastErrorText();  // all pending
  ASSERT_EQ(write_file(handle, "empty.part", false), 0) << LastErrorText();
  // Files that cannot be written from: missing, a folder, a device.
  for (const std::string& bad : {Local("missing.part"), std::string(folder_), std::string("/dev/zero")}) {
    SCOPED_TRACE(bad);
    SNBGFileWriteParms write;
    write.FileHandle = handle;
    write.LocalFile = CNBGWinFSFileName(bad.c_str());
    SNBGFileWriteResult written;
    EXPECT_LT(session_->FileWrite(write, written), 0);
    EXPECT_NE(LastErrorText().find(bad), std::string::npos) << LastErrorText();
  }
  ASSERT_EQ(write_file(handle, "big.part", false), 0) << LastErrorText();
  ASSERT_EQ(WriteAll(handle, tail, tail.size(), true), 0) << LastErrorText();
  ASSERT_EQ(Close(handle, /*flush=*/true), 0) << LastErrorText();
  const std::string back = Fetch("assembled.bin");
  EXPECT_EQ(back.size(), head.size() + small.size() + big.size() + tail.size());
  EXPECT_TRUE(back == head + small + big + tail);

  // A file as the last write sends its last partial block too.
  const int32_t second = CreateOpen("whole.bin");
  ASSERT_EQ(SeekWrite(second, 0), 0) << LastErrorText();
  ASSERT_EQ(write_file(second, "big.part", true), 0) << LastErrorText();
  ASSERT_EQ(Close(second), 0) << LastErrorText();
  EXPECT_TRUE(Fetch("whole.bin") == big);
}

// Into a file kept compressed a write goes compressed, and the file stays so: positioned into
// the file (the gzip member it falls in comes back, what lies before the offset is compressed
// again with the new bytes), at its start or at its end, in pieces or at once, the file is
// retrieved as the old bytes before the offset and the written ones after it; the vault keeps
// the new version compressed, with an offset table of its members, and a later write goes into
// the members an earlier one made.
TEST_F(FileHandlesTest, AWriteIntoACompressedFileKeepsItCompressed) {
  safe_ = "Zipped";
  std::string old = RandomBytes(200000, 81);
  for (size_t i = 0; i < old.size(); ++i) {
    old[i] = "abcdefgh \n"[static_cast<uint8_t>(old[i]) % 4 + (i % 7 == 0 ? 5 : 0)];
  }
  WriteLocal("old", old);
  const auto kept = [this](const std::string& name, StoredFileMeta* meta) {
    uint32_t version = 0;
    return vault_->files().Latest({safe_, "Root", name}, &version, meta);
  };
  struct Case {
    int64_t offset;
    size_t size;
    size_t piece;
    size_t before;  // bytes of the old file before the write
  } cases[] = {
      {70000, 3000, 700, 70000},             // into the member, in pieces
      {0, 100, 100, 0},                      // at the start
      {-1, 50000, 4096, old.size()},         // at the end, in pieces
      {static_cast<int64_t>(old.size()), 1, 1, old.size()},
      {199999, 480 * 3, 480 * 3, 199999},    // the last byte replaced
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset);
    ASSERT_EQ(Store("old", "zipped.txt", 0), 0) << LastErrorText();
    StoredFileMeta meta;
    ASSERT_TRUE(kept("zipped.txt", &meta));
    ASSERT_NE(meta.flags & kFileFlagCompressed, 0u) << "the safe keeps the file compressed";
    int rc = 0;
    const int32_t handle = Open("zipped.txt", 2, &rc);
    ASSERT_EQ(rc, 0) << LastErrorText();
    ASSERT_EQ(SeekWrite(handle, c.offset), 0) << LastErrorText();
    const std::string added = RandomBytes(c.size, static_cast<unsigned>(c.size + 5));
    ASSERT_EQ(WriteAll(handle, added, c.piece, false), 0) << LastErrorText();
    ASSERT_EQ(Close(handle, /*flush=*/true), 0) << LastErrorText();
    const std::string expected = old.substr(0, c.before) + added;
    EXPECT_TRUE(Fetch("zipped.txt") == expected);
    ASSERT_TRUE(kept("zipped.txt", &meta));
    EXPECT_NE(meta.flags & kFileFlagCompressed, 0u);
    EXPECT_EQ(meta.local_size, expected.size());
    EXPECT_GT(meta.offset_entries, 0u);
  }

  // Two writes in a row, the second into what the first wrote: the file is entered at a member
  // the first write made.
  ASSERT_EQ(Store("old", "twice.txt", 0), 0) << LastErrorText();
  int rc = 0;
  int32_t handle = Open("twice.txt", 2, &rc);
  ASSERT_EQ(rc, 0) << LastErrorText();
  ASSERT_EQ(SeekWrite(handle, -1), 0) << LastErrorText();
  const std::string first = RandomBytes(90000, 91);
  ASSERT_EQ(WriteAll(handle, first, 10000, true), 0) << LastErrorText();
  ASSERT_EQ(Close(handle), 0) << LastErrorText();
  handle = Open("twice.txt", 2, &rc);
  ASSERT_EQ(rc, 0) << LastErrorText();
  const size_t into = old.size() + 45000;
  ASSERT_EQ(SeekWrite(handle, static_cast<int64_t>(into)), 0) << LastErrorText();
  ASSERT_EQ(WriteAll(handle, "the end", 7, true), 0) << LastErrorText();
  ASSERT_EQ(Close(handle), 0) << LastErrorText();
  EXPECT_TRUE(Fetch("twice.txt") == (old + first).substr(0, into) + "the end");
  EXPECT_EQ(VersionsOf("twice.txt"), 3u);

  // A local file cannot be written into a compressed file: the write has no compressed copy of
  // it (nothing is sent, and the write goes on from memory).
  ASSERT_EQ(Store("old", "local.txt", 0), 0) << LastErrorText();
  handle = Open("local.txt", 2, &rc);
  ASSERT_EQ(rc, 0) << LastErrorText();
  ASSERT_EQ(SeekWrite(handle, 10), 0) << LastErrorText();
  SNBGFileWriteParms write;
  write.FileHandle = handle;
  write.LocalFile = CNBGWinFSFileName(Local("old").c_str());
  SNBGFileWriteResult written;
  EXPECT_LT(session_->FileWrite(write, written), 0);
  EXPECT_NE(LastErrorText().find("to write to the Workspace"), std::string::npos)
      << LastErrorText();
  ASSERT_EQ(WriteAll(handle, "xyz", 3, true), 0) << LastErrorText();
  ASSERT_EQ(Close(handle), 0) << LastErrorText();
  EXPECT_TRUE(Fetch("local.txt") == old.substr(0, 10) + "xyz");
}

// Into a text-only safe that keeps its files compressed (as every safe ADDSAFE makes), the
// data of each write is checked as text before it is compressed and sent: a write of text is
// stored, one holding a byte no text holds is refused with the check's message (where the byte
// lies in the file: the bytes written before it and its place in the write) and nothing of it is
// sent, the writes before it kept. Into a text-only safe whose files go as they are, a write is
// refused before anything is sent, its bytes unchecked. And the vault takes a write into the safe only when it says it
// was checked under the safe's policy: a file opened before the safe became text-only writes
// unchecked, and is refused.
TEST_F(FileHandlesTest, WritesIntoATextOnlySafeAreCheckedBeforeTheyAreCompressed) {
  std::string old;
  for (int i = 0; old.size() < 5 * kBlock; ++i) {
    old += "line " + std::to_string(i) + " of the notes\n";
  }
  WriteLocal("old", old);
  for (const char* safe : {"Payroll", "Zipped"}) {
    safe_ = safe;
    ASSERT_EQ(Store("old", "notes.txt", 0), 0) << LastErrorText();
  }
  safe_ = "Zipped";
  int rc = 0;
  const int32_t early = Open("notes.txt", 2, &rc);
  ASSERT_EQ(rc, 0) << LastErrorText();
  ASSERT_EQ(SeekWrite(early, 100), 0) << LastErrorText();
  vault_->catalogue().Transact([](CatalogueTransaction& t) {
    t.Prepare("UPDATE safes SET options = options | 4096 WHERE name IN ('Payroll', 'Zipped')")
        .Run();
  });
  std::string added;
  for (int i = 0; added.size() < 700; ++i) {
    added += "added " + std::to_string(i) + "\n";
  }
  added.resize(700);
  std::string odd = added;
  odd[50] = '\x01';

  const int32_t handle = Open("notes.txt", 2, &rc);
  ASSERT_EQ(rc, 0) << LastErrorText();
  ASSERT_EQ(SeekWrite(handle, 1000), 0) << LastErrorText();
  ASSERT_EQ(WriteAll(handle, added, added.size(), false), 0) << LastErrorText();
  EXPECT_LT(WriteAll(handle, odd, odd.size(), false), 0);
  EXPECT_NE(LastErrorText().find("1751"), std::string::npos) << LastErrorText();
  EXPECT_EQ(LastErrorText().find("An error occured while scanning"), std::string::npos)
      << LastErrorText();
  ASSERT_EQ(Close(handle, /*flush=*/true), 0) << LastErrorText();

  EXPECT_LT(WriteAll(early, added, added.size(), true), 0);
  EXPECT_NE(LastErrorText().find("QELTS861E"), std::string::npos) << LastErrorText();
  EXPECT_EQ(Close(early), 0) << LastErrorText();

  safe_ = "Payroll";
  const int32_t plain = Open("notes.txt", 2, &rc);
  ASSERT_EQ(rc, 0) << LastErrorText();
  ASSERT_EQ(SeekWrite(plain, 1000), 0) << LastErrorText();
  const uint64_t replies = vault_->RepliesSent();
  EXPECT_LT(WriteAll(plain, added, added.size(), true), 0);
  EXPECT_EQ(vault_->RepliesSent(), replies) << "refused before anything is sent";
  EXPECT_NE(LastErrorText().find("An error occured while scanning the file.\nInternal code: "
                                 "notes.txt"),
            std::string::npos)
      << LastErrorText();
  EXPECT_EQ(Close(plain), 0) << LastErrorText();

  // Fetched into files the text-only rule would not name.
  vault_->catalogue().Transact([](CatalogueTransaction& t) {
    t.Prepare("UPDATE safes SET options = options & ~4096").Run();
  });
  safe_ = "Zipped";
  EXPECT_TRUE(Fetch("notes.txt") == old.substr(0, 1000) + added);
  EXPECT_EQ(VersionsOf("notes.txt"), 2u);
}

// A write positioned into a stored file keeps the bytes before the position and replaces the
// rest; positioned at the end (-1) it appends. A position beyond the end is refused.
TEST_F(FileHandlesTest, AWritePositionedIntoAFileKeepsWhatLiesBefore) {
  const std::string old = RandomBytes(3 * kBlock + 100, 41);
  struct Case {
    int64_t offset;
    size_t size;
    size_t kept;  // bytes of the old file before the write
  } cases[] = {
      {700, 300, 700},                 // inside the second block
      {960, kBlock, 960},              // at a block boundary
      {5, 2 * kBlock, 5},              // inside the first block
      {-1, 50, old.size()},            // at the end
      {static_cast<int64_t>(old.size()), 1, old.size()},
  };
  WriteLocal("old", old);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset);
    ASSERT_EQ(Store("old", "report.bin", 0), 0) << LastErrorText();
    int rc = 0;
    const int32_t handle = Open("report.bin", 2, &rc);
    ASSERT_EQ(rc, 0) << LastErrorText();
    ASSERT_EQ(SeekWrite(handle, c.offset), 0) << LastErrorText();
    const std::string added = RandomBytes(c.size, static_cast<unsigned>(c.size));
    ASSERT_EQ(WriteAll(handle, added, 256, true), 0) << LastErrorText();
    ASSERT_EQ(Close(handle, /*flush=*/true), 0) << LastErrorText();
    EXPECT_EQ(Fetch("report.bin"), old.substr(0, c.kept) + added);
  }
  int rc = 0;
  const int32_t handle = Open("report.bin", 2, &rc);
  ASSERT_EQ(rc, 0) << LastErrorText();
  EXPECT_LT(SeekWrite(handle, 100000), 0);
  EXPECT_NE(LastErrorText().find("QELTS863E"), std::string::npos) << LastErrorText();
  EXPECT_EQ(Close(handle), 0) << LastErrorText();
}

// Writes are refused with a coded message, nothing sent: on a read-only handle, before the write
// was positioned, with a data size beyond the data, after the handle was closed, and on a number
// of another session.
TEST_F(FileHandlesTest, AWriteOnAHandleThatCannotTakeItIsRefused) {
  WriteLocal("book", RandomBytes(kBlock, 9));
  ASSERT_EQ(Store("book", "book.bin", 0), 0) << LastErrorText();
  int rc = 0;
  const int32_t read_only = Open("book.bin", 1, &rc);
  ASSERT_EQ(rc, 0) << LastErrorText();
  EXPECT_EQ(SeekWrite(read_only, 0), CNBGMessages::CodeToNumber("NBSTM008E")) << LastErrorText();
  EXPECT_EQ(WriteAll(read_only, "abc", 3, true), CNBGMessages::CodeToNumber("NBSTM008E"));

  const int32_t writable = Open("book.bin", 2, &rc);
  ASSERT_EQ(rc, 0) << LastErrorText();
  EXPECT_EQ(WriteAll(writable, "abc", 3, true), CNBGMessages::CodeToNumber("NBSTM044E"));
  ASSERT_EQ(SeekWrite(writable, 0), 0) << LastErrorText();
  SNBGFileWriteParms oversized;
  oversized.FileHandle = writable;
  oversized.DataSize = 10;
  oversized.Data.Assign(reinterpret_cast<const uint8_t*>("abc"), 3);
  SNBGFileWriteResult written;
  EXPECT_EQ(session_->FileWrite(oversized, written), CNBGMessages::CodeToNumber("NBSGS025E"));
  ASSERT_EQ(WriteAll(writable, "abc", 3, true), 0) << LastErrorText();
  ASSERT_EQ(Close(writable, /*flush=*/true), 0) << LastErrorText();
  EXPECT_EQ(Fetch("book.bin"), "abc");

  EXPECT_LT(WriteAll(writable, "more", 4, true), 0);
  EXPECT_NE(LastErrorText().find("Invalid handle"), std::string::npos) << LastErrorText();
  EXPECT_LT(SeekWrite(writable, 0), 0);
  EXPECT_EQ(VersionsOf("book.bin"), 2u);

  // The handle numbers of one session (a user's on a vault) are not another user's.
  const int32_t other = Open("book.bin", 2, &rc);
  ASSERT_EQ(rc, 0) << LastErrorText();
  std::string why;
  ASSERT_TRUE(LoadCatalogueSeed(*vault_,
                                "user bob password=B0b-s3cret-pw\nowner Payroll bob "
                                "permissions=all\n",
                                &why))
      << why;
  SessionHarness::Session second = harness_.CreateSession("Main", "bob");
  ASSERT_EQ(second.rc, 0) << SessionHarness::LastError();
  CNBCSession stranger(second.token);
  ASSERT_EQ(LogOnAndOpen(stranger, "B0b-s3cret-pw", {"Payroll"}), 0) << LastErrorText();
  SNBGFileSeekWriteParms seek;
  seek.FileHandle = other;
  SNBGFileWriteResult sought;
  EXPECT_LT(stranger.FileSeekWrite(seek, sought), 0);
  EXPECT_NE(LastErrorText().find("Invalid handle"), std::string::npos) << LastErrorText();
  EXPECT_EQ(Close(other), 0) << LastErrorText();
}

// A handle opened for writing and never written has nothing pending: its close with the final
// write closes the file, leaves it as it was and lets the handle go, on an opened file and on
// a created one.
TEST_F(FileHandlesTest, AFinalWriteOnAHandleNeverWrittenClosesTheFile) {
  const std::string content = RandomBytes(kBlock + 3, 29);
  WriteLocal("kept", content);
  ASSERT_EQ(Store("kept", "kept.bin", 0), 0) << LastErrorText();
  int rc = 0;
  const int32_t opened = Open("kept.bin", 2, &rc);
  ASSERT_EQ(rc, 0) << LastErrorText();
  const int32_t created = CreateOpen("fresh.bin");
  ASSERT_GE(created, 1);
  for (const int32_t handle : {opened, created}) {
    SCOPED_TRACE(handle == opened ? "opened" : "created");
    const char* name = handle == opened ? "kept.bin" : "fresh.bin";
    EXPECT_EQ(Close(handle, /*flush=*/true), 0) << LastErrorText();
    EXPECT_FALSE(EmulatorHasOpenFile("Payroll", "Root", name));
    EXPECT_EQ(Close(handle, /*flush=*/true), CNBGMessages::CodeToNumber("NBSGN234E"))
        << "the handle went with the close";
  }
  EXPECT_EQ(Fetch("kept.bin"), content);
  EXPECT_EQ(Fetch("fresh.bin"), "");
}

// A close whose final write the vault refused fails with that write's message and keeps the
// handle with its pending bytes; once the vault takes the write, the close goes through and the
// file holds every byte.
TEST_F(FileHandlesTest, ACloseWhoseFinalWriteFailedKeepsTheHandle) {
  const std::string content = RandomBytes(kBlock + 100, 13);
  const int32_t handle = CreateOpen("draft.bin");
  ASSERT_EQ(SeekWrite(handle, 0), 0) << LastErrorText();
  ASSERT_EQ(WriteAll(handle, content, content.size(), false), 0) << LastErrorText();

  FailService("WriteFileBlockServ");
  EXPECT_LT(Close(handle, /*flush=*/true), 0);
  EXPECT_NE(LastErrorText().find("QELTS866E"), std::string::npos) << LastErrorText();
  vault_->SetFaults(FaultSwitches{});
  EXPECT_TRUE(EmulatorHasOpenFile("Payroll", "Root", "draft.bin"));
  EXPECT_EQ(VersionsOf("draft.bin"), 1u);

  ASSERT_EQ(Close(handle, /*flush=*/true), 0) << LastErrorText();
  EXPECT_FALSE(EmulatorHasOpenFile("Payroll", "Root", "draft.bin"));
  EXPECT_EQ(Fetch("draft.bin"), content);
}

// Blocks changed on their way fail the call and change nothing: a write whose blocks the vault
// received changed fails, and the same write sent again continues where the file stood; a
// partial block changed on its way to a positioning fails the positioning.
TEST_F(FileHandlesTest, AChangedBlockFailsItsCallAndChangesNothing) {
  const std::string content = RandomBytes(4 * kBlock + 30, 17);
  const int32_t handle = CreateOpen("ledger.bin");
  ASSERT_EQ(SeekWrite(handle, 0), 0) << LastErrorText();
  const std::string first = content.substr(0, 3 * kBlock);
  FaultSwitches corrupt;
  corrupt.corrupt_block = 1;
  vault_->SetFaults(corrupt);
  EXPECT_LT(WriteAll(handle, first, first.size(), false), 0);
  EXPECT_NE(LastErrorText().find("QELTS861E"), std::string::npos) << LastErrorText();
  vault_->SetFaults(FaultSwitches{});
  ASSERT_EQ(WriteAll(handle, first, first.size(), false), 0) << LastErrorText();
  ASSERT_EQ(WriteAll(handle, content.substr(first.size()), 1000, true), 0) << LastErrorText();
  ASSERT_EQ(Close(handle, /*flush=*/true), 0) << LastErrorText();
  EXPECT_EQ(Fetch("ledger.bin"), content);

  int rc = 0;
  const int32_t again = Open("ledger.bin", 2, &rc);
  ASSERT_EQ(rc, 0) << LastErrorText();
  corrupt.corrupt_block = 2;
  vault_->SetFaults(corrupt);
  EXPECT_LT(SeekWrite(again, 2 * kBlock + 5), 0);
  EXPECT_NE(LastErrorText().find("corrupted during transmission"), std::string::npos)
      << LastErrorText();
  vault_->SetFaults(FaultSwitches{});
  EXPECT_EQ(WriteAll(again, "x", 1, true), CNBGMessages::CodeToNumber("NBSTM044E"));
  EXPECT_EQ(Close(again), 0) << LastErrorText();
  EXPECT_EQ(Fetch("ledger.bin"), content);
}

// Each write sends whole blocks and keeps the rest pending, the last write sends everything: the
// write state handed back says so (bytes written at offset 4, pending length at offset 20).
TEST_F(FileHandlesTest, AWriteSendsWholeBlocksAndKeepsTheRestPending) {
  const std::string content = RandomBytes(2100, 23);
  const int32_t handle = CreateOpen("paced.bin");
  ASSERT_EQ(SeekWrite(handle, 0), 0) << LastErrorText();
  const auto decoded = [](const std::string& text) {
    std::string bytes(text.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
  };
  struct Step {
    size_t from, size;
    bool last;
    uint64_t written;
    uint32_t pending;
  } steps[] = {{0, 1000, false, 960, 40}, {1000, 1000, false, 1920, 80}, {2000, 100, true, 2100, 0}};
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "write at " << step.from);
    std::string seek_handle;
    ASSERT_EQ(WriteAll(handle, content.substr(step.from, step.size), step.size, step.last,
                       &seek_handle),
              0)
        << LastErrorText();
    const std::string state = decoded(seek_handle);
    ASSERT_GE(state.size(), 1781u);
    uint64_t written = 0;
    uint32_t pending = 0;
    for (int i = 7; i >= 0; --i) written = (written << 8) | static_cast<uint8_t>(state[4 + i]);
    for (int i = 3; i >= 0; --i) pending = (pending << 8) | static_cast<uint8_t>(state[20 + i]);
    EXPECT_EQ(written, step.written);
    EXPECT_EQ(pending, step.pending);
  }
  ASSERT_EQ(Close(handle), 0) << LastErrorText();
  EXPECT_EQ(Fetch("paced.bin"), content);
}

}  // namespace
