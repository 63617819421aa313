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

CNBSTSSVCImpersonate::~CNBSTSSVCImpersonate() { OPENSSL_cleanse(m_secret.data(), m_secret.size()); }

int CNBSTSSVCImpersonate::ProcessOutput() {
  if (GetResultCode() != 0) {
    return GetResultCode();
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
