#include "nimbraserver/agent/CNBSCommServerBlock.h"

#include <openssl/crypto.h>

#include <ctime>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"
#include "nimbrageneric/util/CNBGDestructableBuffer.h"
#include "nimbraserver/agent/CNBSSocketPooling.h"
#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "nimbraserver/agent/CNBSVaultMgr.h"
#include "nimbraserver/agent/NBSAgentLog.h"
#include "platform/nbos_text.h"
#include "qelglbl/transport/TSSessTcputil.h"
#include "qelglbl/logon/UXRSLogon.h"
#include "records/SNBGVaultRecords.h"

namespace {

constexpr const char* kClassName = "class CNBSCommServerBlock";

[[noreturn]] void ThrowNotDeclared(int line) {
  throw CNBGExceptionAssertion("Vault was not declared.", 0, 0, kClassName, "Nimb",
                               "CNBSCommServerBlock", line);
}

CNBSVaultMgr& Vaults() {
  CNBSVaultMgr* vaults = CNBSVaultAgentMgr::GetInstance()->GetVaultMgr();
  if (vaults == nullptr) {
    ThrowNotDeclared(__LINE__);
  }
  return *vaults;
}

// Copies |text| into a field of |size| bytes, cut to fit.
void CopyField(char* field, size_t size, const MuscleString& text) {
  nbos_strncpy(field, text.Cstr(), size);
}

}  // namespace

CNBSCommServerBlock::CNBSCommServerBlock() = default;

CNBSCommServerBlock::~CNBSCommServerBlock() {
  m_legacy.reset();
  tscrypto_symseal_free(&m_savedSeal);
}

void CNBSCommServerBlock::InitFromVault(const Stringic& vault_name, const CNBGI18NString& user_name,
                                        bool pool_use, bool switch1, bool switch2,
                                        int32_t max_service_duration, uint8_t kind) {
  m_poolUse = pool_use;
  m_controlLease = -1;
  m_dataLease = -1;
  m_vaultName = vault_name;
  SNBGVaultDetails details;
  CNBGIP address;
  const int rc = Vaults().GetVaultDetailsAndConnectAddress(vault_name, details, address);
  if (rc == CNBGMessages::CodeToNumber("NBSVM033E")) {
    throw CNBGExceptionAssertion("Vault address is missing.", rc, 0, kClassName, "Nimb",
                                 "CNBSCommServerBlock", __LINE__);
  }
  if (rc != 0) {
    ThrowNotDeclared(__LINE__);
  }
  std::unique_ptr<Comm_server_block, LegacyDeleter> legacy(new Comm_server_block());
  Comm_server_block* block = legacy.get();
  Comm_server_block::Reset(block);
  block->iRecordsPerSend = static_cast<int32_t>(((details.NumOfRecordsPerChunk & 0xFFFF) << 16) |
                                                (details.NumOfRecordsPerSend & 0xFFFF));
  NormalizeRecordCounts(block);
  CopyField(block->szVaultAddress, sizeof block->szVaultAddress, address.GetAddress());
  block->bLocalTunnel = 0;
  if (details.TLSPort != 0) {
    CNBSVaultAgentMgr* agent = CNBSVaultAgentMgr::GetInstance();
    block->bLocalTunnel = agent->IsTunnelOfAnotherVault(vault_name, details, address)
                              ? kLocalTunnelOfAnotherVault
                          : agent->IsTunnelPortTaken(vault_name) ? kLocalTunnelPortTaken
                                                                 : 1;
  }
  block->usVaultPort = static_cast<uint16_t>(details.Port & 0xFFFF);
  block->iTimeoutMs = static_cast<int32_t>(details.Timeout * 1000);
  block->iSocketLifetime = kSocketLifetimeSeconds;
  block->UserNameI18N.Assign(user_name);
  PROXYSETTINGS& proxy = block->ProxySettings;
  CopyField(proxy.szProxyAddress, sizeof proxy.szProxyAddress, details.ProxyAddress.GetAddress());
  proxy.usProxyPort = static_cast<uint16_t>(details.ProxyPort & 0xFFFF);
  CopyField(proxy.szProxyUser, sizeof proxy.szProxyUser, details.ProxyUser);
  CopyField(proxy.szProxyPassword, sizeof proxy.szProxyPassword, details.ProxyPwd);
  CopyField(proxy.szProxyAuthDomain, sizeof proxy.szProxyAuthDomain, details.ProxyDomainName);
  proxy.bProxyCredentials = proxy.szProxyPassword[0] != '\0' ? 1 : 0;
  proxy.bUseProxy = details.ProxyType != kProxyTypeNone ? 1 : 0;
  proxy.ucProxyType = static_cast<uint8_t>(details.ProxyType);
  block->bHttpTunnel = 0;
  if (details.ProxyType == kProxyTypeHttp || details.bBehindFirewall) {
    block->bHttpTunnel = 1;
    block->bHttp10Only = details.bUseOnlyHTTP1_0 ? 1 : 0;
  }
  block->pParentBlock = nullptr;
  uint32_t flags = 0;
  if (details.bAllowSSCFor3PartyAuth) {
    flags |= kCommFlagSelfSignedForExternalAuth;
  }
  if (details.bTrustSSC) {
    flags |= kCommFlagTrustSelfSigned;
  }
  if (details.bPreAuthSecuredSession) {
    flags |= kCommFlagPreAuthSecuredSession;
  }
  block->uFlags = flags;
  block->bEnhancedSSL = details.bEnhancedSSL ? 1 : 0;
  CopyField(block->szCTLFileName, sizeof block->szCTLFileName, details.CTLFileName);
  block->bTcpNoDelayForFiles = switch1 ? 1 : 0;
  block->bGiveUpOnBusyVault = switch2 ? 1 : 0;
  block->iRequestTimeoutMs = max_service_duration;
  m_kind = kind;
  // The transport connects only to resolved addresses. A name that does not resolve now is
  // resolved again by the logon, which reports it.
  block->ResolveAddresses();
  m_legacy = std::move(legacy);
}

