// The change of a credential file's password to a new random one, keeping the file and the vault
// consistent: the new password is written into the file before the vault is asked to take it,
// and the old one leaves the file only after the vault took the new one -- at once, or, when the
// password must first reach the vault's disaster-recovery vaults, at a later run once it has.
// A credential-file logon with automatic change runs it after the logon, the agent's periodic
// password change for every session that takes part in it. The file is held under its exclusive
// lock for the whole run; what the run calls for on its own thread meanwhile (the relogon after a
// lost connection) reads the file without that lock. The passwords live only in wiping strings.
#include <memory>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGFileLock.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbrageneric/credfiles/CNBGCredFile.h"
#include "nimbrageneric/credfiles/CNBGCredFileFactory.h"
#include "nimbrageneric/credfiles/PasswordSecretFile.h"
#include "nimbraserver/agent/CNBSSession.h"
#include "nimbraserver/agent/CNBSSessionInstance.h"
#include "nimbraserver/transactions/CNBSSessionTransactionsMgr.h"
#include "nimbraserver/transactions/CredFileThreadHold.h"
#include "qelglbl/transport/TSSessTcputil.h"
#include "records/SNBGBackupRecords.h"
#include "records/SNBGControlRecords.h"
#include "records/SNBGEnumNames.h"
#include "records/SNBGProvisioningRecords.h"
#include "records/SNBGUserRecords.h"

namespace {

// SessionOptions bit: the password is changed only once the vault's disaster-recovery vaults
// hold the current one.
constexpr uint32_t kSyncPasswordToDR = 0x8000;
// UserSetPassword's option word: the passwords are given.
constexpr int32_t kSetPasswordGiven = 0x10;

}  // namespace

int CNBSSessionTransactionsMgr::ChangeToRandomPasswordFromFile(
    const SNBGChangeToRandomPasswordFromFileParms&, SNBGSessionTransactionGenericResult&) {
  m_logSafeName = MuscleString();
  CNBSSession& session = *m_instance->GetSession();
  const CNBGWinFSFileName* path = session.GetCredentialFileName();
  if (path == nullptr || path->Length() == 0) {
    return Record(__LINE__, "NBSTM051E");
  }
  std::unique_ptr<CNBGFileLock> lock;
  try {
    lock = std::make_unique<CNBGFileLock>(*path);
  } catch (const std::bad_alloc&) {
    Log(__LINE__, 8, "Cannot lock user credential file.");
    return -1;
  }
  if (const int rc = lock->LockExclusive(); rc != 0) {
    return rc;
  }
  int rc = 0;
  {
    const CredFileThreadHold hold(*path);
    rc = RotateFilePassword(*path);
  }
  if (const int unlocked = lock->Unlock(); unlocked != 0 && rc == 0) {
    rc = unlocked;
  }
  return rc;
}

