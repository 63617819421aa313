// Logon and logoff over the legacy vault protocol: the credentials the session layer hands in,
// the logon exchange on the data connection (logon reply header, one authentication method,
// the session information and the session seal), the password exchange, and, for a
// pre-authenticated secured session, the vault certificate check and the session key block.
//
//   PasswordCredentials password;
//   password.UserName.AssignAscii("alice");
//   password.Password.AssignUTF8(secret);
//   LogonCredentials credentials;
//   credentials.UserName.AssignAscii("alice");
//   credentials.iKind = kAuthKindPassword;
//   credentials.pMethodRecord = &password;
//   SNBGLogonInfo info;
//   if (UXRSLogon(block, "Vault", owner, &credentials, &info, 0, "DORIX") != 0) {
//     ...block->szErrorText...
//   }
//   ...service calls on |block|, sealed with the session seal...
//   UXRSLogoff(block, owner);
//
// The password never leaves the client: the password exchange proves it. Every buffer that
// held a password, a key or a seed is wiped before it is released. Nothing here throws.
#ifndef QELGLBL_UXRSLOGON_H_
#define QELGLBL_UXRSLOGON_H_

#include <openssl/x509.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/tscrypto_rng.h"
#include "nimbrageneric/crypto/ISymmetricSeal.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NDestructibleString.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "Qelui/Authentication/AgentAuth.h"
#include "Qelui/Authentication/ClientAuth.h"
#include "Qelui/Authentication/PKIAuth.h"
#include "qelglbl/requests/BUNDLEINFO.h"
#include "qelglbl/transport/Comm_server_block.h"
#include "qelglbl/transport/ProtocolRandom.h"

struct SNBGLogonInfo;
struct UXRSRequestContext;
struct UXRSServiceOutput;

// Authentication kinds and the letter each sends as "AuthType".
enum AuthenticationKind : int32_t {
  kAuthKindPassword = 1,      // "P", the password exchange
  kAuthKindChallengeKey = 2,  // "N"
  kAuthKindPKI = 3,           // "S", service "LogonDNServ"
  kAuthKindAgent = 6,         // ""
  kAuthKindRadius = 7,        // "R"
  kAuthKindLdap = 8,          // "L"
  kAuthKindAuto = 10,         // "A": the vault chooses the method
  kAuthKindAutoRadius = 11,   // "B": the vault chooses, RADIUS included
  kAuthKindToken = 12,        // "T"
};
// The secondary kind of a SecurID second step.
inline constexpr int32_t kSecondaryKindSecurID = 4;

// The method record of kinds 1, 10 and 11 (owned by the caller).
struct PasswordCredentials {
  CNBGI18NString UserName;
  // Its byte form, when set and not empty, is the password outside UTF-8 mode.
  CNBGI18NDestructibleString Password;
};
// The method records of the other kinds (ChallengeKeyCredentials, RadiusCredentials,
// LdapCredentials, TokenCredentials, AgentCredentials, PKICredentials) and the SecurID record are
// those of the methods' own headers.

// What the session layer hands to the logon (read here, never freed here).
struct LogonCredentials {
  CNBGI18NString UserName;
  int32_t iKind = kAuthKindPassword;
  void* pMethodRecord = nullptr;
  int32_t iSecondaryKind = 0;
  void* pSecondaryRecord = nullptr;
  CNBGI18NDestructibleString* pNewPassword = nullptr;  // null: no password change
  int32_t bOptions = 0;
  int32_t iUserSessionId = 0;
};

// The callback data of the Logon request (on UXRSLogon's stack).
struct LogonReplyContext {
  LogonCredentials* pCredentials = nullptr;
  void* pOwner = nullptr;
  int16_t iUserIndex = -1;
  int64_t tVaultInput = 0;  // the session information's time stamps
  int64_t tVaultOutput = 0;
  int64_t tLocalSessionInfo = 0;  // local time at which the session information arrived
};

// 0 on success; -1 with the block's szErrorText set; -2 when proxy authentication cannot go
// on; -9 when the proxy refused the same credentials again; or what a nested logon returned.
int UXRSLogon(Comm_server_block* block, const char* vaultName, void* owner,
              LogonCredentials* credentials, SNBGLogonInfo* logonInfo, int keepOtherSessions,
              const char* clientId);
// The service a logon exchange is sent as: "Logon" ("LogonDNServ" for a certificate) with
// the logon's request code when |name| is null; the full impersonations name their own.
struct LogonService {
  const char* name = nullptr;
  int request_code = 1;
  const char* auth_type = nullptr;  // null: the kind's own letter
  // The logon rides on the session of the block's parent (the full impersonations): the block
  // comes with the parent's vault information and a clone of its seal, under which the frame,
  // the vault's answers and the method's secrets travel until the new session's seal replaces
  // it.
  bool on_parent_session = false;
  // The full impersonation's request: "ChangePassword" only for the kinds that may change a
  // password (1, 8, 10, 11), "Options" always "0", the caller's "ClientIP", the "DomainName"
  // before the "UserName", and no time-out of the client.
  bool full_impersonation = false;
  const char* client_ip = nullptr;
  const CNBGI18NString* domain_name = nullptr;
};
// UXRSLogon sent as |service|.
int UXRSLogonToService(Comm_server_block* block, const char* vaultName, void* owner,
                       LogonCredentials* credentials, SNBGLogonInfo* logonInfo,
                       int keepOtherSessions, const char* clientId, const LogonService& service);
