// The vault-to-vault retrieve and store through the client session, its bridge and the session
// transactions manager against an emulator: a file retrieved in its vault-to-vault form from one
// safe is stored with the retrieve's key into another, where a plain retrieve gives back the
// original bytes; the key is used up by the store, an unknown key is refused with NBSGN234E,
// and the key's record goes with a closed handle or with the end of its session.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "client/CNBCSession.h"
#include "emulator/CatalogueSeed.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/agent/CNBSFileEncryptionInfo.h"
#include "nimbraserver/transactions/CNBSSessionTransactionsMgr.h"
#include "nimbraserver/transactions/NBSTransactionRecords.h"
#include "tests/harness/HarnessSessions.h"
#include "tests/harness/SessionHarness.h"

namespace {

constexpr char kAlicePassword[] = "Tr0ub4dor&3-alice";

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
                                      "Archive alice permissions=all\n",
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
    EXPECT_EQ(LogOnAndOpen(*session, kAlicePassword, {"Payroll", "Archive"}), 0) << LastErrorText();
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
  EXPECT_EQ(session_->CloseHandle(close, generic), CNBGMessages::CodeToNumber("NBSGN234E"));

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

}  // namespace