int CNBSSessionTransactionsMgr::RotateFilePassword(const CNBGWinFSFileName& path) {
  CNBSSession& session = *m_instance->GetSession();
  NBGValidationSet identity;
  identity.ClientApp = session.GetLogonClientId().Cstr();
  CNBGCredFileFactory factory;
  CNBGCredFile* loaded = nullptr;
  // The caller holds the file exclusively, so a conversion needs no lock of its own.
  int rc = factory.LoadCredFileWithAttributes(path, loaded, true, identity, NBGValidationSet());
  std::unique_ptr<CNBGCredFile> file(loaded);
  if (rc != 0) {
    return rc;
  }
  (void)file->LoadVerificationAttributes();
  int logon_class = kCredLogonClassNone;
  (void)file->GetConversionClass(logon_class);
  if (logon_class != kCredLogonClassPassword) {
    const int32_t code = logon_class;
    const char* name = SNBGLogonTypeNames::NameByCode(&code);
    return Record(__LINE__, "NBSTM052E", path.Cstr(), name != nullptr ? name : "Unknown");
  }
  auto* password_file = dynamic_cast<PasswordSecretFile*>(file.get());
  if (password_file == nullptr) {
    return Record(__LINE__, "NBSTM073E");
  }
  CNBGI18NDestructibleString current;
  if ((rc = password_file->GetPassword(current)) != 0) {
    return rc;
  }
  CNBGI18NDestructibleString pending;
  (void)password_file->GetNewPassword(pending);
  CNBGI18NString file_user;
  (void)file->GetUserNameI18N(file_user);

  Comm_server_block* block = GetSessionBlock();
  const bool old_vault =
      block != nullptr && m_instance->IsLoggedOn() && CompareVaultVersionTo5_50(block) < 0;
  const bool protect = !old_vault && !password_file->GetDisableSyncSecretToDR() &&
                       (session.GetCharacters().SessionOptions & kSyncPasswordToDR) != 0;
  Log(__LINE__, 8, "ChangeToRandomPasswordFromFile set DR Password sync protection to [%s]",
      protect ? "True" : "False");
  if (protect) {
    SNBGWasObjectReplicatedByRequiredDRsParms ask;
    SNBGWasObjectReplicatedByRequiredDRsDetails replicated;
    if (const int status = WasObjectReplicatedByRequiredDRs(ask, replicated); status != 0) {
      return Record(__LINE__, "NBSTM053E",
                    "Replication status of current password could not be determined", status,
                    CNBGError::Current().GetLastErrorText().Cstr());
    }
    if (!replicated.bReplicationPerformed) {
      m_instance->AddIgnoredMessage(MuscleString("QELTS972E"));
      if (SendIAmAlive() == CNBGMessages::CodeToNumber("QELTS972E")) {
        Log(__LINE__, 8,
            "Password has not yet been replicated to DR site(s), but password has expired. "
            "Forcing password change.");
      } else {
        return Record(__LINE__, "NBSTM057E", file_user.GetUTF8());
      }
    }
  }
  if (pending.GetLength() > 0 && session.GetCredFileHoldsTwoPasswords()) {
    Log(__LINE__, 8, "Found 2 passwords in credfile, removing older one.");
    current = pending;
    (void)password_file->SetPassword(current);
    (void)password_file->DeleteNewPassword();
    session.SetCredFileHoldsTwoPasswords(false);
  }

  Log(__LINE__, 8, "Changing password.");
  CNBGI18NDestructibleString next;
  if (file->GenerateRandomPassword(next) != 0 || next.GetLength() == 0) {
    return Record(__LINE__, "NBSTM053E", "New password could not be generated", -1,
                  CNBGError::Current().GetLastErrorText().Cstr());
  }
  if (password_file->SetNewPassword(next) != 0) {
    return Record(__LINE__, "NBSTM053E", "New password could not be set in file", -1,
                  CNBGError::Current().GetLastErrorText().Cstr());
  }
  if (file->Serialize() != 0) {
    return Record(__LINE__, "NBSTM053E", "New password could not be written to file", -1,
                  CNBGError::Current().GetLastErrorText().Cstr());
  }

  SNBGUserSetPasswordParms change;
  change.PasswordI18N = current;
  change.NewPasswordI18N = next;
  if (current.GetLength() > 0 || next.GetLength() > 0) {
    change.Options |= kSetPasswordGiven;
  }
  SNBGUserSecuiryQuestionsList questions;
  CredFileThreadHold* hold = CredFileThreadHold::Find(path);
  if (hold != nullptr) {
    hold->ForgetLogons();
  }
  int status = UserSetPassword(change, questions);
  if (status != 0) {
    // The request failed after the vault carried it out (its answer lost with the connection,
    // say): the relogon or the unlock that the failure called for got in with the new password.
    if (hold != nullptr && hold->VaultTookNewPassword()) {
      Log(__LINE__, 2, "The vault holds the new password although the change's request failed.");
      CNBGError::Current().Clear();
      status = 0;
    }
  }
  if (status == 0) {
    if (!protect) {
      Log(__LINE__, 2, "Commiting new password to credfile.");
      (void)password_file->CommitNewPassword();
      session.SetCredFileHoldsTwoPasswords(false);
    } else {
      Log(__LINE__, 2,
          "The password was updated successfully. The new password will be saved permanently "
          "when the DR vaults is finished replicating the password.");
      session.SetCredFileHoldsTwoPasswords(true);
    }
    (void)file->Serialize();
    return 0;
  }
  if (IsMasterRoutingError(status)) {
    (void)password_file->DeleteNewPassword();
    session.SetCredFileHoldsTwoPasswords(false);
    Log(__LINE__, 1,
        "Failed to apply the password change to the client. The new password will be discard.");
  } else {
    Log(__LINE__, 1,
        "Failed to apply the password change to the client. Both the current and the new "
        "passwords have been saved.");
  }
  (void)file->Serialize();
  return status;
}

int CNBSSessionTransactionsMgr::ChangePasswordStep(CNBSSessionInstance& instance) {
  // The instance is the job's temporary one: the manager borrows it without owning it.
  std::shared_ptr<CNBSSessionInstance> borrowed(&instance, [](CNBSSessionInstance*) {});
  CNBSSessionTransactionsMgr manager(borrowed);
  SNBGSessionTransactionGenericResult result;
  return manager.ChangeToRandomPasswordFromFile(SNBGChangeToRandomPasswordFromFileParms(), result);
}
