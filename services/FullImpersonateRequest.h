// The full impersonation: a second, independent vault session for a user, made on a
// communication block of its own. The request is a logon ("FullImpersonateTSAuthServ", or
// "FullImpersonateServ" for the agent kind) that rides on the impersonating session: it goes on
// a new connection from a copy of that session's block, under a clone of its seal; the user
// proves the credentials of the logon record there (the agent kind: the agent proves itself
// with the impersonating session's seal).
//
//   LogonCredentials record;            // the user's kind and method record
//   FullImpersonateTSAuthInput in;
//   in.UserName = &user;
//   in.pLogonRecord = &record;
//   in.pImpersonationBlock = child_block;   // receives the new session
//   in.pLogonInfo = &info;
//   int rc = FullImpersonateTSAuthRequest(context, &in);
//   if (rc != 0) { ...context->pBlock->szErrorText... }
//
// A failed call leaves the impersonation block as it was and the reason in the session
// block's error text.
#ifndef SERVICES_FULLIMPERSONATEREQUEST_H_
#define SERVICES_FULLIMPERSONATEREQUEST_H_

#include <cstdint>

#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"

class Comm_server_block;
struct LogonCredentials;
struct SNBGLogonInfo;
struct UXRSRequestContext;

struct FullImpersonateTSAuthInput {
  int32_t iSize = static_cast<int32_t>(sizeof(FullImpersonateTSAuthInput));
  CNBGI18NString* UserName = nullptr;
  LogonCredentials* pLogonRecord = nullptr;
  Comm_server_block* pImpersonationBlock = nullptr;
  int32_t iClockOffset = 0;         // out: vault clock minus local clock, in seconds
  int32_t bKeepConnected = 0;       // 1: "DisconnectUser" is "N"
  const char* ClientID = nullptr;
  const char* ClientIP = nullptr;
  SNBGLogonInfo* pLogonInfo = nullptr;  // the logon result record, when not null
  CNBGI18NString* DomainName = nullptr;
};

// The service a kind is sent as, or null for a kind that has none ("Invlid authentication
// type." then).
const char* FullImpersonateServiceOf(int32_t kind);
// 0 with the new session in *pImpersonationBlock; -1 with the reason in the session's block.
int FullImpersonateTSAuthRequest(UXRSRequestContext* context, FullImpersonateTSAuthInput* input);

#endif  // SERVICES_FULLIMPERSONATEREQUEST_H_
