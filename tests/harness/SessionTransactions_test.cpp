// The session's transactions through the client session, its local bridge and the session
// transactions manager, against an emulator: logon, safe open and close, logoff; the coded
// failures and their classes (a wrong password, an unknown safe, a dropped connection); the
// bundle refusal; a row whose operation is not in this build; the instance's exclusive use;
// the files and folders lists and the searches; the compression a safe's options choose for a
// store.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "client/CNBCBridgeLocalSession.h"
#include "client/CNBCSession.h"
#include "emulator/process/CatalogueSeed.h"
#include "emulator/process/FileContentStore.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbrageneric/crypto/tscrypto_symseal.h"
#include "nimbraserver/transactions/CNBSSessionTransactionsMgr.h"
#include "nimbraserver/transactions/NBSTransactionRecords.h"
#include "qelglbl/transfer/FileTransferRecord.h"
#include "tests/harness/SessionHarness.h"
#include "testsupport/TestText.h"

namespace {


using testsupport::Number;
using testsupport::Text;

using testsupport::LastText;

SNBGLogonParms Password(const char* password) {
  SNBGLogonParms parms;
  parms.PasswordI18N.AssignUTF8(password);
  parms.ClientID = Stringic("DORIX");
  return parms;
}

SNBGSafeOpenParms OpenParms(const char* safe) {
  SNBGSafeOpenParms parms;
  parms.SafeName = Stringic(safe);
  parms.RequestID = -1;
  return parms;
}

class SessionTransactionsTest : public ::testing::Test {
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
                                      "permissions=all\n",
                                  &why))
        << why;
    SessionHarness::Session created = harness_.CreateSession("Main", "alice");
    ASSERT_EQ(created.rc, 0) << SessionHarness::LastError();
    token_ = created.token;
    session_ = std::make_unique<CNBCSession>(token_);
  }

  void LogOn() {
    SNBGLogonInfo info;
    ASSERT_EQ(session_->Logon(Password(kAlicePassword), info), 0) << LastText();
  }

  SNBGGetErrorTypeResult ErrorType() {
    SNBGGetErrorTypeResult kinds;
    // The control call clears the thread's error first: classify a copy of it instead.
    CNBSSessionTransactionsMgr& manager = session_->GetBridge().GetManager();
    EXPECT_EQ(manager.GetErrorType(SNBGSessionTransactionGenericParms(), kinds), 0);
    return kinds;
  }

  SessionHarness harness_;
  VaultEmulator* vault_ = nullptr;
  CNBGToken token_;
  std::unique_ptr<CNBCSession> session_;
};

TEST_F(SessionTransactionsTest, LogonSafeOpenAndCloseLogoff) {
  SNBGLogonInfo info;
  ASSERT_EQ(session_->Logon(Password(kAlicePassword), info), 0) << LastText();
  EXPECT_STREQ(CNBGI18NString(info.UserName).GetAscii(), "alice");
  EXPECT_FALSE(CNBGI18NString(info.ServerVersion).IsEmpty());
  EXPECT_TRUE(harness_.Instance(token_)->IsLoggedOn());
  EXPECT_EQ(session_->GetSessionState(), 0) << "a password logon";
  EXPECT_EQ(vault_->SessionCount(), 1u);

  // A second logon of the user shares the vault session (the vault refuses a second one with
  // QELTS515E) and returns what the first returned.
  SNBGLogonInfo shared;
  ASSERT_EQ(session_->Logon(Password(kAlicePassword), shared), 0) << LastText();
  EXPECT_EQ(vault_->SessionCount(), 1u);
  EXPECT_STREQ(CNBGI18NString(shared.UserName).GetAscii(), "alice");
  EXPECT_STREQ(CNBGI18NString(shared.ServerVersion).GetAscii(),
               CNBGI18NString(info.ServerVersion).GetAscii());
  EXPECT_NE(info.LastLogonDate, 0);
  EXPECT_EQ(shared.LastLogonDate, info.LastLogonDate);
  EXPECT_EQ(shared.PasswordExpirationDate, info.PasswordExpirationDate);

  SNBGSessionInstanceCharactersResult before;
  ASSERT_EQ(session_->GetSessionInstanceCharacters(SNBGSessionTransactionGenericParms(), before),
            0);
  SNBGSafe safe;
  ASSERT_EQ(session_->SafeOpen(OpenParms("Payroll"), safe), 0) << LastText();
  EXPECT_STREQ(safe.SafeName.Cstr(), "Payroll");
  SNBGSafeDetails details;
  SNBGSafeDetailsParms details_parms;
  details_parms.SafeName = Stringic("Payroll");
  ASSERT_EQ(session_->GetSafeDetails(details_parms, details), 0) << LastText();
  SNBGSafeCloseParms close;
  close.SafeName = Stringic("Payroll");
  SNBGSessionTransactionGenericResult generic;
  ASSERT_EQ(session_->SafeClose(close, generic), 0) << LastText();
  SNBGSessionInstanceCharactersResult characters;
  ASSERT_EQ(session_->GetSessionInstanceCharacters(SNBGSessionTransactionGenericParms(),
                                                   characters),
            0);
  EXPECT_EQ(characters.InstanceCharacters.SessionInstanceOptions,
            before.InstanceCharacters.SessionInstanceOptions)
      << "the close puts the instance's options back";

  SNBGLogoffParms logoff;
  logoff.bForceLogoff = true;
  ASSERT_EQ(session_->Logoff(logoff, generic), 0) << LastText();
  EXPECT_FALSE(harness_.Instance(token_)->IsLoggedOn());
  EXPECT_EQ(session_->Logoff(logoff, generic), Number("NBSTM006E"));
  EXPECT_EQ(session_->SafeOpen(OpenParms("Payroll"), safe), Number("NBSTM006E"))
      << "no transaction runs on an instance that is not logged on";
}

