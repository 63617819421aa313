// The logon of a session created from a credential file: the password or the certificate the
// file keeps, read under the file's lock -- or, for the relogon that a password change of the
// same thread needs after a lost connection, read as the change left it, under the change's own
// lock. The password read from the file lives only in wiping strings and goes with them.
#include <memory>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGFileLock.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbrageneric/credfiles/CNBGCredFile.h"
#include "nimbrageneric/credfiles/CNBGCredFileFactory.h"
#include "nimbrageneric/credfiles/CNBGCredFilePKI.h"
#include "nimbrageneric/credfiles/PasswordSecretFile.h"
#include "nimbrageneric/strings/destructablestring.h"
#include "nimbrageneric/validators/NBGFieldValidators.h"
#include "nimbraserver/agent/CNBSSession.h"
#include "nimbraserver/agent/CNBSVaultTransactionsMgr.h"
#include "nimbraserver/transactions/CNBSSessionTransactionsMgr.h"
#include "nimbraserver/transactions/CredFileThreadHold.h"
#include "nimbraserver/transactions/PKICertificateReference.h"
#include "qelglbl/transport/TSSessTcputil.h"
#include "records/SNBGControlRecords.h"
#include "records/SNBGEnumNames.h"
#include "records/SNBGLogonRecords.h"
#include "records/SNBGLogonResultRecords.h"

namespace {

// The file's lock, released on every way out; Unlock reports a failure to release.
class CredFileLockHold {
 public:
  explicit CredFileLockHold(const CNBGWinFSFileName& path) : m_lock(path) {}
  ~CredFileLockHold() { (void)m_lock.Unlock(); }
  CredFileLockHold(const CredFileLockHold&) = delete;
  CredFileLockHold& operator=(const CredFileLockHold&) = delete;
  CNBGFileLock& Lock() { return m_lock; }

 private:
  CNBGFileLock m_lock;
};

// The instance sends what a read-only vault refuses to the master.
bool RoutesToMaster(CNBSSessionInstance& instance) {
  SNBGSessionInstanceCharacters characters;
  instance.GetCharacters(characters);
  return (characters.SessionInstanceOptions & kNBSInstanceRouteWhenRouted) != 0;
}

}  // namespace

int CNBSSessionTransactionsMgr::LogonFromCredFile(const SNBGLogonFromCredFileParms& request,
                                                  SNBGLogonInfo& result) {
  int rc = LogonFromCredFileCore(request, result);
  const CNBGWinFSFileName* path = m_instance->GetSession()->GetCredentialFileName();
  const bool under_change = path != nullptr && CredFileThreadHold::Find(*path) != nullptr;
  if (rc != 0 && !request.bAutoChangePassword && !under_change &&
      CNBGError::Current().GetLastErrorNumberOf("QEL") ==
          CNBGMessages::CodeToNumber("QELTS203E")) {
    // The file's password has expired: one more logon that may change it.
    SNBGLogonFromCredFileParms with_change;
    with_change = request;
    with_change.bAutoChangePassword = true;
    rc = LogonFromCredFileCore(with_change, result);
  }
  if (rc == 0) {
    m_instance->GetSession()->SetLogonClientId(request.ClientID);
  }
  return rc;
}

