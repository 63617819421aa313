// The vault's configuration, the session's batch mode, the key cache and a user's metadata and
// Unix identity, through the client session against an emulator: each transaction's result
// against the emulator's state, and one refusal of the vault each. No command of the command
// table reaches these transactions, so they run here rather than through dorix.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "client/CNBCSession.h"
#include "emulator/process/CatalogueSeed.h"
#include "emulator/faults/EmuControl.h"
#include "emulator/process/VaultCatalogue.h"
#include "emulator/services/VaultTickets.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/agent/CNBSCommServerBlock.h"
#include "nimbraserver/agent/CNBSSessionInstance.h"
#include "records/SNBGControlRecords.h"
#include "records/SNBGLogRecords.h"
#include "records/SNBGLogonRecords.h"
#include "tests/harness/HarnessSessions.h"
#include "tests/harness/SessionHarness.h"
#include "testsupport/TestText.h"

namespace {

constexpr char kAdminPassword[] = "Adm1n-Pa55-vault";
constexpr char kUserPassword[] = "Us3r-Pa55-vault";

using testsupport::Number;

// A loopback TCP port that listens while the object lives, and one that nothing listens on.
class ListeningPort {
 public:
  ListeningPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 && listen(fd_, 4) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~ListeningPort() { close(fd_); }
  ListeningPort(const ListeningPort&) = delete;
  ListeningPort& operator=(const ListeningPort&) = delete;
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

uint16_t ClosedPort() {
  ListeningPort gone;
  return gone.port();  // closed again when |gone| goes
}

std::string Host(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

class VaultConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(harness_.StartAgent(), 1) << SessionHarness::LastError();
    vault_ = &harness_.AddVault("Main");
    std::string why;
    ASSERT_TRUE(LoadCatalogueSeed(*vault_,
                                  std::string("user admin users-admin password=") +
                                      kAdminPassword + "\nuser ann password=" + kUserPassword +
                                      "\n",
                                  &why))
        << why;
    admin_ = Open("admin", kAdminPassword, &admin_token_);
    ann_ = Open("ann", kUserPassword, &ann_token_);
  }

  std::unique_ptr<CNBCSession> Open(const char* user, const char* password, CNBGToken* token) {
    SessionHarness::Session created = harness_.CreateSession("Main", user);
    EXPECT_EQ(created.rc, 0) << SessionHarness::LastError();
    *token = created.token;
    auto session = std::make_unique<CNBCSession>(created.token);
    EXPECT_EQ(LogOnAndOpen(*session, password, {}), 0) << LastErrorText();
    return session;
  }

  // A value of the emulator's catalogue: the first column of the first row of |sql| with ?1.
  std::string CatalogueText(const char* sql, const std::string& parameter) {
    std::string value;
    vault_->catalogue().Transact([&](CatalogueTransaction& t) {
      CatalogueStatement q = t.Prepare(sql);
      q.Bind(1, parameter);
      if (q.Step()) {
        value = q.Text(0);
      }
    });
    return value;
  }