// The instance's one-shot server-reply callback: a failed run and an operation collected into
// a bundle leave it set; the next reply that comes is handed to it once, and it is cleared.
TEST_F(SessionTransactionsTest, TheServerReplyCallbackTakesTheNextReplyOnce) {
  LogOn();
  static int calls = 0;
  static uint32_t records = 0;
  calls = 0;
  records = 0;
  CNBSSessionInstance& instance = *harness_.Instance(token_);
  ASSERT_EQ(instance.SetServerReplyCallback([](void* reply) {
              ++calls;
              records = static_cast<UXRSServiceOutput*>(reply)->uRecordCount;
              return 0;
            }),
            0);
  SNBGSafe safe;
  EXPECT_NE(session_->SafeOpen(OpenParms("NoSuchSafe"), safe), 0);
  EXPECT_EQ(calls, 0);
  EXPECT_NE(instance.GetServerReplyCallback(), nullptr) << "kept for a reply that comes";
  // Collected into a bundle, an operation has no reply yet.
  SNBGSessionTransactionGenericResult none;
  ASSERT_EQ(session_->BundleStart(SNBGBundleStartParms(), none), 0) << LastText();
  SNBGSafe collected;
  ASSERT_EQ(session_->SafeOpen(OpenParms("Payroll"), collected), 0) << LastText();
  ASSERT_EQ(session_->BundleEnd(SNBGSessionTransactionGenericParms(), none), 0);
  EXPECT_EQ(calls, 0);
  ASSERT_EQ(session_->SafeOpen(OpenParms("Payroll"), safe), 0) << LastText();
  EXPECT_EQ(calls, 1);
  EXPECT_GT(records, 0u) << "the safe's record";
  EXPECT_EQ(instance.GetServerReplyCallback(), nullptr);
  SNBGSafeDetailsParms details_parms;
  details_parms.SafeName = Stringic("Payroll");
  SNBGSafeDetails details;
  ASSERT_EQ(session_->GetSafeDetails(details_parms, details), 0) << LastText();
  EXPECT_EQ(calls, 1) << "one-shot";
}

