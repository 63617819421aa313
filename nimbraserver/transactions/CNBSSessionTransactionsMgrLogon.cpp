// The password logon, the logon transactions of sessions without credential file, and the
// logoff.
#include <openssl/crypto.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGException.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"
#include "nimbrageneric/util/BINVERSIONINFO.h"
#include "nimbraserver/agent/CNBSCommServerBlock.h"
#include "nimbraserver/agent/CNBSSession.h"
#include "nimbraserver/agent/CNBSVault.h"
#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "nimbraserver/agent/CNBSVaultMgr.h"
#include "nimbraserver/operations/CNBSTSSVCImpersonate.h"
#include "nimbraserver/transactions/CNBSSessionTransactionsMgr.h"
#include "nimbraserver/transactions/CredFileThreadHold.h"
#include "nimbraserver/transactions/NBSTransactionLockHold.h"
#include "nimbraserver/transactions/PKICertificateReference.h"
#include "nimbrageneric/credfiles/NBGCertificateId.h"
#include "nimbrageneric/credfiles/PasswordSecretFile.h"
#include "platform/nbos_file.h"
#include "platform/nbos_text.h"
#include "qelglbl/transport/TSSessTcputil.h"
#include "qelglbl/transport/UICallbacks.h"
#include "qelglbl/logon/UXRSLogon.h"
#include "records/SNBGLogonRecords.h"
#include "records/SNBGLogonResultRecords.h"
#include "records/SNBGSessionRecords.h"
#include "records/SNBGVaultRecords.h"

namespace {

// The session options bit: the client keeps the session key (it goes into the logon info).
constexpr uint32_t kClientKeepsSessionKey = 0x40;

// The session options bit: a logon of a routed session fails when its master logon fails.
constexpr uint32_t kSessionMustHaveMaster = 0x1000;

// The session options bit: the credential file's password changes are synchronised to DR.
constexpr uint32_t kSyncSecretToDR = 0x8000;

// The codes of the logon type names recorded in the session.
enum LogonType : int {
  kPasswordLogon = 0,
  kTokenLogon = 2,
  kRadiusLogon = 5,
  kLdapLogon = 6,
  kNtAuthLogon = 7
};

bool NewestQelIs(const char* code) {
  return CNBGError::Current().GetLastErrorNumberOf("QEL") == CNBGMessages::CodeToNumber(code);
}

// The ticket buffer of an NT authentication logon, wiped when it goes.
struct NtTicket {
  unsigned char bytes[400] = {};
  int length = 0;
  ~NtTicket() { OPENSSL_cleanse(bytes, sizeof(bytes)); }
};

// The RADIUS user name's length limit.
constexpr size_t kRadiusUserSize = 128;

// The logon challenge buffer of the calling thread for one logon: zeroed, registered in the
// thread's slot and the thread's RADIUS challenge entry set to CaptureRadiusChallenge while it
// lives; both put back when it goes.
class RadiusChallengeCapture {
 public:
  RadiusChallengeCapture()
      : slot_(CNBSSessionTransactionsMgr::GetThreadLogonBufferSlot()),
        saved_slot_(*slot_),
        saved_entry_(GetUICallbacks()->pfnUIRadiusChallenge) {
    std::memset(buffer_, 0, sizeof(buffer_));
    *slot_ = reinterpret_cast<uintptr_t>(buffer_);
    GetUICallbacks()->pfnUIRadiusChallenge = &CaptureRadiusChallenge;
  }
  ~RadiusChallengeCapture() {
    GetUICallbacks()->pfnUIRadiusChallenge = saved_entry_;
    *slot_ = saved_slot_;
    OPENSSL_cleanse(buffer_, sizeof(buffer_));
  }
  RadiusChallengeCapture(const RadiusChallengeCapture&) = delete;
  RadiusChallengeCapture& operator=(const RadiusChallengeCapture&) = delete;

  bool Arrived() const { return buffer_[0] != '\0' || buffer_[kRadiusStateBytes] != '\0'; }
  std::string State() const { return TextAt(0, kRadiusStateBytes); }
  std::string Message() const {
    return TextAt(kRadiusStateBytes, kRadiusChallengeBufferSize - kRadiusStateBytes);
  }

 private:
  std::string TextAt(size_t offset, size_t size) const {
    const char* start = buffer_ + offset;
    return std::string(start, strnlen(start, size));
  }

  uint64_t* slot_;
  uint64_t saved_slot_;
  int (*saved_entry_)(void*, char*, void*);
  char buffer_[kRadiusChallengeBufferSize];
};

}  // namespace

