// The user transactions that no command of the session server runs yet, through the client
// session, its local bridge and the session transactions manager against an emulator: a user's
// SSH public keys added, listed and deleted; a user added from a template that then logs on;
// the lock of the session's own user; the user transactions that refuse an open bundle; whether
// a user may log on, a user found by its distinguished name and by an outside account.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/CNBCSession.h"
#include "emulator/process/CatalogueSeed.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/transactions/NBSTransactionRecords.h"
#include "tests/harness/HarnessSessions.h"
#include "tests/harness/SessionHarness.h"
#include "testsupport/TestText.h"

namespace {

constexpr char kCarolPassword[] = "Car0l-Pw-harness";
constexpr char kKey[] = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHarnessKey carol@host";

using testsupport::Number;
using testsupport::Text;

class UserTransactionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(harness_.StartAgent(), 1) << SessionHarness::LastError();
    vault_ = &harness_.AddVault("Main");
    std::string why;
    ASSERT_TRUE(LoadCatalogueSeed(*vault_,
                                  std::string("user admin users-admin password=") + kAdminPassword +
                                      "\nuser carol safes-admin password=" + kCarolPassword + "\n",
                                  &why))
        << why;
    admin_ = LogOn("admin", kAdminPassword);
    ASSERT_NE(admin_, nullptr);
  }

  // A session of |user| logged on with |password|; null (with the failure reported) otherwise.
  std::unique_ptr<CNBCSession> LogOn(const char* user, const char* password,
                                     int* out_rc = nullptr) {
    SessionHarness::Session created = harness_.CreateSession("Main", user);
    EXPECT_EQ(created.rc, 0) << SessionHarness::LastError();
    auto session = std::make_unique<CNBCSession>(created.token);
    const int rc = LogOnAndOpen(*session, password, {});
    if (out_rc != nullptr) {
      *out_rc = rc;
      return rc == 0 ? std::move(session) : nullptr;
    }
    EXPECT_EQ(rc, 0) << LastErrorText();
    return rc == 0 ? std::move(session) : nullptr;
  }

  // The fingerprints of carol's keys, "fingerprint|key;" each.
  std::string Keys() {
    SNBGGetUserSSHPublicKeysParms parms;
    parms.UserName = Text("carol");
    SNBGUserSSHPublicKeysList keys;
    EXPECT_EQ(admin_->GetUserSSHPublicKeys(parms, keys), 0) << LastErrorText();
    std::string text;
    for (const SNBGUserSSHPublicKey* key : keys.UserSSHPublicKeys) {
      text += std::string(key->Fingerprint.Cstr()) + "|" + key->SSHPublicKey.Cstr() + ";";
    }
    return text;
  }

  SessionHarness harness_;
  VaultEmulator* vault_ = nullptr;
  std::unique_ptr<CNBCSession> admin_;
};

TEST_F(UserTransactionsTest, SshKeysAddedListedAndDeleted) {
  EXPECT_EQ(Keys(), "") << "a list without key records is empty, and no failure";
  SNBGAddUserSSHPublicKeyParms add;
  add.UserName = Text("carol");
  add.SSHPublicKey = Text(kKey);
  add.SSHKeyStoreType = 1;
  SNBGUserSSHPublicKeyDetails added;
  ASSERT_EQ(admin_->AddUserSSHPublicKey(add, added), 0) << LastErrorText();
  const std::string fingerprint = added.Fingerprint.Cstr();
  EXPECT_EQ(fingerprint.size(), 32u);
  EXPECT_GT(added.KeyCreationTime, 0);
  EXPECT_EQ(Keys(), fingerprint + "|" + kKey + ";");

  SNBGUserSSHPublicKeyDetails again;
  EXPECT_NE(admin_->AddUserSSHPublicKey(add, again), 0);
  EXPECT_NE(LastErrorText().find("QELTS886E"), std::string::npos) << LastErrorText();

  SNBGDeleteUserSSHPublicKeyParms del;
  del.UserName = Text("carol");
  del.SSHPublicKeyFingerprint = Text(fingerprint.c_str());
  del.SSHKeyStoreType = 1;
  SNBGSessionTransactionGenericResult none;
  ASSERT_EQ(admin_->DeleteUserSSHPublicKey(del, none), 0) << LastErrorText();
  EXPECT_EQ(Keys(), "");
  EXPECT_NE(admin_->DeleteUserSSHPublicKey(del, none), 0);
  EXPECT_NE(LastErrorText().find("QELTS887E"), std::string::npos) << LastErrorText();
}