TEST_F(SessionTransactionsTest, FailuresCarryTheirCodeAndClass) {
  // A wrong password: the vault's own refusal, neither a communication error nor a lost
  // session; the instance stays logged off.
  SNBGLogonInfo info;
  const int wrong = session_->Logon(Password("not-the-password"), info);
  EXPECT_EQ(wrong, Number("QELTS004E")) << LastText();
  EXPECT_EQ(CNBGError::Current().GetLastErrorNumberOf("QEL"), Number("QELTS004E"));
  SNBGGetErrorTypeResult kinds = ErrorType();
  EXPECT_FALSE(kinds.IsCommError);
  EXPECT_FALSE(kinds.IsCommSessionError);
  EXPECT_FALSE(harness_.Instance(token_)->IsLoggedOn());

  LogOn();
  // An unknown safe: the vault's code, and a vault error.
  SNBGSafe safe;
  EXPECT_EQ(session_->SafeOpen(OpenParms("NoSuchSafe"), safe), Number("QELTS821E")) << LastText();
  EXPECT_NE(LastText().find("NoSuchSafe"), std::string::npos) << LastText();
  kinds = ErrorType();
  EXPECT_FALSE(kinds.IsCommError);

  // A dropped connection: a communication error, and the session says it is disconnected.
  FaultSwitches drop;
  drop.drop_at = DropPoint::kAfterRequest;
  vault_->SetFaults(drop);
  const int dropped = session_->SafeOpen(OpenParms("Payroll"), safe);
  vault_->SetFaults(FaultSwitches());
  EXPECT_LT(dropped, 0);
  const int comm = CNBGError::Current().GetLastErrorNumberOf("QEL");
  EXPECT_TRUE(CNBSSessionTransactionsMgr::IsCommError(comm)) << LastText();
  kinds = ErrorType();
  EXPECT_TRUE(kinds.IsCommError) << LastText();
  SNBGIsDisconnectedResult disconnected;
  EXPECT_EQ(session_->GetBridge().GetManager().IsSessionDisconnected(
                SNBGSessionTransactionGenericParms(), disconnected),
            0);
  EXPECT_TRUE(disconnected.IsCommError);

  // The pooled connection was not given back broken: the next transaction connects anew.
  EXPECT_EQ(session_->SafeOpen(OpenParms("Payroll"), safe), 0) << LastText();
}

TEST_F(SessionTransactionsTest, ABundleRefusingEntryPointInsideABundle) {
  LogOn();
  SNBGSessionTransactionGenericResult generic;
  ASSERT_EQ(session_->BundleStart(SNBGBundleStartParms(), generic), 0) << LastText();
  EXPECT_TRUE(session_->IsBundleStarted());
  EXPECT_EQ(session_->BundleStart(SNBGBundleStartParms(), generic), Number("NBSTM611E"));

  // Refused before anything is built or sent, the result untouched, the name in the text.
  SNBGSafeRenameParms rename;
  rename.SafeName = Stringic("Payroll");
  rename.NewSafeName = Stringic("Wages");
  SNBGSafeDetails renamed;
  renamed.SafeName = Stringic("untouched");
  const uint64_t replies = vault_->RepliesSent();
  EXPECT_EQ(session_->SafeRename(rename, renamed), Number("NBSTM601E"));
  EXPECT_EQ(Number("NBSTM601E"), -2525601);
  EXPECT_NE(LastText().find("Bundle is not supported in this transaction [SafeRename]."),
            std::string::npos)
      << LastText();
  EXPECT_STREQ(renamed.SafeName.Cstr(), "untouched");
  // The hand-written transactions refuse it the same way, with their own names.
  SNBGSafeCloseParms close;
  close.SafeName = Stringic("Payroll");
  EXPECT_EQ(session_->SafeClose(close, generic), Number("NBSTM601E"));
  EXPECT_NE(LastText().find("[SafeClose]"), std::string::npos) << LastText();
  SNBGLogoffParms logoff;
  EXPECT_EQ(session_->Logoff(logoff, generic), Number("NBSTM601E"));
  EXPECT_EQ(vault_->RepliesSent(), replies) << "nothing went to the vault";
  EXPECT_EQ(session_->GetBridge().GetManager().GetLiveOperationCount(), 0);

  ASSERT_EQ(session_->BundleEnd(SNBGSessionTransactionGenericParms(), generic), 0);
  EXPECT_FALSE(session_->IsBundleStarted());
  EXPECT_EQ(session_->BundleEnd(SNBGSessionTransactionGenericParms(), generic),
            Number("NBSTM612E"));
}

// StartTunnel asks the vault to start its tunnel on the session's connection and hands the
// caller that connection's control socket and a seal of its own, a copy of the session's: it
// seals as the session's does, and freeing it leaves the session's seal working.
TEST_F(SessionTransactionsTest, StartTunnelHandsTheConnectionAndACopyOfTheSeal) {
  LogOn();
  const uint64_t replies = vault_->RepliesSent();
  SNBGStartTunnelResult tunnel;
  ASSERT_EQ(session_->StartTunnel(SNBGSessionTransactionGenericParms(), tunnel), 0) << LastText();
  EXPECT_EQ(vault_->RepliesSent(), replies + 1) << "StartTunnelServ went to the vault";
  Comm_server_block* block = session_->GetBridge().GetManager().GetSessionBlock();
  ASSERT_NE(block, nullptr);
  EXPECT_NE(tunnel.ControlSocket, 0);
  EXPECT_EQ(tunnel.ControlSocket, static_cast<int64_t>(block->hControlSocket))
      << "the control socket stays with the session's block";
  ASSERT_NE(tunnel.Seal, nullptr);
  ASSERT_NE(tunnel.Seal, block->pSeal) << "a copy, not the session's own";
  std::vector<unsigned char> sealed;
  EXPECT_EQ(tunnel.Seal->Seal(std::vector<unsigned char>{'t', 'u', 'n'}, sealed), 0);
  EXPECT_GT(sealed.size(), 3u);
  tscrypto_symseal_free(&tunnel.Seal);
  // The session goes on over its own seal.
  SNBGSafe opened;
  EXPECT_EQ(session_->SafeOpen(OpenParms("Payroll"), opened), 0) << LastText();
}

