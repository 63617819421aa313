// CNBSTSSVCImpersonate: the logon of another user on the strength of the impersonating session.
// One class serves three operations, so it has no row of its own in CNBSTSSVCOperations.def:
//   "TSSVCPartImpersonate"       with the user's impersonation ticket (16 bytes),
//   "TSSVCTokenPartImpersonate"  with the user's impersonation token (1,024 bytes),
//   "TSSVCFullImpersonateEx"     a session of its own for the user, who proves the secrets of
//                                the logon-as record (the logon-as form).
// The request goes out on the impersonating session's block (the one the operation is made
// with); the impersonated session is made in |new_block|, which the caller owns. The logon
// result goes into the caller's SNBGLogonInfo, which must outlive the operation.
//
//   CNBSTSSVCImpersonate op(manager, agent_block, user, ticket, child_block, &info);
//   int rc = manager.RunOperation(op);
#ifndef NIMBRASERVER_OPERATIONS_CNBSTSSVCIMPERSONATE_H_
#define NIMBRASERVER_OPERATIONS_CNBSTSSVCIMPERSONATE_H_

#include <array>
#include <cstdint>

#include <string>

#include "nimbraserver/operations/CNBSTSSVCOperations.h"
#include "qelglbl/logon/UXRSLogon.h"
#include "services/FullImpersonateRequest.h"

class CNBSTSSVCImpersonate : public CNBSTSSVCwithServerReply {
 public:
  static constexpr size_t kTicketSize = 16;
  static constexpr size_t kTokenSize = 1024;

  // The partial impersonation: the first kTicketSize bytes of |ticket| (fewer are padded with
  // zeros).
  CNBSTSSVCImpersonate(INBSOperationHost& host, Comm_server_block* session_block,
                       const CNBGI18NString& user_name, const CNBGDestructableBuffer& ticket,
                       Comm_server_block* new_block, SNBGLogonInfo* info);
  // The token partial impersonation: the token's bytes, at most kTokenSize, zero-padded.
  CNBSTSSVCImpersonate(INBSOperationHost& host, Comm_server_block* session_block,
                       const CNBGI18NString& user_name, Comm_server_block* new_block,
                       SNBGLogonInfo* info, const CNBGBuffer& token);
  // The logon-as form: the user proves |first_secret| (and changes to |second_secret| when it
  // is not empty) by the kind the flags of |parms| choose: RADIUS (with |radius_state|), the
  // automatic kinds, LDAP, the session token, else the password.
  CNBSTSSVCImpersonate(INBSOperationHost& host, Comm_server_block* session_block,
                       const Stringic& client_id, const CNBGI18NString& user_name,
                       const CNBGI18NDestructibleString& first_secret,
                       const CNBGI18NDestructibleString& second_secret,
                       Comm_server_block* new_block, const SNBGLogonAsParms& parms,
                       SNBGLogonInfo* info, const Stringic& client_ip,
                       const char* radius_state);
  // The full impersonation from the impersonating session: the agent kind, proved with the
  // session's seal ("FullImpersonateServ").
  CNBSTSSVCImpersonate(INBSOperationHost& host, Comm_server_block* session_block,
                       const Stringic& client_id, const CNBGI18NString& user_name,
                       Comm_server_block* new_block, bool disconnect, SNBGLogonInfo* info,
                       const Stringic& client_ip, const CNBGI18NString& domain_name);
  // Takes the current seal of the operation's block into the agent kind's data again (after
  // the impersonating session was logged on anew).
  void RefreshSeal() override;
  // Wipes the ticket, the token and the secrets of the logon-as form.
  ~CNBSTSSVCImpersonate() override;

  // The logon record (24) into the caller's SNBGLogonInfo, the session's symmetric key of the
  // partial forms (45) into its PartialImpersonationSymEncryptionKey.
  int ProcessOutput() override;
  bool WorksWithoutOpenSafe() const override { return true; }

 private:
  CNBGI18NString m_userName;
  std::array<uint8_t, kTokenSize> m_secret{};
  PartImpersonateInput m_partial;
  TokenPartialImpersonateInput m_token;
  SNBGLogonInfo* m_info = nullptr;
  int32_t m_clockOffset = 0;
  // The logon-as form.
  std::string m_clientId;
  std::string m_clientIp;
  std::string m_radiusSecret;  // local code page; wiped
  std::string m_radiusState;
  PasswordCredentials m_password;
  RadiusCredentials m_radius;
  LdapCredentials m_ldap;
  TokenCredentials m_tokenLogon;
  AgentCredentials m_agent;
  CNBGI18NString m_domainName;
  CNBGI18NDestructibleString m_newSecret;
  LogonCredentials m_credentials;
  FullImpersonateTSAuthInput m_full;
};

#endif  // NIMBRASERVER_OPERATIONS_CNBSTSSVCIMPERSONATE_H_