  SessionHarness harness_;
  VaultEmulator* vault_ = nullptr;
  CNBGToken admin_token_;
  CNBGToken ann_token_;
  std::unique_ptr<CNBCSession> admin_;
  std::unique_ptr<CNBCSession> ann_;
};

// Values are added by tenant and key; a run applies a stream of values and tests each
// directory of the configuration host by host: a directory with one host that answers passes.
TEST_F(VaultConfigurationTest, ValuesAreAddedAndARunTestsTheDirectories) {
  ListeningPort up;
  ASSERT_NE(up.port(), 0);
  const uint16_t down = ClosedPort();
  SNBGSessionTransactionGenericResult generic;
  SNBGVaultConfigurationParms add;
  add.TenantId = MuscleString("");
  add.ConfigurationKey = MuscleString("LDAP\\corp\\Hosts");
  add.ConfigurationValue.AssignUTF8((Host(down) + "," + Host(up.port())).c_str());
  ASSERT_EQ(admin_->AddVaultConfiguration(add, generic), 0) << LastErrorText();
  add.ConfigurationKey = MuscleString("LDAP\\lab\\Hosts");
  add.ConfigurationValue.AssignUTF8(Host(down).c_str());
  ASSERT_EQ(admin_->AddVaultConfiguration(add, generic), 0) << LastErrorText();
  add.TenantId = MuscleString("t-7");
  add.ConfigurationKey = MuscleString("Theme");
  add.ConfigurationValue.AssignUTF8("dark");
  ASSERT_EQ(admin_->AddVaultConfiguration(add, generic), 0) << LastErrorText();
  EXPECT_EQ(CatalogueText("SELECT value FROM vault_configuration WHERE tenant = ?1", "t-7"),
            "dark");

  SNBGControlVaultConfigurationParms run;
  run.ConfigurationStream.AssignUTF8("LDAPTimeout=30\nTheme=light");
  run.CVCOptions = 1;
  SNBGControlVaultConfigurationDetails details;
  ASSERT_EQ(admin_->ControlVaultConfiguration(run, details), 0) << LastErrorText();
  EXPECT_EQ(details.Status, 1) << "one directory failed";
  EXPECT_STREQ(details.Message.GetUTF8(), "2 values applied, 2 directories tested, 1 failed.");
  ASSERT_EQ(details.LDAPDirectoryConfTestDetailsLists.size(), 2u);
  SNBGLDAPDirectoryConfTestDetails& corp = *details.LDAPDirectoryConfTestDetailsLists[0];
  EXPECT_STREQ(corp.Directory.GetUTF8(), "corp");
  EXPECT_EQ(corp.Status, 0);
  ASSERT_EQ(corp.LDAPHostConfTestDetailsLists.size(), 2u);
  EXPECT_STREQ(corp.LDAPHostConfTestDetailsLists[0]->Host.GetUTF8(), Host(down).c_str());
  EXPECT_EQ(corp.LDAPHostConfTestDetailsLists[0]->Status, 1);
  EXPECT_EQ(corp.LDAPHostConfTestDetailsLists[1]->Status, 0);
  SNBGLDAPDirectoryConfTestDetails& lab = *details.LDAPDirectoryConfTestDetailsLists[1];
  EXPECT_STREQ(lab.Directory.GetUTF8(), "lab");
  EXPECT_EQ(lab.Status, 1);
  EXPECT_EQ(lab.LDAPHostConfTestDetailsLists.size(), 1u);
  EXPECT_EQ(CatalogueText("SELECT value FROM vault_configuration WHERE key = ?1", "LDAPTimeout"),
            "30");

  // Refusals: a user without the right, and a stream line that is no value (nothing applied).
  EXPECT_NE(ann_->AddVaultConfiguration(add, generic), 0);
  EXPECT_NE(LastErrorText().find("QELTS825E"), std::string::npos) << LastErrorText();
  run.ConfigurationStream.AssignUTF8("Theme=blue\nnot a value");
  SNBGControlVaultConfigurationDetails refused;
  EXPECT_NE(admin_->ControlVaultConfiguration(run, refused), 0);
  EXPECT_NE(LastErrorText().find("QELTS831E"), std::string::npos) << LastErrorText();
  EXPECT_TRUE(refused.LDAPDirectoryConfTestDetailsLists.empty());
  EXPECT_EQ(CatalogueText("SELECT value FROM vault_configuration WHERE tenant = '' AND key = ?1",
                         "Theme"),
            "light");
  // A run changes the vault: it is refused inside a bundle.
  SNBGBundleStartParms start;
  ASSERT_EQ(admin_->BundleStart(start, generic), 0) << LastErrorText();
  EXPECT_EQ(admin_->ControlVaultConfiguration(run, refused), Number("NBSTM601E"));
  EXPECT_EQ(admin_->BundleEnd(SNBGSessionTransactionGenericParms(), generic), 0);
}

// Batch mode on clears the session's safe-opened notice flag, interactive mode sets it; the
// emulator keeps the mode of the session.
TEST_F(VaultConfigurationTest, BatchModeKeepsTheSafeOpenedNoticeFlag) {
  std::shared_ptr<CNBSSessionInstance> instance = harness_.Instance(admin_token_);
  ASSERT_NE(instance, nullptr);
  auto flag = [&] {
    return WantsSafeOpenedHook(instance->GetCommServerBlock().GetLegacyBlock());
  };
  SNBGSessionTransactionGenericResult generic;
  SNBGSetModeParms mode;
  mode.BatchMode = false;
  ASSERT_EQ(admin_->SetMode(mode, generic), 0) << LastErrorText();
  EXPECT_EQ(flag(), 1);
  mode.BatchMode = true;
  ASSERT_EQ(admin_->SetMode(mode, generic), 0) << LastErrorText();
  EXPECT_EQ(flag(), 0);
  FaultSwitches faults;
  faults.fail_service = "SetMode";
  faults.fail_code = "QELTS999E";
  vault_->SetFaults(faults);
  mode.BatchMode = false;
  EXPECT_NE(admin_->SetMode(mode, generic), 0);
  EXPECT_NE(LastErrorText().find("QELTS999E"), std::string::npos) << LastErrorText();
  EXPECT_EQ(flag(), 0) << "a refused mode leaves the flag";
  vault_->SetFaults(FaultSwitches());
}

// The key cache: a refresh makes or bumps a domain's key, a list gives every domain with its
// keys, a purge empties a domain; an unknown code is refused, and so is a refresh by a user
// without the right.
TEST_F(VaultConfigurationTest, TheKeyCacheHoldsDomainsWithTheirKeys) {
  SNBGKeyCacheOperationParms op;
  SNBGKeyCacheDomainInfosList domains;
  op.OperationCode = 1;
  for (const char* domain : {"CORP", "LAB", "CORP"}) {
    op.DomainName.AssignUTF8(domain);
    SNBGKeyCacheDomainInfosList refreshed;
    ASSERT_EQ(admin_->KeyCacheOperation(op, refreshed), 0) << LastErrorText();
    ASSERT_EQ(refreshed.KeyCacheDomainInfos.size(), 1u) << domain;
  }
  op.OperationCode = 2;
  op.DomainName.AssignUTF8("");
  ASSERT_EQ(ann_->KeyCacheOperation(op, domains), 0) << LastErrorText();
  ASSERT_EQ(domains.KeyCacheDomainInfos.size(), 2u);
  const SNBGKeyCacheDomainInfo& corp = *domains.KeyCacheDomainInfos[0];
  EXPECT_STREQ(corp.Domain.Cstr(), "CORP");
  ASSERT_EQ(corp.KeyInfoLists.size(), 1u);
  EXPECT_EQ(corp.KeyInfoLists[0]->KeyVersion, 2) << "refreshed twice";
  EXPECT_STREQ(corp.KeyInfoLists[0]->DomainFrom.Cstr(), "CORP");
  EXPECT_STREQ(domains.KeyCacheDomainInfos[1]->Domain.Cstr(), "LAB");
  EXPECT_EQ(domains.KeyCacheDomainInfos[1]->KeyInfoLists[0]->KeyVersion, 1);

  op.OperationCode = 3;
  op.DomainName.AssignUTF8("LAB");
  SNBGKeyCacheDomainInfosList none;
  ASSERT_EQ(admin_->KeyCacheOperation(op, none), 0) << LastErrorText();
  EXPECT_TRUE(none.KeyCacheDomainInfos.empty());
  op.OperationCode = 2;
  op.DomainName.AssignUTF8("LAB");
  ASSERT_EQ(admin_->KeyCacheOperation(op, none), 0) << LastErrorText();
  EXPECT_TRUE(none.KeyCacheDomainInfos.empty()) << "the purge emptied the domain";

  op.OperationCode = 9;
  EXPECT_NE(admin_->KeyCacheOperation(op, none), 0);
  EXPECT_NE(LastErrorText().find("QELTS831E"), std::string::npos) << LastErrorText();
  op.OperationCode = 1;
  EXPECT_NE(ann_->KeyCacheOperation(op, none), 0);
  EXPECT_NE(LastErrorText().find("QELTS825E"), std::string::npos) << LastErrorText();
}

// A user's application metadata changed by the vault's operation codes, the user named by its
// id; an unknown id is refused.
TEST_F(VaultConfigurationTest, MetadataOperationsChangeTheUsersMetadata) {
  const std::string id = CatalogueText("SELECT id FROM users WHERE name = ?1", "ann");
  ASSERT_FALSE(id.empty());
  const struct {
    int32_t code;
    const char* value;
    const char* after;
  } steps[] = {{1, "team=red", "team=red"},
               {2, "level=3", "team=red;level=3"},
               {3, "", ""},
               {2, "solo", "solo"}};
  SNBGSessionTransactionGenericResult generic;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.code);
    SNBGFindUserOutputMetaDataParms op;
    op.UserID = std::stoll(id);
    op.MetaDataOperationCode = step.code;
    op.UserApplicationMetadata.AssignUTF8(step.value);
    ASSERT_EQ(admin_->MetaDataOperation(op, generic), 0) << LastErrorText();
    EXPECT_EQ(CatalogueText("SELECT application_metadata FROM user_accounts WHERE user_id = ?1",
                            id),
              step.after);
  }
  SNBGFindUserOutputMetaDataParms unknown;
  unknown.UserID = 9999;
  unknown.MetaDataOperationCode = 1;
  EXPECT_NE(admin_->MetaDataOperation(unknown, generic), 0);
  EXPECT_NE(LastErrorText().find("QELTS811E"), std::string::npos) << LastErrorText();
}