int CNBSSessionTransactionsMgr::RecordNTAuthTicketFailure(int line, int code,
                                                           const char* key_file) {
  const int rc = Record(line, "NBSTM063E", code);
  if (key_file == nullptr || key_file[0] == '\0') {
    return rc;
  }
  // The catalogue's text gives only the code; a key file that cannot be read is named, with
  // what lies there, in the same entry.
  const std::string problem = nbos_regular_file_problem(key_file);
  if (problem.empty()) {
    return rc;
  }
  CNBGError& error = CNBGError::Current();
  const std::string text = std::string(error.GetLastErrorText().Cstr()) +
                           " The NT authentication agent key file " + key_file +
                           " cannot be read: " + problem + ".";
  error.AddError("NBSTM063E", rc, MuscleString(text.c_str()), "Nimb", true);
  return rc;
}

int CNBSSessionTransactionsMgr::PasswordLogon(const SNBGLogonParms& request,
                                              PasswordSecretFile* file, SNBGLogonInfo& info) {
  m_logSafeName = MuscleString();
  if (IsBundleOpen()) {
    return CNBGError::Current().SetErrorNoLog("NBSTM601E", "PasswordLogon");
  }
  // A private copy: the getters of the Unicode forms fill their caches. It wipes its secrets.
  SNBGLogonParms parms;
  parms = request;
  CNBGI18NDestructibleString new_password(parms.GetNewPasswordI18N());
  CNBSSession& session = *m_instance->GetSession();
  // The file's pending new password is committed only once the DR vault has it too.
  bool sync_to_dr = file != nullptr &&
                    (session.GetCharacters().SessionOptions & kSyncSecretToDR) != 0 &&
                    !file->GetDisableSyncSecretToDR();

  if (parms.bChangePassword && (parms.bRadius || parms.bNTAuth || parms.bToken)) {
    return Record(__LINE__, "NBSTM025E");
  }
  const int facilities = int{parms.bToken} + int{parms.bNTAuth} + int{parms.bRadius} +
                         int{parms.bLDAP};
  if (facilities > 1 || (parms.bAutoAuth && (parms.bNTAuth || parms.bRadius || parms.bToken)) ||
      (parms.bAutoAuthRadius && (parms.bNTAuth || parms.bToken))) {
    return Record(__LINE__, "NBSTM054E");
  }
  const CNBSVault* vault =
      CNBSVaultAgentMgr::GetInstance()->GetVaultMgr()->FindVault(GetVaultName());
  if (vault == nullptr) {
    return Record(__LINE__, "NBSVM006E", GetVaultName().Cstr());
  }

  PasswordCredentials password_method;
  password_method.UserName.Assign(GetUserName());
  LdapCredentials ldap_method;
  // RADIUS sends three texts: the user cut to 128 characters, the password in the local code
  // page and the state of the challenge the vault sent last (empty on a first logon).
  RadiusCredentials radius_method;
  char radius_user[kRadiusUserSize + 1] = {};
  destructablestring radius_password;  // wiped when it goes
  const MuscleString radius_state = m_instance->GetRadiusChallengeState();
  // NT authentication: the ticket that the machine's NT authentication agent gives for the
  // vault, and the initial key it carries; both wiped when they go.
  ChallengeKeyCredentials nt_method;
  struct WipeKey {
    ChallengeKeyCredentials& method;
    ~WipeKey() { OPENSSL_cleanse(method.Key, sizeof(method.Key)); }
  } wipe_nt_key{nt_method};
  NtTicket nt_ticket;
  LogonCredentials credentials;
  credentials.UserName.Assign(GetUserName());
  credentials.iUserSessionId = session.GetSessionId(m_instance->IsRouted());
  if (parms.bNTAuth) {
    const SNBGVaultDetails& details = vault->GetDetails();
    int length = static_cast<int>(sizeof(nt_ticket.bytes));
    if (const int code = CNBGCryptoSvcs::GetInstance()->GetNTAuthTicket(
            details.NTAuthAgentKeyFile.Cstr(), details.NTAuthAgentName.Cstr(),
            static_cast<int>(details.Timeout) * 1000, nt_method.Key, nt_ticket.bytes, &length);
        code != 0) {
      return RecordNTAuthTicketFailure(__LINE__, code, details.NTAuthAgentKeyFile.Cstr());
    }
    nt_ticket.length = length;
    credentials.iKind = kAuthKindChallengeKey;
    nt_method.pIdentity = nt_ticket.bytes;
    nt_method.iIdentityLength = length;
    credentials.pMethodRecord = &nt_method;
  } else if (parms.bRadius) {
    credentials.iKind = kAuthKindRadius;
    try {
      CNBGI18NString user(GetUserName());
      nbos_strncpy(radius_user, user.GetAscii(), sizeof(radius_user));
      radius_password = parms.Password.Length() != 0
                            ? destructablestring(parms.Password)
                            : destructablestring(parms.GetPasswordI18N().GetAscii());
    } catch (const CNBGException& e) {
      return Record(__LINE__, "NBSTM000S", e.GetReason().c_str());
    }
    radius_method.pUnused = radius_user;
    radius_method.szPassword = radius_password.Cstr();
    radius_method.szState = radius_state.Cstr();
    credentials.pMethodRecord = &radius_method;
  } else if (parms.bAutoAuth || parms.bAutoAuthRadius) {
    credentials.iKind = parms.bAutoAuth ? kAuthKindAuto : kAuthKindAutoRadius;
    password_method.Password.Assign(parms.GetPasswordI18N());
    credentials.pMethodRecord = &password_method;
  } else if (parms.bLDAP) {
    credentials.iKind = kAuthKindLdap;
    ldap_method.Password.Assign(parms.GetPasswordI18N());
    credentials.pMethodRecord = &ldap_method;
  } else if (parms.bToken) {
    credentials.iKind = kAuthKindToken;
    password_method.Password.Assign(parms.GetPasswordI18N());
    credentials.pMethodRecord = &password_method;
  } else {
    credentials.iKind = kAuthKindPassword;
    password_method.Password.Assign(parms.GetPasswordI18N());
    credentials.pMethodRecord = &password_method;
  }
  // The password field of the chosen method: the file's two passwords are swapped in it.
  CNBGI18NDestructibleString& password_to_use =
      credentials.iKind == kAuthKindLdap ? ldap_method.Password : password_method.Password;
  const bool file_passwords =
      file != nullptr && (credentials.iKind == kAuthKindPassword || credentials.iKind == kAuthKindLdap);
  bool used_new_password = false;
  bool commit_pending = false;
  if (file_passwords) {
    ChooseFirstLogonPassword(new_password, password_to_use, used_new_password, commit_pending,
                             parms.bChangePassword);
  }
  // With a credential file the first attempt never changes the password during the logon.
  const bool changes_password =
      file == nullptr && parms.bChangePassword && !new_password.IsEmpty();
  credentials.pNewPassword = changes_password ? &new_password : nullptr;

  NBSTransactionLockHold lock(session);
  CNBSCommServerBlock& block = m_instance->GetCommServerBlock();
  Comm_server_block* legacy = block.GetLegacyBlock();
  legacy->bAutoLoggedOff = 0;
  // A RADIUS challenge ends the attempt: the vault's state and message are kept in the
  // challenge buffer, and the caller answers the challenge with its next logon.
  RadiusChallengeCapture challenge;
  // The second attempt on the instance's block; |keep_other| 1 fails when the user is
  // connected. The first goes through the vault's addresses (LogonWithAddressSwitch).
  const auto attempt = [&](int keep_other) {
    const int status =
        SendLogonRequest(block, &credentials, &info, keep_other, parms.ClientID.Cstr());
    UpdateVaultCommErrorState(status, ConvertClientMessageCode(legacy->szErrorText, nullptr),
                              GetVaultName());
    return status;
  };
  if (file != nullptr && parms.bChangePassword) {
    credentials.bOptions = 1;
    Log(__LINE__, 8, "Triggering ChangePasswordAfterLogon");
  }
  Log(__LINE__, 8, "Executing first logon attempt");
  int rc = LogonWithAddressSwitch(block, &credentials, &info, parms.bDisconnect ? 0 : 1,
                                  parms.ClientID.Cstr());
  Log(__LINE__, 8, "Executed first logon attempt, got %d return code.", rc);

  bool adopted = false;
  bool second_attempted = false;
  if (rc != 0 && file_passwords &&
      ConvertClientMessageCode(legacy->szErrorText, nullptr) ==
          CNBGMessages::CodeToNumber("QELTS004E") &&
      (used_new_password || !new_password.IsEmpty())) {
    // A wrong password with two passwords in the file: the other one may be the vault's.
    Log(__LINE__, 8, "Failed to logon, got wrong password reply");
    if (used_new_password) {
      Log(__LINE__, 8, "Will use Password for second logon attempt, changepassword set to [%s]",
          parms.bChangePassword ? "True" : "False");
      password_to_use.Assign(parms.GetPasswordI18N());
      used_new_password = false;
      commit_pending = false;
    } else {
      Log(__LINE__, 8,
          "Will use NewPassword for second logon attempt, changepassword set to [%s]",
          parms.bChangePassword ? "True" : "False");
      password_to_use.Assign(new_password);
      used_new_password = true;
      commit_pending = true;
    }
    credentials.pNewPassword = nullptr;
    CNBGError::Current().Clear();
    Log(__LINE__, 8, "Executing second logon attempt");
    rc = attempt(0);
    Log(__LINE__, 8, "Executed second logon attempt, got %d return code.", rc);
    second_attempted = true;
  }
  bool generated_password = false;
  if (rc != 0 && file != nullptr && parms.bChangePassword &&
      ConvertClientMessageCode(legacy->szErrorText, nullptr) ==
          CNBGMessages::CodeToNumber("QELTS203E")) {
    // The vault knows no password change after logon: the expired password is changed during
    // the logon instead, to a new random one that the file holds first.
    Log(__LINE__, 8,
        "Logon attempt replied Password is expired, but we specified password change after "
        "logon - old server, try changing password during logon");
    sync_to_dr = false;
    if (used_new_password) {
      Log(__LINE__, 8, "%s",
          second_attempted ? "Used NewPassword to logon, commit NewPassword in credfile."
                           : "Used NewPassword to logon, commit NewPassword in credfile");
      (void)file->CommitNewPassword();
      (void)file->Serialize();
      commit_pending = false;
    }
    if (const int code = file->GenerateRandomPassword(new_password); code != 0) {
      return Record(__LINE__, "NBSTM028E", "New password could not be generated", code);
    }
    if (const int code = file->SetNewPassword(new_password); code != 0) {
      return Record(__LINE__, "NBSTM028E", "New password could not be set in file", code);
    }
    if (const int code = file->Serialize(); code != 0) {
      return Record(__LINE__, "NBSTM028E", "New password could not be written to file", code);
    }
    generated_password = true;
    Log(__LINE__, 8, "Generated new password in credfile");
    credentials.pNewPassword = &new_password;
    credentials.bOptions = 0;
    Log(__LINE__, 8, "Attempting to logon with change password");
    rc = attempt(0);
    Log(__LINE__, 8, "Executed %s logon attempt with password change, got %d return code.",
        second_attempted ? "third" : "second", rc);
    if (rc != 0) {
      Log(__LINE__, 8, "Logon with change password failed - error code %d", rc);
    } else {
      Log(__LINE__, 8,
          "Logon with change password successful - commit new password in credfile will be "
          "done later");
      commit_pending = true;
    }
  }
  if (rc != 0 && generated_password &&
      ConvertClientMessageCode(legacy->szErrorText, nullptr) ==
          CNBGMessages::CodeToNumber("QELTS515E")) {
    // The user is connected elsewhere: the generated password was not set on the vault.
    (void)file->DeleteNewPassword();
    (void)file->Serialize();
  }
  if (rc != 0 && challenge.Arrived()) {
    m_instance->SetRadiusChallengeState(MuscleString(challenge.State().c_str()));
    info.RadiusChallangeMsg = MuscleString(challenge.Message().c_str());
  }
  if (rc != 0) {
    // The vault's answer is in the block's failure text: the protocol client records no error.
    if (ConvertClientMessageCode(legacy->szErrorText, nullptr) ==
            CNBGMessages::CodeToNumber("QELTS515E") &&
        !parms.bDisconnect && session.IsLoggedOn() &&
        session.GetSessionState() == kPasswordLogon) {
      // The user is already logged on through this session: the instance takes the session's
      // connection over instead of failing.
      Log(__LINE__, 8, "%s", legacy->szErrorText);
      Log(__LINE__, 8,
          "User was already logged on and bDisconnect=false, change logon result to 0");
      m_instance->RefreshCommBlock();
      adopted = true;
      rc = 0;
    } else {
      CNBGLogsMgr::GetInstance()->SetLineLogMask(3);
      SetLineInfo(__LINE__);
      const int number = SetErrorFromReply(legacy, false);
      rc = number < 0 ? number : (rc < 0 ? rc : -1);
      legacy->bAutoLoggedOff = 0;
      if (challenge.Arrived() && NewestQelIs("QELTS542E")) {
        // Not a failure: the vault waits for the answer to its challenge.
        const MuscleString text = MuscleString("QELTS542I ") + challenge.Message().c_str();
        rc = CNBGError::Current().AddError("QELTS542I",
                                           ConvertClientMessageCode("QELTS542I", nullptr), text,
                                           "QEL", false);
      }
    }
  }
  if (rc == 0) {
    // The challenge is answered: a later logon starts afresh.
    m_instance->SetRadiusChallengeState(MuscleString());
  }
  if (rc == 0 && !adopted) {
    Log(__LINE__, 8, "User logon succeeded. %s",
        credentials.pNewPassword != nullptr ? "password has changed." : "");
    char version[32] = {};
    info.ServerVersion.AssignAscii(
        BinVersionToString(*GetCommBlockVaultVersion(legacy), version, sizeof(version)));
    info.UserName = legacy->UserNameI18N;
    const int kind = parms.bRadius   ? kRadiusLogon
                     : parms.bLDAP  ? kLdapLogon
                     : parms.bNTAuth ? kNtAuthLogon
                     : parms.bToken ? kTokenLogon
                                    : kPasswordLogon;
    uint32_t options = 0;
    if (file != nullptr) {
      const CNBGWinFSFileName* held_path = session.GetCredentialFileName();
      if (CredFileThreadHold* change =
              held_path != nullptr ? CredFileThreadHold::Find(*held_path) : nullptr) {
        // The relogon of a password change that lost its connection: the change holds the
        // file and writes it once it knows the outcome, which this logon tells it.
        change->NoteLogon(used_new_password);
        commit_pending = used_new_password;
      } else {
        CommitFilePasswords(*file, parms, used_new_password || generated_password,
                            CompareVaultVersionTo5_50(legacy) >= 0, sync_to_dr, commit_pending);
      }
      session.RecordCredFileLogon(kind, file->GetStreamFilePath(), info, GetUserName(), false,
                                  block, *m_instance, options, commit_pending);
    } else {
      session.RecordLogon(kind, MuscleString(), info, GetUserName(), block, *m_instance, options);
    }
    if ((options & kClientKeepsSessionKey) != 0) {
      destructablestring key_text;  // wiped when it goes
      if (PrepareSessionKey(key_text) == 0) {
        info.SessionKeyKey = key_text;
      }
    }
    session.Touch(block.GetKind() == CNBSCommServerBlock::kRouted);
  }
  if (rc == 0 && adopted) {
    FillSharedLogonInfo(info);
  }
  if (rc == 0) {
    m_instance->SetLoggedOn(true);
  }
  Log(__LINE__, 8, "Finished PasswordLogon, returning code %d.", rc);
  return rc;
}

