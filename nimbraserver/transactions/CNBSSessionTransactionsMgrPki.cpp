// The certificate logon of the instance: one attempt with the certificate and key of the
// user's store, authentication kind 3 of the protocol client.
#include <cstring>

#include "TSPKI/tspki_cert.h"
#include "TSPKI/tspki_select.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbrageneric/util/BINVERSIONINFO.h"
#include "nimbraserver/agent/CNBSCommServerBlock.h"
#include "nimbraserver/agent/CNBSSession.h"
#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "nimbraserver/agent/CNBSVaultMgr.h"
#include "nimbraserver/transactions/CNBSSessionTransactionsMgr.h"
#include "nimbraserver/transactions/PKICertificateReference.h"
#include "qelglbl/logon/UXRSLogon.h"
#include "records/SNBGLogonRecords.h"
#include "records/SNBGLogonResultRecords.h"

namespace {

// The session's logon type of a certificate logon.
constexpr int kPkiLogon = 1;
// The session options bit: the client keeps the session key (it goes into the logon info).
constexpr uint32_t kClientKeepsSessionKey = 0x40;
// The block's user name until the vault names the certificate's user.
constexpr char kUnknownUser[] = "Unknown";

// The certificate and key of the store, released on every way out.
struct StoreCertificate {
  X509* cert = nullptr;
  TSPKI_ExtKey* key = nullptr;
  ~StoreCertificate() {
    TSPKI_ExtKeyRelease(&key);
    TSPKI_CertFree(cert);
  }
};

}  // namespace

int CNBSSessionTransactionsMgr::PkiLogon(const PKICertificateReference& certificate,
                                         const char* pin, const SNBGLogonParms& parms,
                                         SNBGLogonInfo& info) {
  m_logSafeName = MuscleString();
  if (const int rc = RefuseInBundle("PkiLogon"); rc != 0) {
    return rc;
  }
  const char* given_pin = pin != nullptr && pin[0] != '\0' ? pin : nullptr;
  CNBSCommServerBlock& block = m_instance->GetCommServerBlock();
  Comm_server_block* legacy = block.GetLegacyBlock();
  if (CNBSVaultAgentMgr::GetInstance()->GetVaultMgr()->FindVault(GetVaultName()) == nullptr) {
    return Record(__LINE__, "NBSVM006E", GetVaultName().Cstr());
  }
  StoreCertificate store;
  if (const int rc = certificate.GetCertificateAndKey(given_pin, &store.cert, &store.key);
      rc != 1) {
    const int number = Record(__LINE__, "NBSPK011E", rc);
    // A store folder that was not used says which and why: the code alone cannot.
    const char* refusal = TSPKI_LastStoreRefusal();
    CNBGError& error = CNBGError::Current();
    if (refusal[0] != '\0' && !error.GetEntries().empty()) {
      const CNBGError::Entry newest = error.GetEntries().front();
      MuscleString text = newest.text;
      text += " Reason: ";
      text += refusal;
      (void)error.AddError(newest.code, newest.number, text, newest.component, true);
    }
    return number;
  }
  legacy->UserNameI18N.AssignAscii(kUnknownUser);
  TSSSL_Ctx tls{};
  PKICredentials method;
  method.pContextHolder = &tls;
  method.pCertificate = store.cert;
  method.pKey = store.key;
  // The vault's certificate names its address or host name; else its subject is the vault's
  // name.
  method.szVaultDN = GetVaultName().Cstr();
  LogonCredentials credentials;
  credentials.UserName.AssignAscii(kUnknownUser);
  credentials.iKind = kAuthKindPKI;
  credentials.pMethodRecord = &method;

  CNBSSession& session = *m_instance->GetSession();
  session.EnterTransactionLock();
  struct LockRelease {
    CNBSSession& s;
    ~LockRelease() { s.LeaveTransactionLock(); }
  } release{session};
  legacy->bAutoLoggedOff = 0;
  // A fresh connection for the handshake.
  block.CloseSockets();
  Log(__LINE__, 8, "calling UXRSLogon in PKI logon");
  int rc = GetMultiplatClient().Logon(legacy, GetVaultName().Cstr(), nullptr, &credentials, &info,
                                       parms.bDisconnect ? 0 : 1, parms.ClientID.Cstr());
  bool adopted = false;
  if (rc != 0) {
    // The vault's answer is in the block's failure text: the protocol client records no error.
    if (ConvertClientMessageCode(legacy->szErrorText, nullptr) ==
            CNBGMessages::CodeToNumber("QELTS515E") &&
        !parms.bDisconnect && session.IsLoggedOn() && session.GetSessionState() == kPkiLogon) {
      // The session's own certificate logon holds the vault's session: the instance shares it.
      m_instance->RefreshCommBlock();
      adopted = true;
      Log(__LINE__, 8, "%s", legacy->szErrorText);
      rc = 0;
    } else {
      CNBGLogsMgr::GetInstance()->SetLineLogMask(3);
      SetLineInfo(__LINE__);
      const int number = SetErrorFromReply(legacy, false);
      rc = number < 0 ? number : (rc < 0 ? rc : -1);
    }
  }
  UpdateVaultCommErrorState(rc, ConvertClientMessageCode(legacy->szErrorText, nullptr),
                            GetVaultName());
  if (rc == 0 && adopted) {
    FillSharedLogonInfo(info);
  } else if (rc == 0) {
    char version[32] = {};
    info.ServerVersion.AssignAscii(
        BinVersionToString(*GetCommBlockVaultVersion(legacy), version, sizeof(version)));
    info.UserName = legacy->UserNameI18N;
  }
  if (rc == 0) {
    Log(__LINE__, 8, "PKI logon succeeded. Username=%s", legacy->UserNameI18N.GetAscii());
    if (!adopted) {
      uint32_t options = 0;
      session.RecordLogon(kPkiLogon, MuscleString(), info, legacy->UserNameI18N, block,
                          *m_instance, options);
      if ((options & kClientKeepsSessionKey) != 0) {
        destructablestring key_text;  // wiped when it goes
        if (PrepareSessionKey(key_text) == 0) {
          info.SessionKeyKey = key_text;
        }
      }
    }
    m_instance->SetLoggedOn(true);
  }
  block.CloseSockets();
  return rc;
}
