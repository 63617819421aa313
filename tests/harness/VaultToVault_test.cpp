// The vault-to-vault retrieve and store through the client session, its bridge and the session
// transactions manager against an emulator: a file retrieved in its vault-to-vault form from one
// safe stays encrypted as it came and is stored with the retrieve's key into another without
// being encrypted again (the target holds the very blocks, key and chaining value of the
// source), where a plain retrieve gives back the original bytes; the key is used up by the
// store, an unknown key is refused with NBSGN234E, and the key's record goes with a closed
// handle or with the end of its session. A cut store is resumed from what the vault kept; a kept
// file that was changed is refused, and the key stays for another try.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "client/CNBCSession.h"
#include "emulator/process/CatalogueSeed.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/agent/CNBSFileEncryptionInfo.h"
#include "nimbraserver/transactions/CNBSSessionTransactionsMgr.h"
#include "nimbraserver/transactions/NBSTransactionRecords.h"
#include "tests/harness/HarnessSessions.h"
#include "tests/harness/SessionHarness.h"

namespace {


class VaultToVaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(harness_.StartAgent(), 1) << SessionHarness::LastError();
    vault_ = &harness_.AddVault("Main");
    ASSERT_NE(vault_->port(), 0);
    std::string why;
    ASSERT_TRUE(LoadCatalogueSeed(*vault_,
                                  std::string("user alice safes-admin password=") + kAlicePassword +
                                      "\nsafe Payroll description=Salaries\nowner Payroll alice "
                                      "permissions=all\nsafe Archive description=Copies\nowner "
                                      "Archive alice permissions=all\nsafe Zipped options=4\n"
                                      "owner Zipped alice permissions=all\n",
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
    EXPECT_EQ(LogOnAndOpen(*session, kAlicePassword, {"Payroll", "Archive", "Zipped"}), 0)
        << LastErrorText();
    return session;
  }

  std::string Local(const std::string& name) const { return std::string(folder_) + "/" + name; }

  std::string ReadLocal(const std::string& name) const {
    std::string back;
    if (FILE* f = std::fopen(Local(name).c_str(), "rb")) {
      char buf[65536];
      size_t n = 0;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        back.append(buf, n);
      }
      std::fclose(f);
    }
    return back;
  }

  int StoreLocal(const std::string& content, const char* safe, const std::string& name) {
    FILE* f = std::fopen(Local(name).c_str(), "wb");
    EXPECT_NE(f, nullptr);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    SNBGFileStoreParms store;
    store.SafeName = Stringic(safe);
    store.Folder = CNBGVaultFileName("Root");
    store.FileName = CNBGVaultFileName(name.c_str());
    store.LocalFile = CNBGWinFSFileName(Local(name).c_str());
    SNBGFileHandleResult stored;
    return session_->FileStore(store, stored);
  }

  // A retrieve of Root\|name| from |safe| into |local|; |v2v| asks for its vault-to-vault form.
  int Fetch(const char* safe, const std::string& name, const std::string& local, bool v2v,
            int32_t* key = nullptr) {
    SNBGFileFetchParms fetch;
    fetch.SafeName = Stringic(safe);
    fetch.Folder = CNBGVaultFileName("Root");
    fetch.FileName = CNBGVaultFileName(name.c_str());
    fetch.LocalFolder = CNBGWinFSFileName(folder_);
    fetch.LocalFile = CNBGWinFSFileName(local.c_str());
    fetch.TransferOption = v2v;
    SNBGFileFetchResult fetched;
    const int rc = session_->FileFetch(fetch, fetched);
    if (key != nullptr) {
      *key = fetched.FetchInfo.V2VHandle;
    }
    return rc;
  }

  // The vault-to-vault store of the retrieve that handed out |key|, as Root\|name| of |safe|.
  int StoreWithKey(int32_t key, const char* safe, const std::string& name) {
    SNBGFileStoreParms store;
    store.SafeName = Stringic(safe);
    store.Folder = CNBGVaultFileName("Root");
    store.FileName = CNBGVaultFileName(name.c_str());
    store.TransferOption = true;
    store.FileHandle = key;
    SNBGFileHandleResult stored;
    return session_->FileStore(store, stored);
  }