void CNBSSessionTransactionsMgr::FillSharedLogonInfo(SNBGLogonInfo& info) {
  const Comm_server_block* legacy = m_instance->GetCommServerBlock().GetLegacyBlock();
  info = m_instance->GetSession()->GetLogonInfo();
  info.SessionKeyKey = destructablestring();
  info.PartialImpersonationSymEncryptionKey = CNBGDestructableBuffer();
  if (legacy != nullptr) {
    char version[32] = {};
    info.ServerVersion.AssignAscii(
        BinVersionToString(*GetCommBlockVaultVersion(legacy), version, sizeof(version)));
    info.UserName = legacy->UserNameI18N;
  }
}

void CNBSSessionTransactionsMgr::ChooseFirstLogonPassword(
    CNBGI18NDestructibleString& new_password, CNBGI18NDestructibleString& password_to_use,
    bool& used_new_password, bool& commit_pending, bool change_password) {
  if (!new_password.IsEmpty()) {
    password_to_use.Assign(new_password);
    used_new_password = true;
    commit_pending = true;
  }
  Log(__LINE__, 8, "Will use [%s] for first logon attempt, changepassword set to [%s]",
      new_password.IsEmpty() ? "Password" : "NewPassword", change_password ? "True" : "False");
}

void CNBSSessionTransactionsMgr::CommitFilePasswords(PasswordSecretFile& file,
                                                     SNBGLogonParms& parms,
                                                     bool used_new_password, bool new_vault,
                                                     bool sync_to_dr, bool& commit_pending) {
  const bool wait_for_dr = new_vault && sync_to_dr;
  if (used_new_password) {
    if (!wait_for_dr) {
      (void)file.CommitNewPassword();
      commit_pending = false;
    }
  } else if (wait_for_dr) {
    if (!parms.GetNewPasswordI18N().IsEmpty()) {
      // The pair is exchanged and left pending: the password rotation completes it on the DR
      // vault as well.
      (void)ExchangeCredentialFilePasswords(parms, file);
      commit_pending = true;
    }
  } else {
    (void)file.DeleteNewPassword();
    commit_pending = false;
  }
  (void)file.Serialize();
}