// The keyword request that UXRSLogonToService sends as |service| for |credentials|, into
// |out_text|; 0, or the failure with the block's error text set.
int LogonRequestText(Comm_server_block* block, LogonCredentials* credentials,
                     int keepOtherSessions, const char* clientId, const LogonService& service,
                     std::string* out_text);
// Sends "Logoff"; the service call's result.
int UXRSLogoff(Comm_server_block* block, void* owner);

// The process-wide trust list file name (cut to 260 characters).
void SetCTLFileName(const char* text);

// The reply callbacks of the Logon request and of the unlock service: 0 the exchange succeeded
// and the ordinary reply follows; 1 the authentication failed (error text set) but the vault's
// reply is still read; negative: give up the connection; above 1 a transport code.
int LogonReplyCallback(Comm_server_block* block, void* context, BUNDLEREQUEST* request);
int ReauthenticateCallback(Comm_server_block* block, void* context, BUNDLEREQUEST* request);

// What the reply callback of the vault-registration service reads and fills: the password
// exchange for |user_name| with |secret| (read, never changed) leaves its seal in |seal|, which
// the caller frees.
struct VaultRegistrationCallbackData {
  ISymmetricSeal* seal = nullptr;
  CNBGI18NDestructibleString* secret = nullptr;
  CNBGI18NString* user_name = nullptr;
};
// The reply callback of "GetVaultRegistrationDataServ" (|context|: a
// VaultRegistrationCallbackData): the password exchange on the data socket, without UTF-8. 0 with
// the seal in the data; without a secret or a user name "CommSymSeal Failed - empty details"
// and -1; a failed exchange fills the error text and gives 1 when the vault's reply is still
// read (-66, -75), else -1.
int VaultRegistrationDataCallback(Comm_server_block* block, void* context, BUNDLEREQUEST* request);

// The password exchange on |socket|. 1 with the new seal in *out_seal; otherwise a negative
// result for AuthResultToMessage: -75 message 109 not received, -76 message 110 not sent, -79
// the server proof unreadable, -66 the connection ended while waiting for it, -69 a wrong
// server proof, -93 a crypto failure (or a crypto code between -114 and -64). |block| gives
// the ids (null: the library defaults and seal kind 2).
int AuthenticatePassword(QelSocket* socket, PasswordCredentials* credentials, int errorSize,
                         char* errorBuffer, ISymmetricSeal** out_seal,
                         const BINVERSIONINFO* vaultVersion, int utf8, Comm_server_block* block);

// Fetches the vault's certificate ("GetServerCertificateServ"), takes the vault's version and
// seal settings into the block, verifies the certificate against the trust list and checks
// that it names the vault's address or host name. 0 with the certificate (the caller's) and
// the two flags; -1 with the block's szErrorText set.
int VerifyVaultCertificate(Comm_server_block* block, void* owner, X509** out_certificate,
                           int* out_selfSigned, int* out_verified);
// The stub of "GetServerCertificateServ" (request code 217), which sends the client's version:
// 0 with the reply laid out as the vault version (8 bytes), seal settings (24 bytes), the
// certificate length (4) and the DER bytes in |out_reply|; otherwise non-zero with the block's
// szErrorText set. |out_reply| (when not null) is replaced by what the reply held in either
// case.
int GetServerCertificateRequest(UXRSRequestContext* context, std::vector<uint8_t>* out_reply);

// Builds the session key block for |certificate| (freed here in every case), installs the
// pre-authentication seal in |block| and returns the block's bytes in |out_keyBlock|. 0, -1, a
// packing code or 521, with the block's szErrorText set.
int SetUpSessionKey(X509* certificate, Comm_server_block* block,
                    std::vector<uint8_t>& out_keyBlock);

// A certificate of the PKI library freed when the holder goes (unless released: cert = null).
struct OwnedCertificate {
  X509* cert = nullptr;
  OwnedCertificate() = default;
  explicit OwnedCertificate(X509* c) : cert(c) {}
  OwnedCertificate(const OwnedCertificate&) = delete;
  OwnedCertificate& operator=(const OwnedCertificate&) = delete;
  ~OwnedCertificate();
  X509* Release() {
    X509* c = cert;
    cert = nullptr;
    return c;
  }
};

// True for the all-zero version of a block that has not yet learned the vault's.
inline bool IsUnknownVaultVersion(const BINVERSIONINFO& v) {
  return v.major == 0 && v.minor == 0 && v.build == 0 && v.revision == 0;
}

// The name of a method that sends its password or token as it is (RADIUS, LDAP, token), for
// the refusal without a pre-authenticated session; null for the others.
const char* ClearTextMethodName(int32_t kind);

// The built-in 16-digit text that both ends mix into the pre-authentication key (a build
// setting).
const char* GetSessionKeyDigits();

#endif  // QELGLBL_UXRSLOGON_H_