TEST_F(SessionTransactionsTest, TheLastHandWrittenRowsRefuseWhatTheyCannotDo) {
  LogOn();
  const uint64_t replies = vault_->RepliesSent();
  // A certificate logon whose serial number is not hexadecimal names no certificate; a logon as
  // the session's user needs an agent's session above it. Neither sends anything, and neither
  // is the "not in this build" answer.
  const struct {
    const char* serial;
    const char* issuer;
  } kBadCertificates[] = {{"", "CN=Issuing CA,O=Corp"}, {"XYZ", "CN=Issuing CA,O=Corp"},
                          {"0A1", "CN=Issuing CA,O=Corp"}};
  for (const auto& c : kBadCertificates) {
    SCOPED_TRACE(c.serial);
    SNBGLogonPKIParms pki;
    pki.CertificateSerialNumber = Stringic(c.serial);
    pki.CertificateIssuer = Stringic(c.issuer);
    SNBGLogonInfo pki_info;
    EXPECT_EQ(session_->LogonPKI(pki, pki_info), Number("NBSPK032E"));
    EXPECT_NE(LastText().find("NBSPK032E Invalid Parameters for PKI Logon."), std::string::npos)
        << LastText();
  }
  SNBGLogonAsParms logon_as;
  SNBGLogonInfo logged_on_as;
  EXPECT_LT(session_->LogonAs(logon_as, logged_on_as), 0);
  EXPECT_EQ(LastText().find("NBSTM095E"), std::string::npos) << LastText();
  EXPECT_EQ(vault_->RepliesSent(), replies);
}

TEST_F(SessionTransactionsTest, TheClientSessionChecksTheRequestFirst) {
  LogOn();
  // An empty safe name fails the request's own checks: nothing reaches the bridge.
  SNBGSafe safe;
  const uint64_t replies = vault_->RepliesSent();
  const int rc = session_->SafeOpen(OpenParms(""), safe);
  EXPECT_LT(rc, 0);
  EXPECT_EQ(vault_->RepliesSent(), replies);
}

TEST_F(SessionTransactionsTest, TheInstanceIsUsedByOneCallerAtATime) {
  LogOn();
  std::shared_ptr<CNBSSessionInstance> instance = harness_.Instance(token_);
  ASSERT_EQ(instance->Lock(), 0);
  SNBGSafe safe;
  EXPECT_EQ(session_->SafeOpen(OpenParms("Payroll"), safe), Number("NBSSE001E"))
      << "a busy instance answers at once";
  EXPECT_FALSE(session_->IsBundleStarted());
  instance->Unlock();

  // An exception that leaves the manager releases the instance and passes on: an unknown
  // file handle.
  SNBGCloseHandleParms close;
  close.HandleType = 1;
  close.Handle = 4711;
  SNBGSessionTransactionGenericResult generic;
  EXPECT_THROW((void)session_->CloseHandle(close, generic), CNBGExceptionAssertion);
  EXPECT_EQ(instance->Lock(), 0) << "the bridge gave the instance back";
  instance->Unlock();
  close.HandleType = 2;
  EXPECT_EQ(session_->CloseHandle(close, generic), -1);

  // The one-call settings hold through other control calls for the transaction that follows
  // them, and end with it.
  ASSERT_EQ(session_->DisableMDCOnce(), 0);
  ASSERT_EQ(session_->DisableFilesMDCOnce(), 0);
  ASSERT_EQ(session_->AddIgnoredMessage(MuscleString("QELTS821E")), 0);
  EXPECT_FALSE(session_->IsBundleStarted());
  EXPECT_TRUE(instance->IsMDCDisabledOnce());
  EXPECT_TRUE(instance->IsFilesMDCDisabledOnce());
  EXPECT_TRUE(instance->IsMessageIgnored(MuscleString("QELTS821E")));
  EXPECT_EQ(session_->SafeOpen(OpenParms("Payroll"), safe), 0);
  EXPECT_FALSE(instance->IsMDCDisabledOnce());
  EXPECT_FALSE(instance->IsFilesMDCDisabledOnce());
  EXPECT_FALSE(instance->IsMessageIgnored(MuscleString("QELTS821E")));
}