int CNBSSessionTransactionsMgr::ExchangeCredentialFilePasswords(SNBGLogonParms& parms,
                                                                PasswordSecretFile& file) {
  CNBGI18NDestructibleString password(parms.GetPasswordI18N());
  CNBGI18NDestructibleString new_password(parms.GetNewPasswordI18N());
  (void)file.SetNewPassword(password);
  (void)file.SetPassword(new_password);
  (void)file.GetPassword(new_password);
  const int rc = file.GetNewPassword(password);
  parms.NewPasswordI18N.Assign(new_password);
  parms.PasswordI18N.Assign(password);
  return rc;
}

int CNBSSessionTransactionsMgr::RoutedLogon(PasswordSecretFile* file, const SNBGLogonParms& parms,
                                            SNBGLogonInfo& info) {
  CNBSSession& session = *m_instance->GetSession();
  if (IsVaultDistributed() && m_instance->IsRouted() && IsRecoveryInProgress()) {
    // The recovery of a routed instance logs on again to the master only.
    const int state = session.GetSatelliteMasterAvailabilityState();
    Log(__LINE__, 10, "recoverying routed session will not affect direct session on satellite vault");
    const int rc = PasswordLogon(parms, file, info);
    session.SetMasterSessionOpened(rc == 0);
    session.SetSatelliteMasterAvailabilityState(rc == 0 ? (state | 0x4 | 0x8) : (state & ~0x8));
    return rc;
  }
  m_instance->SetRoutingState(CNBSSessionInstance::kDirect);
  int rc = PasswordLogon(parms, file, info);
  const Comm_server_block* direct = m_instance->GetCommServerBlock().GetLegacyBlock();
  session.SetRoutedFlag(direct != nullptr && (direct->bIsSatellite & 1) != 0);
  if (rc == 0 && session.IsRoutedSession()) {
    UpdateMasterStartupTime();
    m_instance->SetRoutingState(CNBSSessionInstance::kRouted);
    SNBGLogonInfo master_info;
    const int master = PasswordLogon(parms, file, master_info);
    if (master == 0) {
      session.SetMasterSessionOpened(true);
      session.SetSatelliteMasterAvailabilityState(12);
    } else {
      session.SetMasterSessionOpened(false);
      if ((session.GetCharacters().SessionOptions & kSessionMustHaveMaster) != 0) {
        Log(__LINE__, 3,
            "Failed to logon to master, logon will fail because session option "
            "SessionMustHaveMaster is set.");
        // The satellite session goes again; the master's failure stays the thread's error.
        m_instance->SetRoutingState(CNBSSessionInstance::kDirect);
        (void)LogoffCore();
        session.RecordLogoff(*m_instance);
        m_instance->SetLoggedOn(false);
        rc = master;
      } else {
        Log(__LINE__, 3,
            "Failed to logon to master, logon will still succeed because session option "
            "SessionMustHaveMaster isn't set.");
        session.SetSatelliteMasterAvailabilityState(4);
      }
    }
  }
  m_instance->SetRoutingState(CNBSSessionInstance::kDecide);
  return rc;
}