TEST_F(UserTransactionsTest, AUserAddedFromATemplateLogsOn) {
  SNBGAddUserByTemplateParms parms;
  parms.UserName = Stringic("dave");
  parms.TemplateName = Stringic("carol");
  parms.Password = destructablestring("Dav3-Pw-harness");
  parms.PersonalDetails.FirstName = Stringic("Dave");
  SNBGSessionTransactionGenericResult none;
  ASSERT_EQ(admin_->AddUserByTemplate(parms, none), 0) << LastErrorText();

  SNBGUserParms which;
  which.Name = Stringic("dave");
  SNBGUserDetailsEX details;
  ASSERT_EQ(admin_->UserDetails(which, details), 0) << LastErrorText();
  EXPECT_STREQ(details.Details.GetUserNameI18N().GetUTF8(), "dave");
  EXPECT_TRUE(details.Details.bSafesAdmin) << "the template's rights";
  EXPECT_FALSE(details.Details.bUsersAdmin);
  EXPECT_STREQ(details.Details.PersonalDetails.GetFirstNameI18N().GetUTF8(), "Dave");
  EXPECT_NE(LogOn("dave", "Dav3-Pw-harness"), nullptr);

  EXPECT_NE(admin_->AddUserByTemplate(parms, none), 0) << "dave exists";
  parms.UserName = Stringic("erin");
  parms.TemplateName = Stringic("nobody");
  EXPECT_NE(admin_->AddUserByTemplate(parms, none), 0);
  EXPECT_NE(LastErrorText().find("QELTS811E"), std::string::npos) << LastErrorText();
}

// The lock names the session's own user, whatever user the request names.
TEST_F(UserTransactionsTest, TheLockLocksTheSessionsOwnUser) {
  std::unique_ptr<CNBCSession> carol = LogOn("carol", kCarolPassword);
  ASSERT_NE(carol, nullptr);
  SNBGUserParms parms;
  parms.Name = Stringic("admin");
  SNBGSessionTransactionGenericResult none;
  ASSERT_EQ(carol->UserLock(parms, none), 0) << LastErrorText();
  int rc = 0;
  EXPECT_EQ(LogOn("carol", kCarolPassword, &rc), nullptr);
  EXPECT_NE(rc, 0);
  EXPECT_NE(LogOn("admin", kAdminPassword), nullptr) << "the named user is not locked";
}