// The manager's own control operations: the vault id only once logged on, the time-out of the
// session's connection in seconds, and a further instance of the session that shares its logon.
TEST_F(SessionTransactionsTest, TheManagersVaultIdTimeoutAndFurtherInstances) {
  CNBSSessionTransactionsMgr& manager = session_->GetBridge().GetManager();
  SNBGVaultIdResult id;
  EXPECT_EQ(manager.GetVaultId(SNBGSessionTransactionGenericParms(), id), Number("NBSTM006E"));
  LogOn();
  ASSERT_EQ(manager.GetVaultId(SNBGSessionTransactionGenericParms(), id), 0) << LastText();
  std::shared_ptr<CNBSSessionInstance> instance = harness_.Instance(token_);
  const Comm_server_block* block = instance->GetCommServerBlock().GetLegacyBlock();
  std::string hex;
  for (uint8_t byte : block->VaultId) {
    static const char kHex[] = "0123456789ABCDEF";
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0xF];
  }
  EXPECT_EQ(std::string(id.VaultId.Cstr()), hex);
  EXPECT_EQ(hex.size(), 2 * sizeof block->VaultId);

  SNBGSetTimeoutParms timeout;
  timeout.Timeout = 7;
  SNBGSessionTransactionGenericResult generic;
  ASSERT_EQ(manager.SetTimeout(timeout, generic), 0);
  EXPECT_EQ(instance->GetCommServerBlock().GetLegacyBlock()->iTimeoutMs, 7000);

  SNBGSessionFactoryResult created;
  ASSERT_EQ(manager.CreateSessionInstance(SNBGSessionTransactionGenericParms(), created), 0)
      << LastText();
  EXPECT_STREQ(created.UserName.GetUTF8(), "alice");
  std::shared_ptr<CNBSSessionInstance> further = harness_.Instance(created.Token);
  ASSERT_NE(further, nullptr);
  EXPECT_NE(further.get(), instance.get());
  EXPECT_EQ(further->GetSession(), instance->GetSession()) << "one session, two instances";
  CNBCSession second(created.Token);
  SNBGSafe safe;
  EXPECT_EQ(second.SafeOpen(OpenParms("Payroll"), safe), 0) << LastText();
}

TEST_F(SessionTransactionsTest, AnUnknownTokenMakesNoSession) {
  CNBGToken unknown;
  unknown.Assign(reinterpret_cast<const uint8_t*>("0123456789abcdef0123456789abcdef"), 32);
  EXPECT_THROW(CNBCSession{unknown}, CNBGExceptionAssertion);
}

TEST_F(SessionTransactionsTest, DoesSafeExistReportsAMissingSafeAsMissing) {
  LogOn();
  SNBGSafeOneListParms parms;
  parms.SafeName = Stringic("NoSuchSafe");
  SNBGSafe safe;
  EXPECT_LT(session_->DoesSafeExist(parms, safe), 0) << "a missing safe is never found";
  // An ignored message keeps only its failure out of the log: within the call that ignores it,
  // the transaction still fails with the vault's code.
  CNBSSessionTransactionsMgr& manager = session_->GetBridge().GetManager();
  ASSERT_EQ(manager.TryLockSessionInstance(), 0);
  ASSERT_EQ(manager.AddIgnoredMessage(MuscleString("QELTS821E")), 0);
  EXPECT_EQ(manager.SafeOpen(OpenParms("NoSuchSafe"), safe), Number("QELTS821E"));
  manager.EndTransaction();
  ASSERT_EQ(manager.UnlockSessionInstance(), 0);

  parms.SafeName = Stringic("Payroll");
  EXPECT_EQ(session_->DoesSafeExist(parms, safe), 0) << LastText();
  EXPECT_STREQ(safe.SafeName.Cstr(), "Payroll");
}