// A user's Unix identity: made on the first call (the id asked for, or the next one the vault
// gives), the same one afterwards; an id that belongs to another user is refused.
TEST_F(VaultConfigurationTest, AUsersUnixIdentityIsMadeOnceAndKept) {
  SNBGCreateReteriveUnixUserDetailsParms ask;
  ask.UserName.AssignUTF8("ann");
  SNBGUnixUserDetails ann;
  ASSERT_EQ(ann_->CreateReteriveUnixUserDetails(ask, ann), 0) << LastErrorText();
  EXPECT_STREQ(ann.i18nUserName.GetUTF8(), "ann");
  EXPECT_EQ(ann.i64GeneratedUnixID, 10000);
  EXPECT_EQ(ann.i64ExistingUnixID, 0);
  ask.UID = 20000;  // a user that has one keeps it
  SNBGUnixUserDetails again;
  ASSERT_EQ(ann_->CreateReteriveUnixUserDetails(ask, again), 0) << LastErrorText();
  EXPECT_EQ(again.i64GeneratedUnixID, 0);
  EXPECT_EQ(again.i64ExistingUnixID, 10000);

  SNBGCreateReteriveUnixUserDetailsParms admin_ask;
  admin_ask.UserName.AssignUTF8("admin");
  admin_ask.UID = 10000;
  SNBGUnixUserDetails refused;
  EXPECT_NE(admin_->CreateReteriveUnixUserDetails(admin_ask, refused), 0);
  EXPECT_NE(LastErrorText().find("QELTS888E"), std::string::npos) << LastErrorText();
  admin_ask.UID = 20000;
  SNBGUnixUserDetails admin;
  ASSERT_EQ(admin_->CreateReteriveUnixUserDetails(admin_ask, admin), 0) << LastErrorText();
  EXPECT_EQ(admin.i64GeneratedUnixID, 20000);
  // Another user's identity needs the users admin's right.
  EXPECT_NE(ann_->CreateReteriveUnixUserDetails(admin_ask, refused), 0);
  EXPECT_NE(LastErrorText().find("QELTS825E"), std::string::npos) << LastErrorText();
}

