// CredFileSupport.h -- the password credential files of the harness tests: write one, read back
// the passwords it holds, and log a session made from one on.
//
//   WriteCredFile(path, "Old-1", nullptr);             // alice's file with one password
//   EXPECT_EQ(FilePasswords(path).second, "");         // no password about to replace it
#ifndef TESTS_HARNESS_CREDFILESUPPORT_H_
#define TESTS_HARNESS_CREDFILESUPPORT_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/credfiles/CNBGCredFileFactory.h"
#include "nimbrageneric/credfiles/PasswordSecretFile.h"
#include "nimbrageneric/credfiles/SNBGCreateSecretFileParms.h"
#include "client/CNBCSession.h"
#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "nimbraserver/agent/CNBSVaultTransactionsMgr.h"
#include "nimbraserver/transactions/NBSTransactionRecords.h"

// A password credential file for alice at |path|: |password| as its password and, when given,
// |new_password| as the password about to replace it.
inline void WriteCredFile(const std::string& path, const char* password,
                          const char* new_password) {
  SNBGCreateSecretFileParms parms;
  parms.FileName = CNBGWinFSFileName(path.c_str());
  parms.SecretFileType = kCredFileTypePassword;
  parms.PasswordParms.UserName = CNBGI18NString(2, "alice");
  parms.PasswordParms.Password.AssignUTF8(password);
  SNBGSecretFileData data;
  CNBGCredFileFactory factory;
  ASSERT_EQ(factory.CreatePasswordSecretFile(parms, data), 0)
      << CNBGError::Current().GetLastErrorText().Cstr();
  if (new_password != nullptr) {
    CNBGCredFile* loaded = nullptr;
    ASSERT_EQ(factory.LoadCredFile(CNBGWinFSFileName(path.c_str()), loaded, false), 0);
    std::unique_ptr<CNBGCredFile> file(loaded);
    auto* secret = dynamic_cast<PasswordSecretFile*>(file.get());
    ASSERT_NE(secret, nullptr);
    (void)secret->LoadVerificationAttributes();
    CNBGI18NDestructibleString next;
    next.AssignUTF8(new_password);
    ASSERT_EQ(secret->SetNewPassword(next), 0);
    ASSERT_EQ(secret->Serialize(), 0);
  }
}

// The file's password and new password ("" when none), as the next logon reads them.
inline std::pair<std::string, std::string> FilePasswords(const std::string& path) {
  CNBGCredFileFactory factory;
  CNBGCredFile* loaded = nullptr;
  if (factory.LoadCredFile(CNBGWinFSFileName(path.c_str()), loaded, false) != 0) {
    return {"<unreadable>", ""};
  }
  std::unique_ptr<CNBGCredFile> file(loaded);
  auto* secret = dynamic_cast<PasswordSecretFile*>(file.get());
  (void)secret->LoadVerificationAttributes();
  CNBGI18NDestructibleString password;
  CNBGI18NDestructibleString next;
  (void)secret->GetPassword(password);
  (void)secret->GetNewPassword(next);
  return {password.IsEmpty() ? "" : password.GetUTF8(), next.IsEmpty() ? "" : next.GetUTF8()};
}

// A session of the vault |vault| made from the credential file at |path|, with the options
// |options_off| taken off its instance's defaults (and the session options
// |session_options_on| added to the session's defaults), logged on with the file's password and
// without the automatic password change (the failures are the test's).
inline std::unique_ptr<CNBCSession> CredFileSession(const std::string& vault,
                                                    const std::string& path,
                                                    uint32_t options_off = 0,
                                                    uint32_t session_options_on = 0) {
  SNBGCreateSessionFromFileParms create;
  create.VaultName = Stringic(vault.c_str());
  create.FileName = CNBGWinFSFileName(path.c_str());
  create.InstanceCharacters.SessionInstanceOptions &= ~options_off;
  if (session_options_on != 0) {
    create.bUseSessionCharacters = true;
    create.SessionCharacters.SessionOptions |= session_options_on;
  }
  SNBGSessionFactoryResult created;
  EXPECT_EQ(CNBSVaultAgentMgr::GetInstance()->GetVaultTransactionsMgr()->CreateSessionFromFile(
                create, created),
            0)
      << CNBGError::Current().GetLastErrorText().Cstr();
  auto session = std::make_unique<CNBCSession>(created.Token);
  SNBGLogonFromCredFileParms parms;
  parms.bAutoChangePassword = false;
  SNBGLogonInfo info;
  EXPECT_EQ(session->LogonFromCredFile(parms, info), 0)
      << CNBGError::Current().GetLastErrorText().Cstr();
  return session;
}

#endif  // TESTS_HARNESS_CREDFILESUPPORT_H_