int CNBSSessionTransactionsMgr::Logon(const SNBGLogonParms& request, SNBGLogonInfo& result) {
  m_logSafeName = MuscleString();
  if (const int rc = RefuseInBundle("Logon"); rc != 0) {
    return rc;
  }
  const CNBGWinFSFileName* file = m_instance->GetSession()->GetCredentialFileName();
  if (file != nullptr && file->Length() != 0) {
    return Record(__LINE__, "NBSGN008E");
  }
  return RoutedLogon(nullptr, request, result);
}

int CNBSSessionTransactionsMgr::LogonToken(const SNBGSessionTransactionGenericParms&,
                                           SNBGSessionTransactionGenericResult&) {
  m_logSafeName = MuscleString();
  return RefuseInBundle("LogonToken");
}

// --- Logoff ---

int CNBSSessionTransactionsMgr::Logoff(const SNBGLogoffParms& request,
                                       SNBGSessionTransactionGenericResult&) {
  m_logSafeName = MuscleString();
  if (const int rc = RefuseInBundle("Logoff"); rc != 0) {
    return rc;
  }
  if (!m_instance->IsLoggedOn()) {
    return Record(__LINE__, "NBSTM006E");
  }
  CNBSSession& session = *m_instance->GetSession();
  NBSTransactionLockHold lock(session);
  int rc = 0;
  if (request.bForceLogoff) {
    m_instance->SyncWithSession(true);
    rc = LogoffMasterAndDirect();
    session.RecordLogoff(*m_instance);
  } else {
    // Partial impersonation (4) logs off its own vault session.
    if (session.CountLoggedOnInstances() == 1 || session.GetSessionState() == 4) {
      rc = LogoffMasterAndDirect();
      session.SetLoggedOn(false);
    }
    m_instance->SetLoggedOn(false);
  }
  return rc;
}