void CNBSCommServerBlock::CopyCommServerBlock(const CNBSCommServerBlock& source) {
  Comm_server_block* parent = nullptr;
  QelSocket own_control = 0;
  QelSocket own_data = 0;
  if (m_legacy) {
    parent = m_legacy->pParentBlock;
    own_control = m_legacy->hControlSocket;
    own_data = m_legacy->hDataSocket;
  } else {
    m_legacy.reset(new Comm_server_block());
  }
  if (source.m_legacy == nullptr) {
    throw CNBGExceptionAssertion("CopyCommServerBlock failed.", -1, -1, kClassName, "Nimb",
                                 "CNBSCommServerBlock", __LINE__);
  }
  const int rc = CopyCommBlock(m_legacy.get(), source.m_legacy.get(), true);
  m_legacy->pParentBlock = parent;
  // Sockets never travel with a copy: they belong to the instance that leased or opened them.
  // This block keeps its own, which its leases (or its transport) still account for; dropping
  // them here would leave connections that nobody closes.
  m_legacy->hControlSocket = own_control;
  m_legacy->hDataSocket = own_data;
  m_legacy->hListenSocket = 0;
  if (rc != 0) {
    throw CNBGExceptionAssertion("CopyCommServerBlock failed.", -1, rc, kClassName, "Nimb",
                                 "CNBSCommServerBlock", __LINE__);
  }
}

bool CNBSCommServerBlock::IsLoggedOn() const { return m_legacy && m_legacy->pSeal != nullptr; }

void CNBSCommServerBlock::FreeSeal() {
  if (m_legacy) {
    FreeCommBlockSeal(m_legacy.get());
  }
}

void CNBSCommServerBlock::SetParentBlock(CNBSCommServerBlock* other) {
  if (other == nullptr) {
    return;
  }
  if (!m_legacy) {
    m_legacy.reset(new Comm_server_block());
    Comm_server_block::Reset(m_legacy.get());
  }
  m_legacy->pParentBlock = other->m_legacy.get();
}

void CNBSCommServerBlock::SetMaxServiceDuration(int32_t duration) {
  if (m_legacy) {
    m_legacy->iRequestTimeoutMs = duration;
  }
}

int32_t CNBSCommServerBlock::GetMaxServiceDuration() const {
  return m_legacy ? m_legacy->iRequestTimeoutMs : -1;
}

int CNBSCommServerBlock::SetTimeout(int32_t seconds) {
  if (!m_legacy) {
    return -1;
  }
  m_legacy->iTimeoutMs = seconds * 1000;
  return 0;
}

