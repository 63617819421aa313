#include "nimbraserver/operations/CNBSTSSVCImpersonate.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <span>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/NBVaultProtocolBaseException.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NBaseException.h"

namespace {

constexpr int32_t kLogonOutputType = 24;
constexpr int32_t kPartImperSessionInfoType = 45;

template <typename Input, int (*Stub)(UXRSRequestContext*, Input*)>
int CallStub(UXRSServiceContext* context, void* arguments) {
  return Stub(context, static_cast<Input*>(arguments));
}

template <typename E>
int ReaderFailure(const E& e) {
  return CNBGError::Current().AddError(e.GetMessageCode().c_str(), e.GetCode(),
                                       MuscleString(e.Reason().c_str()), "NBVO", false);
}

}  // namespace

CNBSTSSVCImpersonate::CNBSTSSVCImpersonate(INBSOperationHost& host,
                                           Comm_server_block* session_block,
                                           const CNBGI18NString& user_name,
                                           const CNBGDestructableBuffer& ticket,
                                           Comm_server_block* new_block, SNBGLogonInfo* info)
    : CNBSTSSVCwithServerReply(host, Stringic(), session_block),
      m_userName(user_name),
      m_info(info) {
  if (ticket.GetSize() != 0) {
    std::memcpy(m_secret.data(), ticket.GetData(), std::min<size_t>(ticket.GetSize(), kTicketSize));
  }
  m_partial.UserName = &m_userName;
  m_partial.Ticket = m_secret.data();
  m_partial.pImpersonationBlock = new_block;
  m_partial.pOutput = &m_output;
  SetRequest("TSSVCPartImpersonate", &CallStub<PartImpersonateInput, &PartImpersonateRequest>,
             &m_partial);
  SetSessionBundleHeader();
}

CNBSTSSVCImpersonate::CNBSTSSVCImpersonate(INBSOperationHost& host,
                                           Comm_server_block* session_block,
                                           const CNBGI18NString& user_name,
                                           Comm_server_block* new_block, SNBGLogonInfo* info,
                                           const CNBGBuffer& token)
    : CNBSTSSVCwithServerReply(host, Stringic(), session_block),
      m_userName(user_name),
      m_info(info) {
  if (token.GetLength() != 0) {
    std::memcpy(m_secret.data(), token.GetData(), std::min<size_t>(token.GetLength(), kTokenSize));
  }
  m_token.UserName = &m_userName;
  m_token.Token = m_secret.data();
  m_token.pImpersonationBlock = new_block;
  m_token.pOutput = &m_output;
  SetRequest("TSSVCTokenPartImpersonate",
             &CallStub<TokenPartialImpersonateInput, &TokenPartialImpersonateRequest>, &m_token);
  SetSessionBundleHeader();
}

CNBSTSSVCImpersonate::CNBSTSSVCImpersonate(
    INBSOperationHost& host, Comm_server_block* session_block, const Stringic& client_id,
    const CNBGI18NString& user_name, const CNBGI18NDestructibleString& first_secret,
    const CNBGI18NDestructibleString& second_secret, Comm_server_block* new_block,
    const SNBGLogonAsParms& parms, SNBGLogonInfo* info, const Stringic& client_ip,
    const char* radius_state)
    : CNBSTSSVCwithServerReply(host, Stringic(), session_block),
      m_userName(user_name),
      m_info(info),
      m_clientId(client_id.Cstr()),
      m_clientIp(client_ip.Cstr()),
      m_radiusState(radius_state != nullptr ? radius_state : "") {
  CNBGI18NDestructibleString first(first_secret);
  m_newSecret = second_secret;
  m_credentials.UserName = m_userName;
  if (parms.bRadius) {
    m_credentials.iKind = kAuthKindRadius;
    const char* text = first.GetAscii();
    m_radiusSecret = text != nullptr ? text : "";
    m_radius.szPassword = m_radiusSecret.c_str();
    m_radius.szState = m_radiusState.c_str();
    m_credentials.pMethodRecord = &m_radius;
  } else if (parms.bAutoAuth || parms.bAutoAuthRadius || (!parms.bLDAP && !parms.bToken)) {
    m_credentials.iKind = parms.bAutoAuth          ? kAuthKindAuto
                          : parms.bAutoAuthRadius ? kAuthKindAutoRadius
                                                  : kAuthKindPassword;
    m_password.UserName = m_userName;
    m_password.Password = first;
    m_credentials.pMethodRecord = &m_password;
  } else if (parms.bLDAP) {
    m_credentials.iKind = kAuthKindLdap;
    m_ldap.Password = first;
    m_credentials.pMethodRecord = &m_ldap;
  } else {
    m_credentials.iKind = kAuthKindToken;
    m_tokenLogon.TokenData = first;
    m_credentials.pMethodRecord = &m_tokenLogon;
  }
  if (m_credentials.iKind != kAuthKindRadius && !m_newSecret.IsEmpty()) {
    m_credentials.pNewPassword = &m_newSecret;
  }
  m_full.UserName = &m_userName;
  m_full.pLogonRecord = &m_credentials;
  m_full.pImpersonationBlock = new_block;
  m_full.bKeepConnected = parms.bDisconnect ? 0 : 1;
  m_full.ClientID = m_clientId.c_str();
  m_full.ClientIP = m_clientIp.c_str();
  m_full.pLogonInfo = info;
  SetRequest("TSSVCFullImpersonateEx",
             &CallStub<FullImpersonateTSAuthInput, &FullImpersonateTSAuthRequest>, &m_full);
  SetSessionBundleHeader();
}

