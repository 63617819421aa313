// CNBSTSSVCImpersonate: the logon of another user on the strength of the impersonating session.
// One class serves three operations, so it has no row of its own in CNBSTSSVCOperations.def:
//   "TSSVCPartImpersonate"       with the user's impersonation ticket (16 bytes),
//   "TSSVCTokenPartImpersonate"  with the user's impersonation token (1,024 bytes).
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

#include "nimbraserver/operations/CNBSTSSVCOperations.h"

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
  // Wipes the ticket and the token.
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
};

#endif  // NIMBRASERVER_OPERATIONS_CNBSTSSVCIMPERSONATE_H_