int CNBSCommServerBlock::RestoreTimeout() {
  if (!m_legacy || m_vaultName.Length() == 0) {
    return -1;
  }
  SNBGVaultDetails details;
  CNBGIP address;
  if (Vaults().GetVaultDetailsAndConnectAddress(m_vaultName, details, address) != 0) {
    ThrowNotDeclared(__LINE__);
  }
  m_legacy->iTimeoutMs = static_cast<int32_t>(details.Timeout * 1000);
  return 0;
}

int CNBSCommServerBlock::UseSwitchAddressTimeout() {
  if (!m_legacy || m_vaultName.Length() == 0) {
    return -1;
  }
  SNBGVaultDetails details;
  CNBGIP address;
  if (Vaults().GetVaultDetailsAndConnectAddress(m_vaultName, details, address) != 0) {
    ThrowNotDeclared(__LINE__);
  }
  m_legacy->iTimeoutMs = static_cast<int32_t>(details.SwitchVaultAddressTimeout * 1000);
  return 0;
}

int CNBSCommServerBlock::SetAddress(CNBGIP address) {
  if (!m_legacy) {
    return -1;
  }
  CopyField(m_legacy->szVaultAddress, sizeof m_legacy->szVaultAddress, address.GetAddress());
  m_legacy->ResolveAddresses();
  return 0;
}

int CNBSCommServerBlock::RefreshAddress() {
  if (!m_legacy || m_vaultName.Length() == 0) {
    return -1;
  }
  CNBGIP address;
  if (Vaults().GetConnectAddress(m_vaultName, address) != 0) {
    ThrowNotDeclared(__LINE__);
  }
  return SetAddress(address);
}

int CNBSCommServerBlock::GetSocketsFromPool() {
  if (!m_poolUse) {
    return 0;
  }
  if (!m_legacy) {
    return -1;
  }
  CNBSSocketPooling* pool = Vaults().FindSocketPool(m_vaultName);
  if (pool == nullptr) {
    return NBG_RECORD(kClassName, "NBSVM006E", m_vaultName.Cstr());
  }
  if (const int rc = pool->GetFreeSocket(m_controlLease, m_legacy->hControlSocket); rc != 0) {
    return rc;
  }
  if (const int rc = pool->GetFreeSocket(m_dataLease, m_legacy->hDataSocket); rc != 0) {
    return rc;
  }
  const int64_t expiry = static_cast<int64_t>(std::time(nullptr)) + kLeasedSocketLifetime;
  m_legacy->tControlSocketExpiry = expiry;
  m_legacy->tDataSocketExpiry = expiry;
  return 0;
}

int CNBSCommServerBlock::ReturnSocketsToPool() { return ReturnSockets(false); }

int CNBSCommServerBlock::ReturnSocketsToPoolControlClosed() { return ReturnSockets(true); }

int CNBSCommServerBlock::ReturnSockets(bool control_closed) {
  if (!m_poolUse || !m_legacy) {
    return 0;
  }
  CNBSSocketPooling* pool = nullptr;
  if (m_controlLease >= 0 || m_dataLease >= 0) {
    pool = Vaults().FindSocketPool(m_vaultName);
  }
  if (pool == nullptr) {
    // Nothing leased (or no pool to give back to, which cannot be while the agent runs: vaults
    // stay until it ends).
    m_controlLease = -1;
    m_dataLease = -1;
    return 0;
  }
  // The pool hands out the first open connection it holds for the next control lease: a data
  // connection that went back without its control connection would carry the next request, on
  // a connection that the vault took for data. It is closed instead and its slot goes back empty.
  const bool control_back = !control_closed && m_legacy->hControlSocket != 0;
  if (m_controlLease >= 0) {
    QelSocket empty = 0;
    pool->ReleaseSocket(m_controlLease, control_closed ? empty : m_legacy->hControlSocket);
  }
  if (control_closed) {
    m_legacy->hControlSocket = 0;
  }
  if (m_controlLease >= 0 && m_dataLease >= 0 && !control_back && m_legacy->hDataSocket != 0) {
    NBS_LOG(kClassName, 8, "closing data socket [%d] returned without its control socket",
            static_cast<int>(m_legacy->hDataSocket));
    ExternalCloseSocket(m_legacy->hDataSocket);
    m_legacy->hDataSocket = 0;
  }
  int rc = 0;
  if (m_dataLease >= 0) {
    rc = pool->ReleaseSocket(m_dataLease, m_legacy->hDataSocket);
  }
  m_controlLease = -1;
  m_dataLease = -1;
  return rc;
}