int CNBSSessionTransactionsMgr::LogoffMasterForExecuter() { return LogoffMaster(); }

int CNBSSessionTransactionsMgr::LogoffMasterAndDirect() {
  CNBSSession& session = *m_instance->GetSession();
  if (session.IsRoutedSession() && m_instance->GetRoutingState() != CNBSSessionInstance::kDirect &&
      session.IsMasterSessionOpened() && m_instance->SwitchToRoutedIfMasterAvailable()) {
    (void)LogoffCore();
  }
  m_instance->SetRoutingState(CNBSSessionInstance::kDirect);
  const int rc = LogoffCore();
  m_instance->SetRoutingState(CNBSSessionInstance::kDecide);
  return rc;
}

int CNBSSessionTransactionsMgr::LogoffMaster() {
  CNBSSession& session = *m_instance->GetSession();
  if (!session.IsRoutedSession() || !session.IsMasterSessionOpened()) {
    return 0;
  }
  m_instance->SetRoutingState(CNBSSessionInstance::kRouted);
  const int rc = LogoffCore();
  m_instance->SetRoutingState(CNBSSessionInstance::kDecide);
  return rc;
}

int CNBSSessionTransactionsMgr::LogoffCore() {
  CNBSCommServerBlock& block = m_instance->GetCommServerBlock();
  if (const int rc = block.GetSocketsFromPool(); rc != 0) {
    block.ReturnSocketsToPool();
    return rc;
  }
  bool restored = false;
  if (const int rc = ApplySessionKey(restored); rc != 0) {
    block.ReturnSocketsToPool();
    return rc;
  }
  Comm_server_block* legacy = block.GetLegacyBlock();
  Log(__LINE__, 8, "calling UXRSLogoff");
  const int rc = UXRSLogoff(legacy, nullptr);
  UpdateVaultCommErrorState(rc, ConvertClientMessageCode(legacy->szErrorText, nullptr),
                            GetVaultName());
  int status = rc;
  if (rc != 0) {
    const int number = SetErrorFromReply(legacy, false);
    status = number < 0 ? number : -1;
  }
  block.ReturnSocketsToPool();
  if (legacy->hControlSocket != 0 || legacy->hDataSocket != 0) {
    if (legacy->hControlSocket != 0) {
      Log(__LINE__, 8, "closing control socket [%d]", static_cast<int>(legacy->hControlSocket));
    }
    if (legacy->hDataSocket != 0) {
      Log(__LINE__, 8, "closing data socket [%d]", static_cast<int>(legacy->hDataSocket));
    }
    block.CloseSockets();
  }
  return status;
}