CNBSTSSVCImpersonate::CNBSTSSVCImpersonate(INBSOperationHost& host,
                                           Comm_server_block* session_block,
                                           const Stringic& client_id,
                                           const CNBGI18NString& user_name,
                                           Comm_server_block* new_block, bool disconnect,
                                           SNBGLogonInfo* info, const Stringic& client_ip,
                                           const CNBGI18NString& domain_name)
    : CNBSTSSVCwithServerReply(host, Stringic(), session_block),
      m_userName(user_name),
      m_info(info),
      m_clientId(client_id.Cstr()),
      m_clientIp(client_ip.Cstr()),
      m_domainName(domain_name) {
  m_credentials.UserName = m_userName;
  m_credentials.iKind = kAuthKindAgent;
  m_agent.pSecret = &m_userName;
  m_credentials.pMethodRecord = &m_agent;
  m_full.UserName = &m_userName;
  m_full.pLogonRecord = &m_credentials;
  m_full.pImpersonationBlock = new_block;
  m_full.bKeepConnected = disconnect ? 0 : 1;
  m_full.ClientID = m_clientId.c_str();
  m_full.ClientIP = m_clientIp.c_str();
  m_full.pLogonInfo = info;
  m_full.DomainName = &m_domainName;
  RefreshSeal();
  SetRequest("TSSVCFullImpersonateEx",
             &CallStub<FullImpersonateTSAuthInput, &FullImpersonateTSAuthRequest>, &m_full);
  SetSessionBundleHeader();
}

void CNBSTSSVCImpersonate::RefreshSeal() {
  if (m_credentials.iKind == kAuthKindAgent && m_full.pLogonRecord != nullptr) {
    m_agent.pAgentSeal = m_block != nullptr ? m_block->pSeal : nullptr;
  }
}

CNBSTSSVCImpersonate::~CNBSTSSVCImpersonate() {
  OPENSSL_cleanse(m_secret.data(), m_secret.size());
  OPENSSL_cleanse(m_radiusSecret.data(), m_radiusSecret.size());
}

int CNBSTSSVCImpersonate::ProcessOutput() {
  if (GetResultCode() != 0) {
    return GetResultCode();
  }
  if (m_full.pLogonRecord != nullptr) {
    // The logon-as form: the logon itself filled the result record.
    if (m_info != nullptr) {
      m_info->TimeDiff = m_full.iClockOffset;
    }
    return 0;
  }
  if (m_info == nullptr || m_output.pRecords == nullptr || m_output.pData == nullptr ||
      m_output.uDataLength == 0) {
    return 0;
  }
  const BINVERSIONINFO* version = GetCommBlockVaultVersion(m_block);
  const bool partial = GetOperationName().Equals(MuscleString("TSSVCPartImpersonate")) ||
                       GetOperationName().Equals(MuscleString("TSSVCTokenPartImpersonate"));
  try {
    for (uint32_t i = 0; i < m_output.uRecordCount; ++i) {
      int32_t type = 0;
      std::span<const uint8_t> bytes = ServiceOutputRecord(m_output, i, type);
      if (type == kLogonOutputType) {
        m_info->ReadFromOutput(version, bytes);
        m_info->TimeDiff = m_clockOffset;
      } else if (type == kPartImperSessionInfoType && partial) {
        SNBGPartialImpersonateSessionInfo session;
        session.ReadFromOutput(version, bytes);
        m_info->PartialImpersonationSymEncryptionKey = session.SymEncryptionKey;
      }
    }
  } catch (const NBVaultProtocolBaseException& e) {
    return ReaderFailure(e);
  } catch (const CNBGI18NBaseException& e) {
    return ReaderFailure(e);
  }
  return 0;
}