Comm_server_block* CNBSCommServerBlock::CloseSockets() {
  if (!m_legacy) {
    return nullptr;
  }
  if (m_legacy->hControlSocket != 0) {
    NBS_LOG(kClassName, 8, "closing control socket [%d]",
            static_cast<int>(m_legacy->hControlSocket));
    ExternalCloseSocket(m_legacy->hControlSocket);
  }
  if (m_legacy->hDataSocket != 0) {
    NBS_LOG(kClassName, 8, "closing data socket [%d]", static_cast<int>(m_legacy->hDataSocket));
    ExternalCloseSocket(m_legacy->hDataSocket);
  }
  m_legacy->hControlSocket = 0;
  m_legacy->hDataSocket = 0;
  return m_legacy.get();
}

int CNBSCommServerBlock::ExportEncryptedSessionKey(CNBGCryptoKeyGen& key, CNBGBuffer& out_encrypted,
                                                   ISymmetricSeal*& inout_seal) {
  auto fail = [](int step, int rc) { return NBG_RECORD(kClassName, "NBSTM030E", step, rc); };
  int size = 0;
  if (!m_legacy) {
    return fail(1, -1);
  }
  if (const int rc = GetSessionKeySize(m_legacy.get(), &size); rc != 0 || size <= 0) {
    return fail(1, rc != 0 ? rc : -1);
  }
  CNBGDestructableBuffer material(static_cast<uint32_t>(size));
  if (material.GetSize() != static_cast<uint32_t>(size)) {
    return fail(2, 2);
  }
  if (const int rc = ExportSessionKey(m_legacy.get(), size, material.GetData()); rc != 0) {
    return fail(3, rc);
  }
  if (const int rc = key.Encrypt(material, out_encrypted); rc != 0) {
    return fail(4, rc);
  }
  // The seal that goes to the caller only marks the kind of the session's seal: a seal gives up
  // its key on ReleaseKey and cannot be cloned afterwards, so the clone is taken first and then
  // loses its key. The key lives on only encrypted, in |out_encrypted|.
  int clone_rc = 0;
  ISymmetricSeal* kept = m_legacy->pSeal->Clone(clone_rc);
  if (kept == nullptr) {
    return clone_rc != 0 ? clone_rc : -1;
  }
  kept->ReleaseKey();
  OPENSSL_cleanse(m_legacy->SessionKeyMaterial, sizeof m_legacy->SessionKeyMaterial);
  m_legacy->pSeal->ReleaseKey();
  FreeCommBlockSeal(m_legacy.get());
  tscrypto_symseal_free(&inout_seal);
  inout_seal = kept;
  return clone_rc;
}

int CNBSCommServerBlock::ImportEncryptedSessionKey(CNBGCryptoKeyGen& key,
                                                   const CNBGBuffer& encrypted,
                                                   ISymmetricSeal* seal_template) {
  CNBGDestructableBuffer material;
  if (const int rc = key.Decrypt(encrypted, material); rc != 0) {
    return NBG_RECORD(kClassName, "NBSTM031E", 1, rc);
  }
  if (!m_legacy) {
    return NBG_RECORD(kClassName, "NBSTM031E", 2, -1);
  }
  if (seal_template == nullptr) {
    // Nothing was exported with a seal: the material alone comes back.
    if (const int rc = ImportSessionKey(static_cast<int>(material.GetSize()), material.GetData(),
                                        m_legacy.get(), nullptr);
        rc != 0) {
      return NBG_RECORD(kClassName, "NBSTM031E", 2, rc);
    }
    return 0;
  }
  // The seal is made again from the key, with the kind the block's vault information selects
  // (the kept seal has no key to be cloned from).
  tscrypto_rng* rng = GetProtocolRandomGenerator();
  if (rng == nullptr) {
    rng = CNBGCryptoSvcs::GetRandomGenerator();
  }
  FreeCommBlockSeal(m_legacy.get());
  const int rc = Comm_server_block::InstallSealKey(
      m_legacy.get(), static_cast<int>(material.GetSize()), material.GetData(), rng);
  if (rc != 0 || m_legacy->pSeal == nullptr) {
    return NBG_RECORD(kClassName, "NBSTM031E", 2, rc != 0 ? rc : -1);
  }
  return 0;
}