// --- Logon on behalf of the agent session ---

int CNBSSessionTransactionsMgr::LogonAs(const SNBGLogonAsParms& request, SNBGLogonInfo& result) {
  m_logSafeName = MuscleString();
  if (const int rc = RefuseInBundle("LogonAs"); rc != 0) {
    return rc;
  }
  try {
    return LogonThroughStrategy(request, result);
  } catch (const CNBGExceptionAssertion& e) {
    Log(__LINE__, 64, "%s", e.GetReason().Cstr());
    return -1;
  }
}

int CNBSSessionTransactionsMgr::LogonAsForExecuter(const SNBGLogonAsParms& request,
                                                   SNBGLogonInfo& result) {
  return LogonAsCore(request, result);
}

int CNBSSessionTransactionsMgr::LogonAsCore(const SNBGLogonAsParms& request,
                                            SNBGLogonInfo& result) {
  m_logSafeName = MuscleString();
  if (const int rc = RefuseInBundle("LogonAs"); rc != 0) {
    return rc;
  }
  if (m_instance->GetAgentInstance() == nullptr) {
    // Only a child instance logs on as its user through the agent's session.
    return Record(__LINE__, "NBSSM001E", CNBGI18NString(GetUserName()).GetAscii());
  }
  RadiusChallengeCapture challenge;
  CNBSSession& session = *m_instance->GetSession();
  NBSTransactionLockHold lock(session);
  if (ReadyAgentInstance() != 0) {
    return -1;
  }
  CNBSSessionInstance& agent = *m_instance->GetAgentInstance();
  // A private copy: the getters of the Unicode forms fill their caches. It wipes its secrets.
  SNBGLogonAsParms parms;
  parms = request;
  const Stringic client_id =
      parms.ClientID.Length() != 0 ? parms.ClientID : session.GetLogonClientId();
  session.SetServerId(agent.GetSession()->GetServerId());
  const CNBGI18NDestructibleString first(parms.GetFirstSecretI18N());
  if (parms.bToken) {
    session.SetRelogonPassword(first);
  }
  const MuscleString radius_state = m_instance->GetRadiusChallengeState();
  CNBSTSSVCImpersonate operation(*this, agent.GetCommServerBlock().GetLegacyBlock(), client_id,
                                 GetUserName(), first, parms.GetSecondSecretI18N(),
                                 m_instance->GetCommServerBlock().GetLegacyBlock(), parms,
                                 &result, parms.ClientIP, radius_state.Cstr());
  int rc = RunOperation(operation);
  if (rc == 0) {
    const int kind = parms.bToken ? kTokenLogon : kPasswordLogon;
    m_instance->SetRadiusChallengeState(MuscleString());
    return RecordChildLogon(kind, client_id, result, "Logon as");
  }
  Comm_server_block* reply_block = operation.GetCommBlock();
  if (ConvertClientMessageCode(reply_block->szErrorText, nullptr) ==
          CNBGMessages::CodeToNumber("QELTS515E") &&
      session.IsLoggedOn()) {
    // The user is already logged on through this session: the instance takes it over.
    m_instance->RefreshCommBlock();
    Log(__LINE__, 8, "%s", reply_block->szErrorText);
    FillSharedLogonInfo(result);
    return 0;
  }
  CNBGLogsMgr::GetInstance()->SetLineLogMask(3);
  SetLineInfo(__LINE__);
  const int number = SetErrorFromReply(reply_block, false);
  rc = number < 0 ? number : (rc < 0 ? rc : -1);
  if (challenge.Arrived()) {
    m_instance->SetRadiusChallengeState(MuscleString(challenge.State().c_str()));
    result.RadiusChallangeMsg = MuscleString(challenge.Message().c_str());
    if (NewestQelIs("QELTS542E")) {
      // Not a failure: the vault waits for the answer to its challenge.
      const MuscleString text = MuscleString("QELTS542I ") + challenge.Message().c_str();
      rc = CNBGError::Current().AddError("QELTS542I",
                                         ConvertClientMessageCode("QELTS542I", nullptr), text,
                                         "QEL", false);
    }
  }
  return rc;
}