// A file and a password object through the session's transactions: the store reads the local
// file, the retrieve writes the local target, a failed retrieve leaves nothing where there was
// nothing, and the stores report no open handle.
TEST_F(SessionTransactionsTest, FilesAndPasswordObjectsThroughTheTransactions) {
  LogOn();
  SNBGSafe safe;
  ASSERT_EQ(session_->SafeOpen(OpenParms("Payroll"), safe), 0) << LastText();
  char folder[] = "/tmp/nbfiletx.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string local = std::string(folder) + "/plan.txt";
  const std::string content(5000, 'p');
  {
    FILE* f = std::fopen(local.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
  SNBGFileStoreParms store;
  store.SafeName = Stringic("Payroll");
  store.Folder = CNBGVaultFileName("Root");
  store.FileName = CNBGVaultFileName("plan.txt");
  store.LocalFile = CNBGWinFSFileName(local.c_str());
  SNBGFileHandleResult stored;
  stored.FileHandle = 5;
  ASSERT_EQ(session_->FileStore(store, stored), 0) << LastText();
  EXPECT_EQ(stored.FileHandle, 0);

  SNBGFileFetchParms fetch;
  fetch.SafeName = Stringic("Payroll");
  fetch.Folder = CNBGVaultFileName("Root");
  fetch.FileName = CNBGVaultFileName("plan.txt");
  fetch.LocalFolder = CNBGWinFSFileName(folder);
  fetch.LocalFile = CNBGWinFSFileName("copy.txt");
  SNBGFileFetchResult fetched;
  ASSERT_EQ(session_->FileFetch(fetch, fetched), 0) << LastText();
  std::string back;
  if (FILE* f = std::fopen((std::string(folder) + "/copy.txt").c_str(), "rb")) {
    char buf[8192];
    const size_t n = std::fread(buf, 1, sizeof buf, f);
    back.assign(buf, n);
    std::fclose(f);
  }
  EXPECT_EQ(back, content);
  fetch.FileName = CNBGVaultFileName("absent.txt");
  fetch.LocalFile = CNBGWinFSFileName("absent.txt");
  EXPECT_LT(session_->FileFetch(fetch, fetched), 0);
  EXPECT_NE(access((std::string(folder) + "/absent.txt").c_str(), F_OK), 0);

  SNBGPutPasswordObjectParms put;
  put.SafeName = Stringic("Payroll");
  put.Folder = CNBGVaultFileName("Root");
  put.FileName = CNBGVaultFileName("db");
  put.Password = destructablestring("pa55-w0rd");
  SNBGFileHandleResult put_result;
  ASSERT_EQ(session_->PutPasswordObject(put, put_result), 0) << LastText();
  SNBGGetPasswordObjectParms get;
  get.SafeName = Stringic("Payroll");
  get.Folder = CNBGVaultFileName("Root");
  get.FileName = CNBGVaultFileName("db");
  SNBGPasswordObject object;
  ASSERT_EQ(session_->GetPasswordObject(get, object), 0) << LastText();
  EXPECT_STREQ(object.Password.Cstr(), "pa55-w0rd");
  std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

// A safe whose options ask for compression (0x4) gets a text file compressed and a file that is
// compressed already (by its extension, in any letter case) as it is; both come back whole.
TEST_F(SessionTransactionsTest, ASafesOptionsChooseTheCompressionOfAStore) {
  std::string why;
  ASSERT_TRUE(LoadCatalogueSeed(*vault_, "safe Packed options=4\nowner Packed alice permissions=all\n",
                                &why))
      << why;
  LogOn();
  SNBGSafe safe;
  ASSERT_EQ(session_->SafeOpen(OpenParms("Packed"), safe), 0) << LastText();
  char folder[] = "/tmp/nbfilegz.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string content;
  for (int i = 0; i < 400; ++i) {
    content += "row " + std::to_string(i) + " of the ledger\n";
  }
  struct Case {
    const char* name;
    bool compressed;
  } cases[] = {{"ledger.txt", true}, {"scan.JPG", false}, {"bundle.gz", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string local = std::string(folder) + "/" + c.name;
    FILE* f = std::fopen(local.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    SNBGFileStoreParms store;
    store.SafeName = Stringic("Packed");
    store.Folder = CNBGVaultFileName("Root");
    store.FileName = CNBGVaultFileName(c.name);
    store.LocalFile = CNBGWinFSFileName(local.c_str());
    SNBGFileHandleResult stored;
    ASSERT_EQ(session_->FileStore(store, stored), 0) << LastText();
    uint32_t version = 0;
    StoredFileMeta meta;
    ASSERT_TRUE(vault_->files().Latest(StoredFileKey{"Packed", "Root", c.name}, &version, &meta));
    EXPECT_EQ((meta.flags & kFileFlagCompressed) != 0, c.compressed);
    EXPECT_EQ(meta.local_size, content.size());

    SNBGFileFetchParms fetch;
    fetch.SafeName = Stringic("Packed");
    fetch.Folder = CNBGVaultFileName("Root");
    fetch.FileName = CNBGVaultFileName(c.name);
    fetch.LocalFolder = CNBGWinFSFileName(folder);
    fetch.LocalFile = CNBGWinFSFileName((std::string("back-") + c.name).c_str());
    SNBGFileFetchResult fetched;
    ASSERT_EQ(session_->FileFetch(fetch, fetched), 0) << LastText();
    std::string back;
    if (FILE* in = std::fopen((std::string(folder) + "/back-" + c.name).c_str(), "rb")) {
      char buf[4096];
      size_t n = 0;
      while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) {
        back.append(buf, n);
      }
      std::fclose(in);
    }
    EXPECT_EQ(back, content);
  }
  std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

// With the manager installed as the agent's transactions layer, the end of a logged-on
// session's last instance logs its vault session off.
// A safe that takes virus-free files only checks each store against the vault's virus-safe
// suffixes: the vault is asked for them once, and later stores read the session layer's list.
TEST_F(SessionTransactionsTest, TheVirusSafeSuffixesAreAskedOnceForTheVault) {
  std::string why;
  ASSERT_TRUE(LoadCatalogueSeed(*vault_,
                                "safe Clean options=2\nowner Clean alice permissions=all\n"
                                "suffix txt kind=text\n",
                                &why))
      << why;
  LogOn();
  SNBGSafe safe;
  ASSERT_EQ(session_->SafeOpen(OpenParms("Clean"), safe), 0) << LastText();
  char folder[] = "/tmp/nbsuffix.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string local = std::string(folder) + "/notes.txt";
  FILE* f = std::fopen(local.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("plain text\n", f);
  std::fclose(f);
  uint64_t sent[3] = {};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const uint64_t before = vault_->RepliesSent();
    SNBGFileStoreParms store;
    store.SafeName = Stringic("Clean");
    store.Folder = CNBGVaultFileName("Root");
    store.FileName = CNBGVaultFileName(("notes" + std::to_string(i) + ".txt").c_str());
    store.LocalFile = CNBGWinFSFileName(local.c_str());
    SNBGFileHandleResult stored;
    ASSERT_EQ(session_->FileStore(store, stored), 0) << LastText();
    sent[i] = vault_->RepliesSent() - before;
  }
  EXPECT_EQ(sent[0], sent[1] + 1) << "the first store also asked for the suffixes";
  EXPECT_EQ(sent[1], sent[2]);
  std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

TEST_F(SessionTransactionsTest, TheLastInstanceOfASessionLogsItsVaultSessionOff) {
  CNBSSessionTransactionsMgr::InstallTransactionsLayer();
  LogOn();
  ASSERT_EQ(vault_->SessionCount(), 1u);
  session_.reset();
  EXPECT_EQ(harness_.EndSession(token_), 0) << SessionHarness::LastError();
  EXPECT_EQ(vault_->SessionCount(), 0u) << "the vault session was logged off";
}

// The lists and the searches name their entries the way the files cache and the printers need
// them: a file by its own name with its folder as the path, a folder by its last part with its
// parent as the path (the root with none), a found file with the safe and folder it was found in.
TEST_F(SessionTransactionsTest, FilesFoldersAndSearchesThroughTheTransactions) {
  std::string why;
  ASSERT_TRUE(LoadCatalogueSeed(*vault_,
                                "folder Payroll Root\\Q1\n"
                                "file Payroll \"Root\\notes.txt\" content=hello by=alice\n"
                                "file Payroll \"Root\\Q1\\sheet.xls\" content=figures by=alice\n",
                                &why))
      << why;
  LogOn();
  SNBGSafe safe;
  ASSERT_EQ(session_->SafeOpen(OpenParms("Payroll"), safe), 0) << LastText();
  auto names = [](const std::vector<SNBGFile*>& files) {
    std::string text;
    for (const SNBGFile* f : files) {
      text += std::string(f->Path.Cstr()) + "|" + f->FileNameNarrow.Cstr() + "|" +
              f->SafeName.Cstr() + (f->bDir ? "|dir" : "") + ";";
    }
    return text;
  };

  SNBGFilesListParms list;
  list.SafeName = Stringic("Payroll");
  list.Folder = CNBGVaultFileName("Root");
  list.SubFolders = 1;
  SNBGFilesList files;
  ASSERT_EQ(session_->FilesList(list, files), 0) << LastText();
  EXPECT_EQ(names(files.Files), "Root|Q1|Payroll|dir;Root|notes.txt|Payroll;");

  SNBGFoldersListParms folders_parms;
  folders_parms.SafeName = Stringic("Payroll");
  SNBGFilesList folders;
  ASSERT_EQ(session_->FoldersList(folders_parms, folders), 0) << LastText();
  EXPECT_EQ(names(folders.Files), "|Root|Payroll|dir;Root|Q1|Payroll|dir;");

  SNBGFindFilesParms find;
  find.FilePattern = CNBGVaultFileName("*.xls");
  SNBGFilesList found;
  ASSERT_EQ(session_->FindFiles(find, found), 0) << LastText();
  EXPECT_EQ(names(found.Files), "Root\\Q1|sheet.xls|Payroll;");
  SNBGFilesListEX found_ex;
  find.FilePattern = CNBGVaultFileName("*");
  ASSERT_EQ(session_->FindFilesEX(find, found_ex), 0) << LastText();
  std::vector<SNBGFile*> ex_files;
  for (SNBGFileEX* f : found_ex.FileEXs) {
    ex_files.push_back(&f->File);
  }
  EXPECT_EQ(names(ex_files), "Root|notes.txt|Payroll;Root\\Q1|sheet.xls|Payroll;");

  // A search in one folder finds what lies in it, and with Recursive what lies below it, the
  // folder named in any case; a sibling whose name starts with the folder's is not below it.
  ASSERT_TRUE(LoadCatalogueSeed(*vault_,
                                "folder Payroll Root\\Q10\n"
                                "folder Payroll Root\\Q1\\Deep\n"
                                "file Payroll \"Root\\Q10\\other.txt\" content=x by=alice\n"
                                "file Payroll \"Root\\Q1\\Deep\\low.txt\" content=y by=alice\n",
                                &why))
      << why;
  struct FolderCase {
    const char* folder;
    bool recursive;
    const char* found;
  };
  for (const FolderCase& c : {
           FolderCase{"Root\\Q1", false, "Root\\Q1|sheet.xls|Payroll;"},
           FolderCase{"root\\q1", false, "Root\\Q1|sheet.xls|Payroll;"},
           FolderCase{"Root\\Q1", true,
                      "Root\\Q1|sheet.xls|Payroll;Root\\Q1\\Deep|low.txt|Payroll;"},
           FolderCase{"ROOT\\Q1", true,
                      "Root\\Q1|sheet.xls|Payroll;Root\\Q1\\Deep|low.txt|Payroll;"},
           FolderCase{"Root\\Q1\\Deep", true, "Root\\Q1\\Deep|low.txt|Payroll;"},
           FolderCase{"Root\\Q", true, ""},
       }) {
    SNBGFindFilesParms in_folder;
    in_folder.SafeName = Stringic("Payroll");
    in_folder.FolderI18N = Text(c.folder);
    in_folder.Recursive = c.recursive;
    in_folder.FilePattern = CNBGVaultFileName("*");
    SNBGFilesListEX found_in;
    ASSERT_EQ(session_->FindFilesEX(in_folder, found_in), 0) << LastText();
    std::vector<SNBGFile*> in_files;
    for (SNBGFileEX* f : found_in.FileEXs) {
      in_files.push_back(&f->File);
    }
    EXPECT_EQ(names(in_files), c.found) << c.folder << (c.recursive ? " recursive" : "");
  }

  // A folder that is not there is the vault's coded failure, and the list stays as it was.
  list.Folder = CNBGVaultFileName("Root\\Nowhere");
  SNBGFilesList none;
  EXPECT_LT(session_->FilesList(list, none), 0);
  EXPECT_TRUE(none.Files.empty());

  // The search does not join a bundle; the lists do.
  SNBGSessionTransactionGenericResult generic;
  ASSERT_EQ(session_->BundleStart(SNBGBundleStartParms(), generic), 0) << LastText();
  EXPECT_EQ(session_->FindFiles(find, found), Number("NBSTM601E"));
  EXPECT_NE(LastText().find("[FindFiles]"), std::string::npos) << LastText();
  ASSERT_EQ(session_->BundleEnd(SNBGSessionTransactionGenericParms(), generic), 0);
}

}  // namespace