// A bundle refusal names where it comes from: a generated entry point its component "Nimb" and
// the source of its area, a hand-written transaction the manager's own ("QEL").
TEST_F(VaultConfigurationTest, ABundleRefusalNamesTheSourceOfItsEntryPoint) {
  struct Case {
    const char* name;
    std::function<int(CNBCSession&)> call;
    const char* location;
  };
  const Case cases[] = {
      {"ControlVaultConfiguration",
       [](CNBCSession& s) {
         SNBGControlVaultConfigurationDetails details;
         return s.ControlVaultConfiguration(SNBGControlVaultConfigurationParms(), details);
       },
       "Nimb\\CNBSSessionTransactionsMgr_ag_User("},
      {"UserLog",
       [](CNBCSession& s) {
         SNBGUserLogParms parms;
         parms.UserName = Stringic("ann");
         parms.i18nUserName.AssignUTF8("ann");
         SNBGLogOutputList log;
         return s.UserLog(parms, log);
       },
       "Nimb\\CNBSSessionTransactionsMgr_ag_Log("},
      {"Logon",
       [](CNBCSession& s) {
         SNBGLogonInfo info;
         return s.Logon(SNBGLogonParms(), info);
       },
       "QEL\\CNBSSessionTransactionsMgr("},
  };
  SNBGSessionTransactionGenericResult generic;
  ASSERT_EQ(admin_->BundleStart(SNBGBundleStartParms(), generic), 0) << LastErrorText();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(*admin_), Number("NBSTM601E"));
    const std::string log = harness_.ReadLog("Nimbra.Error.log");
    const std::string text = std::string("[") + c.name + "].";
    const size_t at = log.rfind(text);
    ASSERT_NE(at, std::string::npos) << log;
    const size_t line_start = log.rfind('\n', at) + 1;
    const std::string line = log.substr(line_start, at - line_start);
    const size_t where = line.find(c.location);
    ASSERT_NE(where, std::string::npos) << line;
    const size_t digits = where + std::string(c.location).size();
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[digits]))) << line;
  }
  EXPECT_EQ(admin_->BundleEnd(SNBGSessionTransactionGenericParms(), generic), 0);
}