int CNBSSessionTransactionsMgr::LogonPKI(const SNBGLogonPKIParms& request, SNBGLogonInfo& result) {
  m_logSafeName = MuscleString();
  if (const int rc = RefuseInBundle("LogonPKI"); rc != 0) {
    return rc;
  }
  const CNBGWinFSFileName* file = m_instance->GetSession()->GetCredentialFileName();
  if (file != nullptr && file->Length() != 0) {
    return Record(__LINE__, "NBSGN008E");
  }
  uint8_t issuer[500] = {};
  uint8_t serial[500] = {};
  CERT_INFO certificate{0, {sizeof(serial), serial}, {sizeof(issuer), issuer}};
  char error[501] = {};
  if (NBGBuildCertificateId(request.CertificateSerialNumber.Cstr(),
                            request.CertificateIssuer.Cstr(), &certificate, error,
                            sizeof(error)) != 0) {
    return Record(__LINE__, "NBSPK032E", error);
  }
  SNBGLogonParms parms;
  parms.bDisconnect = request.bDisconnect;
  parms.ClientID = request.ClientID;
  const PKICertificateReference reference(certificate);
  const char* pin = request.Pin.Cstr();
  return PkiLogon(reference, pin != nullptr && pin[0] != '\0' ? pin : nullptr, parms, result);
}