  void WriteLocal(const std::string& name, const std::string& content) const {
    FILE* f = std::fopen(Local(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }

  // What the emulator keeps of the newest version of Root\|name| in |safe|: its blocks as they
  // arrived, and the key field and chaining value they were sent under.
  struct Kept {
    std::string blocks;
    std::string key_field;
    std::string vector;
  };
  Kept KeptVersion(const char* safe, const std::string& name) {
    Kept kept;
    const StoredFileKey key{safe, "Root", name};
    uint32_t version = 0;
    StoredFileMeta meta;
    if (!vault_->files().Latest(key, &version, &meta)) {
      return kept;
    }
    if (FILE* f = std::fopen(vault_->files().DataPath(key, version).c_str(), "rb")) {
      char buf[65536];
      size_t n = 0;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        kept.blocks.append(buf, n);
      }
      std::fclose(f);
    }
    kept.key_field.assign(reinterpret_cast<const char*>(meta.key_field), sizeof meta.key_field);
    kept.vector.assign(reinterpret_cast<const char*>(meta.initial_vector), meta.vector_len);
    return kept;
  }

  SessionHarness harness_;
  VaultEmulator* vault_ = nullptr;
  CNBGToken token_;
  std::unique_ptr<CNBCSession> session_;
  char folder_[32] = "/tmp/nbv2v.XXXXXX";
};

TEST_F(VaultToVaultTest, ARetrievedFileIsStoredIntoAnotherSafeWithItsKey) {
  const size_t before = GetSessionStructs().Count();
  const std::string content = RandomBytes(480 * 5 + 17, 11);
  ASSERT_EQ(StoreLocal(content, "Payroll", "ledger.bin"), 0) << LastErrorText();

  int32_t key = 0;
  ASSERT_EQ(Fetch("Payroll", "ledger.bin", "ledger.v2v", true, &key), 0) << LastErrorText();
  EXPECT_NE(key, 0);
  EXPECT_EQ(GetSessionStructs().Count(), before + 1);

  ASSERT_EQ(StoreWithKey(key, "Archive", "ledger.bin"), 0) << LastErrorText();
  EXPECT_EQ(GetSessionStructs().Count(), before) << "the store used the key up";
  ASSERT_EQ(Fetch("Archive", "ledger.bin", "ledger.copy", false), 0) << LastErrorText();
  EXPECT_EQ(ReadLocal("ledger.copy"), content);

  // The key went with the store: a second store with it is refused, as is a key never given.
  EXPECT_EQ(StoreWithKey(key, "Archive", "again.bin"), CNBGMessages::CodeToNumber("NBSGN234E"));
  EXPECT_NE(LastErrorText().find("Invalid handle"), std::string::npos) << LastErrorText();
  EXPECT_EQ(StoreWithKey(key + 4711, "Archive", "again.bin"),
            CNBGMessages::CodeToNumber("NBSGN234E"));
  EXPECT_TRUE(vault_->files().Versions({"Archive", "Root", "again.bin"}).empty());
}

TEST_F(VaultToVaultTest, AKeyGoesWithItsClosedHandleAndWithItsSession) {
  const size_t before = GetSessionStructs().Count();
  ASSERT_EQ(StoreLocal(RandomBytes(1000, 5), "Payroll", "memo.bin"), 0) << LastErrorText();
  int32_t closed = 0;
  ASSERT_EQ(Fetch("Payroll", "memo.bin", "memo.1", true, &closed), 0) << LastErrorText();
  SNBGCloseHandleParms close;
  close.HandleType = 0;
  close.Handle = closed;
  SNBGSessionTransactionGenericResult generic;
  EXPECT_EQ(session_->CloseHandle(close, generic), 0) << LastErrorText();
  EXPECT_EQ(StoreWithKey(closed, "Archive", "memo.bin"), CNBGMessages::CodeToNumber("NBSGN234E"));
  // A key closed already is unknown: the table raises NBSGN234E's assertion.
  EXPECT_THROW((void)session_->CloseHandle(close, generic), CNBGExceptionAssertion);
  EXPECT_NE(LastErrorText().find("NBSGN234E"), std::string::npos) << LastErrorText();

  // The record goes when its session ends.
  int32_t kept = 0;
  ASSERT_EQ(Fetch("Payroll", "memo.bin", "memo.2", true, &kept), 0) << LastErrorText();
  EXPECT_EQ(GetSessionStructs().Count(), before + 1);
  session_.reset();
  ASSERT_EQ(harness_.EndSession(token_), 0) << SessionHarness::LastError();
  EXPECT_EQ(GetSessionStructs().Count(), before) << "the session's records went with it";
  session_ = NewSession();
  EXPECT_EQ(StoreWithKey(kept, "Archive", "memo.bin"), CNBGMessages::CodeToNumber("NBSGN234E"));
  EXPECT_TRUE(vault_->files().Versions({"Archive", "Root", "memo.bin"}).empty());
}

// The copy travels in its encrypted form: the local copy is the source's ciphertext (cut at the
// file's length), and the target keeps exactly the source's blocks under the source's key and
// chaining value -- a store that encrypted again would have made a new key and chaining value.
TEST_F(VaultToVaultTest, ACopyTravelsInItsEncryptedFormAndReadsBackWhole) {
  struct Case {
    const char* source;
    size_t size;
    bool text;  // compressible text (the Zipped safe compresses it)
  } cases[] = {
      {"Payroll", 0, false},          {"Payroll", 1, false},
      {"Payroll", 480, false},        {"Payroll", 480 * 7 + 1, false},
      {"Payroll", 3 << 20, false},    {"Zipped", 480 * 40 + 99, true},
      {"Zipped", (2 << 20) + 5, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source << " " << c.size);
    const std::string name = "copy" + std::to_string(++n) + ".bin";
    std::string content = RandomBytes(c.size, 20 + n);
    if (c.text) {
      for (size_t i = 0; i < content.size(); ++i) {
        content[i] = "abcdefgh \n"[static_cast<uint8_t>(content[i]) % 4 + (i % 7 == 0 ? 5 : 0)];
      }
    }
    WriteLocal(name, content);
    SNBGFileStoreParms store;
    store.SafeName = Stringic(c.source);
    store.Folder = CNBGVaultFileName("Root");
    store.FileName = CNBGVaultFileName(name.c_str());
    store.LocalFile = CNBGWinFSFileName(Local(name).c_str());
    SNBGFileHandleResult stored;
    ASSERT_EQ(session_->FileStore(store, stored), 0) << LastErrorText();

    int32_t key = 0;
    ASSERT_EQ(Fetch(c.source, name, name + ".v2v", true, &key), 0) << LastErrorText();
    const Kept source = KeptVersion(c.source, name);
    const std::string local = ReadLocal(name + ".v2v");
    ASSERT_LE(local.size(), source.blocks.size());
    EXPECT_EQ(local, source.blocks.substr(0, local.size())) << "the local copy is the ciphertext";
    if (!c.text) {
      EXPECT_EQ(local.size(), c.size);
    }
    struct stat st {};
    ASSERT_EQ(::stat(Local(name + ".v2v").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_EQ(StoreWithKey(key, "Archive", name), 0) << LastErrorText();
    const Kept target = KeptVersion("Archive", name);
    EXPECT_TRUE(target.blocks == source.blocks) << "the blocks went as they were";
    EXPECT_EQ(target.key_field, source.key_field);
    EXPECT_EQ(target.vector, source.vector);

    ASSERT_EQ(Fetch("Archive", name, name + ".back", false), 0) << LastErrorText();
    EXPECT_TRUE(ReadLocal(name + ".back") == content);
  }
}

// A compressed file's offset table travels with its copy: the vault-to-vault retrieve receives
// it beside the local copy (byte for byte the source version's), the store hands it on, and the
// target version keeps the same table, so that the target can find its way into the compressed
// data as the source could; the file retrieved from the target is whole. A table that an earlier
// copy left beside the local file is not sent with an uncompressed one.
TEST_F(VaultToVaultTest, ACompressedCopyTakesItsOffsetTableAlong) {
  std::string text = RandomBytes((3 << 20) + 77, 61);
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = "abcdefgh \n"[static_cast<uint8_t>(text[i]) % 4 + (i % 7 == 0 ? 5 : 0)];
  }
  ASSERT_EQ(StoreLocal(text, "Zipped", "big.txt"), 0) << LastErrorText();
  const auto table_of = [this](const char* safe, const std::string& name, uint32_t* entries) {
    const StoredFileKey key{safe, "Root", name};
    uint32_t version = 0;
    StoredFileMeta meta;
    EXPECT_TRUE(vault_->files().Latest(key, &version, &meta));
    *entries = static_cast<uint32_t>(meta.offset_entries);
    std::string table;
    if (FILE* f = std::fopen(vault_->files().TablePath(key, version).c_str(), "rb")) {
      char buf[4096];
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) {
        table.append(buf, n);
      }
      std::fclose(f);
    }
    return table;
  };
  uint32_t source_entries = 0;
  const std::string source_table = table_of("Zipped", "big.txt", &source_entries);
  ASSERT_GT(source_entries, 1u) << "a compressed store of several members has a table";
  ASSERT_EQ(source_table.size(), 4 + 16 * static_cast<size_t>(source_entries));

  int32_t key = 0;
  ASSERT_EQ(Fetch("Zipped", "big.txt", "big.v2v", true, &key), 0) << LastErrorText();
  EXPECT_EQ(ReadLocal("big.v2v.ot"), source_table);
  ASSERT_EQ(StoreWithKey(key, "Archive", "big.txt"), 0) << LastErrorText();
  uint32_t target_entries = 0;
  EXPECT_EQ(table_of("Archive", "big.txt", &target_entries), source_table);
  EXPECT_EQ(target_entries, source_entries);
  EXPECT_TRUE(KeptVersion("Archive", "big.txt").blocks == KeptVersion("Zipped", "big.txt").blocks);
  ASSERT_EQ(Fetch("Archive", "big.txt", "big.back", false), 0) << LastErrorText();
  EXPECT_TRUE(ReadLocal("big.back") == text);

  // An uncompressed file copied to the same local name: the old table is gone and none is sent.
  ASSERT_EQ(StoreLocal(RandomBytes(480 * 9 + 3, 77), "Payroll", "plain.bin"), 0) << LastErrorText();
  ASSERT_EQ(Fetch("Payroll", "plain.bin", "big.v2v", true, &key), 0) << LastErrorText();
  EXPECT_NE(::access(Local("big.v2v.ot").c_str(), F_OK), 0);
  WriteLocal("big.v2v.ot", source_table);  // put back by hand: an uncompressed copy ignores it
  ASSERT_EQ(StoreWithKey(key, "Archive", "plain.bin"), 0) << LastErrorText();
  uint32_t plain_entries = 0;
  EXPECT_EQ(table_of("Archive", "plain.bin", &plain_entries), "");
  EXPECT_EQ(plain_entries, 0u);
}

// A copy whose store is cut (after 700 blocks; the vault acknowledges every 300) fails and keeps
// its key; the vault keeps what it acknowledged, and a store that may resume sends only the
// rest -- with the cut still on, a store of the whole file could not get through. The resumed
// part goes as it is too: the target holds the source's very blocks.
TEST_F(VaultToVaultTest, ACutCopyIsResumedFromWhatTheVaultKept) {
  const std::string content = RandomBytes(480 * 1000 + 17, 31);
  ASSERT_EQ(StoreLocal(content, "Payroll", "cut.bin"), 0) << LastErrorText();
  int32_t key = 0;
  ASSERT_EQ(Fetch("Payroll", "cut.bin", "cut.v2v", true, &key), 0) << LastErrorText();
  FaultSwitches faults;
  faults.cut_transfer_after_blocks = 700;
  vault_->SetFaults(faults);
  SNBGFileStoreParms store;
  store.SafeName = Stringic("Archive");
  store.Folder = CNBGVaultFileName("Root");
  store.FileName = CNBGVaultFileName("cut.bin");
  store.TransferOption = true;
  store.FileHandle = key;
  store.ResumeParms.ResumeMode = 0;
  SNBGFileHandleResult stored;
  EXPECT_NE(session_->FileStore(store, stored), 0);
  EXPECT_TRUE(vault_->files().Versions({"Archive", "Root", "cut.bin"}).empty());

  store.ResumeParms.ResumeMode = 1;
  const int rc = session_->FileStore(store, stored);
  vault_->SetFaults(FaultSwitches());
  ASSERT_EQ(rc, 0) << LastErrorText();
  EXPECT_EQ(vault_->files().Versions({"Archive", "Root", "cut.bin"}).size(), 1u);
  EXPECT_TRUE(KeptVersion("Archive", "cut.bin").blocks == KeptVersion("Payroll", "cut.bin").blocks);
  ASSERT_EQ(Fetch("Archive", "cut.bin", "cut.back", false), 0) << LastErrorText();
  EXPECT_TRUE(ReadLocal("cut.back") == content);
}

// A vault-to-vault retrieve says so in the log (NBSPS021I). One that may be resumed receives
// into its target, which a cut (at block 450; the vault acknowledges every 300) hands back as the
// partial file to go on from. Resumed from a partial file that the caller keeps elsewhere, the
// copy stays where it was received -- that file is its local copy, which the store with the key
// sends -- and the target is not made again.
TEST_F(VaultToVaultTest, AResumableCopyStaysInThePartialFileItWasReceivedInto) {
  const std::string content = RandomBytes(480 * 1000 + 17, 37);
  ASSERT_EQ(StoreLocal(content, "Payroll", "long.bin"), 0) << LastErrorText();
  const auto retrieve = [&](const std::string& partial, SNBGFileFetchResult& fetched) {
    SNBGFileFetchParms fetch = ResumableFetch("Payroll", "long.bin", folder_, "long.v2v", partial);
    fetch.TransferOption = true;
    return session_->FileFetch(fetch, fetched);
  };
  FaultSwitches cut_at;
  cut_at.cut_transfer_after_blocks = 450;
  cut_at.cut_at_file_block = true;
  vault_->SetFaults(cut_at);
  SNBGFileFetchResult cut;
  EXPECT_NE(retrieve("", cut), 0);
  vault_->SetFaults(FaultSwitches{});
  EXPECT_NE(harness_.ReadLog("Nimbra.Debug.log").find(
                "NBSPS021I V2V file retrieval [Root\\long.bin]."),
            std::string::npos);
  EXPECT_EQ(std::string(cut.FetchInfo.TempFullFileNameForResume.Cstr()), Local("long.v2v"));
  ASSERT_EQ(ReadLocal("long.v2v").size(), 300u * 480u) << "what the vault acknowledged";

  ASSERT_EQ(std::rename(Local("long.v2v").c_str(), Local("kept.part").c_str()), 0);
  ASSERT_EQ(std::rename((Local("long.v2v") + "md.tmp").c_str(),
                        (Local("kept.part") + "md.tmp").c_str()),
            0);
  SNBGFileFetchResult resumed;
  ASSERT_EQ(retrieve(Local("kept.part"), resumed), 0) << LastErrorText();
  EXPECT_EQ(ReadLocal("kept.part").size(), content.size()) << "the whole copy";
  struct stat st {};
  EXPECT_NE(::stat(Local("long.v2v").c_str(), &st), 0) << "the copy stays in its partial file";
  ASSERT_EQ(StoreWithKey(resumed.FetchInfo.V2VHandle, "Archive", "long.bin"), 0)
      << LastErrorText();
  EXPECT_TRUE(KeptVersion("Archive", "long.bin").blocks ==
              KeptVersion("Payroll", "long.bin").blocks);
  ASSERT_EQ(Fetch("Archive", "long.bin", "long.back", false), 0) << LastErrorText();
  EXPECT_TRUE(ReadLocal("long.back") == content);
}

// A kept copy that was changed is not stored: the vault refuses compressed data that no longer
// inflates to the file, the client a copy whose length no longer fits its last block or its
// size. The failed store keeps the key, and the copy put right goes.
TEST_F(VaultToVaultTest, AChangedCopyIsRefusedAndTheKeyStays) {
  const std::string plain = RandomBytes(480 * 5 + 17, 41);
  std::string text(480 * 30 + 5, 'x');
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = "lorem ipsum dolor\n"[(i * 7 + i / 13) % 18];
  }
  struct Case {
    const char* safe;
    const std::string* content;
    std::function<void(std::string&)> change;
    const char* refusal;
  } cases[] = {
      {"Zipped", &text, [](std::string& b) { b[b.size() / 2] ^= 0x20; }, "does not inflate"},
      {"Payroll", &plain, [](std::string& b) { b.resize(b.size() - 7); },
       "Not enough random bytes supplied (7)."},
      {"Payroll", &plain, [](std::string& b) { b.append(480, 'z'); }, "QELCM039S"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    const std::string name = "changed" + std::to_string(++n) + ".bin";
    ASSERT_EQ(StoreLocal(*c.content, c.safe, name), 0) << LastErrorText();
    int32_t key = 0;
    ASSERT_EQ(Fetch(c.safe, name, name + ".v2v", true, &key), 0) << LastErrorText();
    const std::string kept = ReadLocal(name + ".v2v");
    std::string changed = kept;
    c.change(changed);
    WriteLocal(name + ".v2v", changed);
    EXPECT_NE(StoreWithKey(key, "Archive", name), 0);
    EXPECT_NE(LastErrorText().find(c.refusal), std::string::npos) << LastErrorText();
    EXPECT_TRUE(vault_->files().Versions({"Archive", "Root", name}).empty());
    WriteLocal(name + ".v2v", kept);
    ASSERT_EQ(StoreWithKey(key, "Archive", name), 0) << LastErrorText();
    ASSERT_EQ(Fetch("Archive", name, name + ".back", false), 0) << LastErrorText();
    EXPECT_TRUE(ReadLocal(name + ".back") == *c.content);
  }
}

}  // namespace