// The registration data: the password exchange with the user's password gives the seal that
// opens the vault's server key, the same key on every request; the recovery key is the vault's
// public key. A wrong password opens nothing, and a request without one is refused before
// anything is exchanged.
TEST_F(VaultConfigurationTest, TheRegistrationDataOpensWithTheUsersPassword) {
  std::string first_key;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    SNBGGetVaultRegistrationDataParms parms;
    parms.Password.AssignUTF8(kAdminPassword);
    SNBGGetVaultRegistrationDataDetails details;
    ASSERT_EQ(admin_->GetVaultRegistrationData(parms, details), 0) << LastErrorText();
    std::string key;
    for (uint32_t i = 0; i < details.ServerKey.GetSize(); ++i) {
      static const char kHex[] = "0123456789ABCDEF";
      key += kHex[details.ServerKey.GetData()[i] >> 4];
      key += kHex[details.ServerKey.GetData()[i] & 0xF];
    }
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(key, CatalogueText("SELECT value FROM vault_configuration WHERE tenant = '' AND "
                                 "key = ?1",
                                 "RegistrationServerKey"));
    EXPECT_STREQ(details.License.GetUTF8(), "vaultemu");
    EXPECT_GT(details.RecPubKey.GetSize(), 200u) << "the DER of an RSA public key";
    EXPECT_FALSE(details.VaultServerKey.IsEmpty()) << "the sealed key as the vault sent it";
    if (round == 0) {
      first_key = key;
    } else {
      EXPECT_EQ(key, first_key) << "the vault keeps its server key";
    }
  }
  // The session goes on as before.
  SNBGSetModeParms mode;
  mode.BatchMode = false;
  SNBGSessionTransactionGenericResult generic;
  EXPECT_EQ(admin_->SetMode(mode, generic), 0) << LastErrorText();

  SNBGGetVaultRegistrationDataParms wrong;
  wrong.Password.AssignUTF8("not-the-password");
  SNBGGetVaultRegistrationDataDetails refused;
  EXPECT_NE(ann_->GetVaultRegistrationData(wrong, refused), 0);
  EXPECT_EQ(refused.ServerKey.GetSize(), 0u);
  EXPECT_NE(LastErrorText().find("QELTS004E Authentication failure for User ann."),
            std::string::npos)
      << LastErrorText();

  SNBGGetVaultRegistrationDataParms none;
  SNBGGetVaultRegistrationDataDetails empty;
  EXPECT_NE(ann_->GetVaultRegistrationData(none, empty), 0);
  EXPECT_NE(LastErrorText().find("CommSymSeal Failed - empty details"), std::string::npos)
      << LastErrorText();
}