// The search finds the users whose names match, each with the personal texts it was given.
TEST_F(UserTransactionsTest, TheSearchFindsUsersByPattern) {
  SNBGAddUserByTemplateParms add;
  add.UserName = Stringic("carla");
  add.TemplateName = Stringic("carol");
  add.Password = destructablestring("Carl4-Pw-harness");
  add.PersonalDetails.LastName = Stringic("Rossi");
  SNBGSessionTransactionGenericResult none;
  ASSERT_EQ(admin_->AddUserByTemplate(add, none), 0) << LastErrorText();
  const struct {
    const char* pattern;
    int32_t limit;
    const char* found;
  } cases[] = {{"car*", 0, "carla:Rossi;carol:;"},
               {"car*", 1, "carla:Rossi;"},
               {"nobody*", 0, ""},
               {"*", 0, "admin:;carla:Rossi;carol:;"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    SNBGFindUserParms parms;
    parms.UserEntriesPattern = Stringic(c.pattern);
    parms.FindUserLimitResultsNumber = c.limit;
    SNBGFindUsersList list;
    ASSERT_EQ(admin_->FindUser(parms, list), 0) << LastErrorText();
    std::string found;
    for (SNBGFindUser* user : list.FindUsers) {
      found += std::string(user->GetUserNameI18N().GetUTF8()) + ":" +
               user->PersonalDetails.GetLastNameI18N().GetUTF8() + ";";
    }
    EXPECT_EQ(found, c.found);
  }
}

TEST_F(UserTransactionsTest, TheUserTransactionsThatRefuseABundle) {
  SNBGSessionTransactionGenericResult none;
  ASSERT_EQ(admin_->BundleStart(SNBGBundleStartParms(), none), 0) << LastErrorText();
  const uint64_t replies = vault_->RepliesSent();
  SNBGUserParms user;
  user.Name = Stringic("carol");
  EXPECT_EQ(admin_->UserDelete(user, none), Number("NBSTM601E"));
  EXPECT_NE(LastErrorText().find("[UserDelete]"), std::string::npos) << LastErrorText();
  EXPECT_EQ(admin_->UserLock(user, none), Number("NBSTM601E"));
  EXPECT_NE(LastErrorText().find("[UserLock]"), std::string::npos) << LastErrorText();
  SNBGUsersList list;
  EXPECT_EQ(admin_->UsersList(SNBGUsersListParms(), list), Number("NBSTM601E"));
  EXPECT_EQ(vault_->RepliesSent(), replies) << "nothing went to the vault";
  ASSERT_EQ(admin_->BundleEnd(SNBGSessionTransactionGenericParms(), none), 0);
}

// Whether a user may log on, and why not: a users administrator asks about anyone, a user only
// about itself; each reason the vault keeps stops the logon with its own message.
TEST_F(UserTransactionsTest, CanUserLogonSaysWhyAUserMayNot) {
  std::string why;
  ASSERT_TRUE(LoadCatalogueSeed(*vault_,
                                "user dave password=Dave-Pw-1\nuser erin password=Erin-Pw-1\n"
                                "user frank password=Frank-Pw-1\nuser gina password=Gina-Pw-1 "
                                "locked\n",
                                &why))
      << why;
  vault_->catalogue().Transact([](CatalogueTransaction& t) {
    t.Prepare("INSERT INTO user_accounts (user_id, options) SELECT id, 1024 FROM users "
              "WHERE name = 'dave'").Run();
    t.Prepare("INSERT INTO user_accounts (user_id, expires) SELECT id, 1000 FROM users "
              "WHERE name = 'erin'").Run();
    t.Prepare("INSERT INTO user_accounts (user_id, non_allowed_clients) SELECT id, 'PVWA,PSM' "
              "FROM users WHERE name = 'frank'").Run();
  });
  std::unique_ptr<CNBCSession> carol = LogOn("carol", kCarolPassword);
  ASSERT_NE(carol, nullptr);
  const struct {
    CNBCSession* asker;
    const char* user;
    const char* client;
    const char* code;  // null: may log on
  } kCases[] = {
      {admin_.get(), "carol", "PVWA", nullptr},
      {admin_.get(), "dave", "PVWA", "QELTS940E"},  // disabled
      {admin_.get(), "erin", "PVWA", "QELTS941E"},  // the account expired in 1970
      {admin_.get(), "frank", "psm", "QELTS942E"},  // its client is refused, in any case
      {admin_.get(), "frank", "DORIX", nullptr},
      {admin_.get(), "gina", "PVWA", "QELTS812E"},  // suspended
      {admin_.get(), "nobody", "PVWA", "QELTS811E"},
      {carol.get(), "carol", "PVWA", nullptr},
      {carol.get(), "dave", "PVWA", "QELTS825E"},  // carol administers no users
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.user) + " from " + c.client);
    SNBGCanUserLogonParms parms;
    parms.UserNameI18N = Text(c.user);
    parms.ClientID = c.client;
    parms.AuthType = 1;
    SNBGSessionTransactionGenericResult none;
    const int rc = c.asker->CanUserLogon(parms, none);
    if (c.code == nullptr) {
      EXPECT_EQ(rc, 0) << LastErrorText();
    } else {
      EXPECT_NE(rc, 0);
      EXPECT_NE(LastErrorText().find(c.code), std::string::npos) << LastErrorText();
    }
  }
  // A type the vault has no letter for is refused before the request goes out.
  SNBGCanUserLogonParms bad;
  bad.UserNameI18N = Text("carol");
  bad.AuthType = 4;
  SNBGSessionTransactionGenericResult none;
  EXPECT_NE(admin_->CanUserLogon(bad, none), 0);
  EXPECT_NE(LastErrorText().find("Invlid authentication type."), std::string::npos)
      << LastErrorText();
}