int CNBSSessionTransactionsMgr::LogonFromCredFileCore(const SNBGLogonFromCredFileParms& request,
                                                      SNBGLogonInfo& result) {
  m_logSafeName = MuscleString();
  if (const int rc = RefuseInBundle("LogonFromCredFile"); rc != 0) {
    return rc;
  }
  CNBSSession& session = *m_instance->GetSession();
  const CNBGWinFSFileName* path = session.GetCredentialFileName();
  if (path == nullptr || path->Length() == 0) {
    return Record(__LINE__, "NBSGN007E");
  }
  std::unique_ptr<CredFileLockHold> hold;
  try {
    hold = std::make_unique<CredFileLockHold>(*path);
  } catch (const std::bad_alloc&) {
    Log(__LINE__, 8, "Cannot lock user credential file.");
    return -1;
  }
  CNBGFileLock& lock = hold->Lock();
  // A password change of this thread holds the file exclusively: it is read as it stands, and
  // this logon neither waits for that lock nor starts a change of its own.
  const bool under_change = CredFileThreadHold::Find(*path) != nullptr;
  const bool change_after = request.bAutoChangePassword && !under_change;
  std::unique_ptr<CNBGCredFile> file;
  int rc = 0;
  int logon_class = kCredLogonClassNone;
  bool radius = false;
  try {
    if (!under_change) {
      rc = change_after ? lock.LockExclusive() : lock.LockShared();
    }
    if (rc != 0) {
      CNBSVaultTransactionsMgr::NoteMissingCredFile(*path);
      return rc;
    }
    NBGValidationSet identity;
    identity.ClientApp = request.ClientID.Cstr();
    CNBGCredFileFactory factory;
    CNBGCredFile* loaded = nullptr;
    rc = factory.LoadCredFileWithAttributes(*path, loaded, true, identity, NBGValidationSet(),
                                            under_change ? nullptr : &lock);
    file.reset(loaded);
    if (rc != 0) {
      return rc;
    }
    CNBGI18NString user;
    (void)file->GetUserNameI18N(user);
    // The file's user name is the one the vault is asked for: one that prints as another (a
    // blank at an end, a format character), which no statement takes, is not sent either. A
    // file written before quillset refused such names may hold one.
    if (!user.IsEmpty()) {
      if (const int refused = CheckUserNameCharacters(MuscleString(user.GetUTF8()));
          refused != 0) {
        return refused;
      }
    }
    (void)file->LoadVerificationAttributes();
    (void)file->GetConversionClass(logon_class);

    SNBGLogonParms parms;  // wipes the file's passwords when it goes
    if (logon_class == kCredLogonClassPassword) {
      auto* password_file = dynamic_cast<PasswordSecretFile*>(file.get());
      if (password_file == nullptr) {
        return Record(__LINE__, "NBSTM073E");
      }
      rc = password_file->GetPassword(parms.PasswordI18N);
      if (rc != 0) {
        return rc;
      }
      // An empty password is refused here, as an empty PASSWORD of a LOGON is: the vault would
      // refuse it too, and count it as one more failed logon of the user.
      if (parms.PasswordI18N.IsEmpty()) {
        return Record(__LINE__, "NBSCF002E", path->Cstr(),
                      "its password is empty, and a logon with an empty password is refused by "
                      "the vault. Nothing was sent; write the file again with the user's "
                      "password");
      }
      if (request.bCredFileTest) {
        // A test of the file: its password could be read; nothing goes to the vault.
        result.bCredFileTest = true;
      } else {
        (void)password_file->GetNewPassword(parms.NewPasswordI18N);
        parms.ClientID = request.ClientID;
        parms.bChangePassword = change_after;
        parms.bDisconnect = request.bDisconnect;
        int external = kExternalAuthNone;
        (void)password_file->GetExternalAuthentication(external);
        if (external == kExternalAuthRadius) {
          parms.bRadius = true;
          parms.Password = destructablestring(parms.PasswordI18N.GetUTF8());
          parms.bChangePassword = false;
          (void)password_file->SetDisableSyncSecretToDR(true);
        } else if (external == kExternalAuthLDAP) {
          parms.bLDAP = true;
          (void)password_file->SetDisableSyncSecretToDR(true);
        }
        radius = parms.bRadius;
        rc = RoutedLogon(password_file, parms, result);
      }
    } else if (logon_class == kCredLogonClassPKI) {
      auto* pki_file = dynamic_cast<CNBGCredFilePKI*>(file.get());
      CERT_INFO* certificate = nullptr;
      const char* pin = nullptr;
      rc = pki_file == nullptr ? Record(__LINE__, "NBSTM073E")
                               : pki_file->GetCertificateInfo(&certificate, &pin);
      if (rc != 0) {
        return rc;
      }
      parms.bDisconnect = request.bDisconnect;
      parms.ClientID = request.ClientID;
      const PKICertificateReference reference(*certificate);
      rc = PkiLogon(reference, pin, parms, result);
    } else {
      const int32_t code = logon_class;
      const char* name = SNBGLogonTypeNames::NameByCode(&code);
      return Record(__LINE__, "NBSGN001E", user.GetUTF8(),
                    name != nullptr ? name : "Unknown");
    }
    if (rc != 0) {
      return rc;
    }
    rc = lock.Unlock();
    if (rc != 0) {
      return rc;
    }
  } catch (...) {
    Log(__LINE__, 8, "Unexepcted exception. Going to unlock credential file.");
    throw;
  }
  // The change to a random password that follows a password file's logon, once the file's lock
  // is released (the change takes it again). A password not yet replicated to the DR vaults
  // leaves the logon successful. A read-only vault that the instance does not route past takes
  // no change.
  Comm_server_block* block = GetSessionBlock();
  if (block != nullptr && block->uVaultState != 0 && !RoutesToMaster(*m_instance)) {
    if (change_after && !radius) {
      Log(__LINE__, 8,
          "Logon successful, not calling ChangeToRandomPasswordFromFile on ReadOnly vault.");
    }
    return 0;
  }
  if (!change_after || request.bCredFileTest ||
      logon_class != kCredLogonClassPassword || file == nullptr) {
    return 0;
  }
  if (radius || block == nullptr || CompareVaultVersionTo5_50(block) < 0) {
    return 0;
  }
  Log(__LINE__, 8, "Logon successful, calling ChangeToRandomPasswordFromFile.");
  // The change opens the file again as the client that logged on.
  session.SetLogonClientId(request.ClientID);
  SNBGSessionTransactionGenericResult changed;
  rc = ChangeToRandomPasswordFromFile(SNBGChangeToRandomPasswordFromFileParms(), changed);
  return rc == CNBGMessages::CodeToNumber("NBSTM057E") ? 0 : rc;
}