// The tickets: the vault opens each ticket made with its own key and answers the requested
// fields the ticket holds, in request order, with the keys the ticket named; a ticket of an
// unknown cipher suite and one that does not open say so in their status, and the tickets after
// them are answered as well.
TEST_F(VaultConfigurationTest, TheVaultDecryptsItsOwnTickets) {
  std::string why;
  std::string ticket;
  ASSERT_TRUE(
      MakeVaultTicket(*vault_, {{4, "alice"}, {7, "Payroll"}, {9, "unasked"}}, &ticket, &why))
      << why;
  std::string other;
  ASSERT_TRUE(MakeVaultTicket(*vault_, {{12, "root"}}, &other, &why)) << why;
  std::string broken = ticket;
  broken[broken.size() / 2] = broken[broken.size() / 2] == 'A' ? 'B' : 'A';

  struct Sent {
    int32_t id;
    std::string cipher;
    int32_t suite;
    int keys;
  };
  const Sent sent[] = {
      {11, ticket, kVaultTicketSuite, 2},
      {-5, ticket, 99, 0},
      {13, broken, kVaultTicketSuite, 1},
      {14, other, kVaultTicketSuite, 0},
  };
  SNBGDecryptTicketsParms parms;
  for (const Sent& s : sent) {
    auto t = std::make_unique<SNBGTicketToDecrypt>();
    t->CipherID = s.id;
    t->Cipher = MuscleString(s.cipher.c_str());
    t->CipherSuite = s.suite;
    for (int k = 0; k < s.keys; ++k) {
      auto key = std::make_unique<SNBGDecryptionKeyInfo>();
      key->KeyType = 18;
      key->KeyVersion = k + 1;
      key->DomainFrom = MuscleString("corp.example");
      key->DomainTo = MuscleString(k == 0 ? "eu.corp.example" : "");
      key->CacheId = MuscleString("c1");
      t->Keys.push_back(key.release());
    }
    parms.Tickets.push_back(t.release());
  }
  for (int32_t id : {7, 4, 12}) {
    auto f = std::make_unique<SNBGRequestedTicketField>();
    f->FieldID = id;
    parms.RequestedFields.push_back(f.release());
  }
  SNBGDecryptedTicketsList result;
  ASSERT_EQ(ann_->DecryptTickets(parms, result), 0) << LastErrorText();

  struct Expected {
    int64_t id;
    int32_t status;
    std::vector<std::pair<int32_t, std::string>> fields;
    std::vector<int32_t> key_versions;
  };
  const Expected expected[] = {
      {11, 0, {{7, "Payroll"}, {4, "alice"}}, {1, 2}},
      {-5, 1, {}, {}},
      {13, 2, {}, {1}},
      {14, 0, {{12, "root"}}, {}},
  };
  ASSERT_EQ(result.DecryptedTickets.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const SNBGDecryptedTicket& got = *result.DecryptedTickets[i];
    EXPECT_EQ(got.CipherID, expected[i].id);
    EXPECT_EQ(got.DecryptionResult, expected[i].status);
    ASSERT_EQ(got.DecryptedFieldsLists.size(), expected[i].fields.size());
    for (size_t f = 0; f < expected[i].fields.size(); ++f) {
      EXPECT_EQ(got.DecryptedFieldsLists[f]->FieldID, expected[i].fields[f].first);
      const auto* bytes =
          reinterpret_cast<const char*>(got.DecryptedFieldsLists[f]->FieldValue.bytes.data());
      EXPECT_EQ(std::string(bytes, strnlen(bytes, 256)), expected[i].fields[f].second);
    }
    ASSERT_EQ(got.DecryptionKeysInfos.size(), expected[i].key_versions.size());
    for (size_t k = 0; k < expected[i].key_versions.size(); ++k) {
      const SNBGDecryptionKeyInfo& key = *got.DecryptionKeysInfos[k];
      EXPECT_EQ(key.KeyVersion, expected[i].key_versions[k]);
      EXPECT_EQ(key.KeyType, 18);
      EXPECT_STREQ(key.DomainFrom.Cstr(), "corp.example");
      EXPECT_STREQ(key.DomainTo.Cstr(), k == 0 ? "eu.corp.example" : "");
      EXPECT_STREQ(key.CacheId.Cstr(), "c1");
    }
  }

  // The decryption is refused inside a bundle, and a vault that fails it answers its code.
  SNBGSessionTransactionGenericResult generic;
  ASSERT_EQ(ann_->BundleStart(SNBGBundleStartParms(), generic), 0) << LastErrorText();
  SNBGDecryptedTicketsList none;
  EXPECT_EQ(ann_->DecryptTickets(parms, none), Number("NBSTM601E"));
  EXPECT_EQ(ann_->BundleEnd(SNBGSessionTransactionGenericParms(), generic), 0);
  ASSERT_EQ(RunControlRequest(*vault_, "fail QELTS831E DecryptTicketsServ"), "OK");
  EXPECT_NE(ann_->DecryptTickets(parms, none), 0);
  EXPECT_NE(LastErrorText().find("QELTS831E"), std::string::npos) << LastErrorText();
  EXPECT_TRUE(none.DecryptedTickets.empty());
}

}  // namespace