// A user found by its distinguished name; the user an outside account stands for.
TEST_F(UserTransactionsTest, UsersFoundByIdentifierAndByOutsideAccount) {
  std::string why;
  ASSERT_TRUE(LoadCatalogueSeed(*vault_, "user jdoe@CORP\nuser jdoe\nuser mike\n", &why)) << why;
  vault_->catalogue().Transact([](CatalogueTransaction& t) {
    t.Prepare("INSERT INTO user_accounts (user_id, distinguished_name) SELECT id, "
              "'CN=Carol,OU=Ops,DC=corp' FROM users WHERE name = 'carol'").Run();
  });
  std::unique_ptr<CNBCSession> carol = LogOn("carol", kCarolPassword);
  ASSERT_NE(carol, nullptr);
  const struct {
    CNBCSession* asker;
    const char* identifier;
    const char* code;  // null: found carol
  } kLookups[] = {
      {admin_.get(), "CN=Carol,OU=Ops,DC=corp", nullptr},
      {admin_.get(), "cn=carol,ou=ops,dc=corp", nullptr},  // names ignore case
      {carol.get(), "CN=Carol,OU=Ops,DC=corp", nullptr},   // its own details
      {admin_.get(), "CN=Nobody,DC=corp", "QELTS943E"},
      {admin_.get(), "", "QELCM081E"},  // refused before the request goes out
  };
  for (const auto& l : kLookups) {
    SCOPED_TRACE(l.identifier);
    SNBGGetUserDetailsByIdentifierParms parms;
    parms.AlternateUserIdentifier = l.identifier;
    SNBGUserDetails details;
    const int rc = l.asker->GetUserDetailsByIdentifier(parms, details);
    if (l.code == nullptr) {
      ASSERT_EQ(rc, 0) << LastErrorText();
      EXPECT_EQ(std::string(CNBGI18NString(details.GetUserNameI18N()).GetAscii()), "carol");
      EXPECT_EQ(std::string(CNBGI18NString(details.GetCertificateDNI18N()).GetAscii()),
                "CN=Carol,OU=Ops,DC=corp");
      EXPECT_TRUE(details.bSafesAdmin);
    } else {
      EXPECT_NE(rc, 0);
      EXPECT_NE(LastErrorText().find(l.code), std::string::npos) << LastErrorText();
    }
  }

  const struct {
    CNBCSession* asker;
    const char* account;
    const char* domain;
    bool refused;
    const char* expected;  // the vault user's name, or the code of the refusal
  } kAccounts[] = {
      {admin_.get(), "jdoe", "CORP", false, "jdoe@CORP"},
      {admin_.get(), "mike", "CORP", false, "mike"},  // no user of the domain: the plain name
      {admin_.get(), "jdoe", "", true, "NBSVL009E"},  // the request names both, or is refused
      {admin_.get(), "zed", "CORP", true, "QELTS944E"},
      {carol.get(), "jdoe", "CORP", true, "QELTS825E"},  // only a users administrator may ask
  };
  for (const auto& a : kAccounts) {
    SCOPED_TRACE(std::string(a.domain) + "\\" + a.account);
    SNBGGetUserNameToImpersonateParms parms;
    parms.UserNameI18N = Text(a.account);
    parms.DomainNameI18N = Text(a.domain);
    SNBGUserNameToImpersonateDetails found;
    const int rc = a.asker->GetUserNameToImpersonate(parms, found);
    if (a.refused) {
      EXPECT_NE(rc, 0);
      EXPECT_NE(LastErrorText().find(a.expected), std::string::npos) << LastErrorText();
    } else {
      ASSERT_EQ(rc, 0) << LastErrorText();
      EXPECT_EQ(std::string(CNBGI18NString(found.UserName).GetAscii()), a.expected);
    }
  }
}

}  // namespace
