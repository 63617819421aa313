#include "nimbraserver/agent/CNBSVaultDistributedVaultsConnectionMgr.h"

#include <ctime>
#include <mutex>
#include <vector>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbraserver/agent/CNBSDNSUtils.h"
#include "nimbraserver/agent/CNBSVault.h"
#include "nimbraserver/agent/NBSAgentLog.h"

namespace {

constexpr const char* kClassName = "class CNBSVaultDistributedVaultsConnectionMgr";

bool SameAddress(const CNBGIP& left, const CNBGIP& right) {
  return left.GetAddress().EqualsNoCase(right.GetAddress());
}

bool IsEmpty(const CNBGIP& address) { return address.GetAddress().Length() == 0; }

}  // namespace

CNBSVaultDistributedVaultsConnectionMgr::CNBSVaultDistributedVaultsConnectionMgr(CNBSVault* vault)
    : m_vault(vault) {}

CNBSVaultDistributedVaultsConnectionMgr::~CNBSVaultDistributedVaultsConnectionMgr() = default;

int CNBSVaultDistributedVaultsConnectionMgr::Init() {
  NBS_LOG(kClassName, 8, "Start of CNBSVaultDistributedVaultsConnectionMgr::Init()");
  // A failed refresh keeps the last good list, which failover then walks.
  UpdateAddressesByDNSSrv();
  if (m_dnsFailed != 0) {
    return -1;
  }
  SetDistributedVaultsIndex(0);
  if (IsEmpty(m_currentVaultAddress)) {
    std::lock_guard<CNBSVault> hold(*m_vault);
    const std::vector<CNBGIP>& list = m_vault->AddressList();
    if (!list.empty()) {
      m_currentVaultAddress = list[0];
    }
  }
  NBS_LOG(kClassName, 8, "End of CNBSVaultDistributedVaultsConnectionMgr::Init()");
  return 0;
}

int CNBSVaultDistributedVaultsConnectionMgr::SwitchAddress(CNBGIP& out_address, uint8_t flag) {
  std::lock_guard<CNBSVault> hold(*m_vault);
  const std::vector<CNBGIP>& list = m_vault->AddressList();
  if (list.size() < 2) {
    if (list.empty()) {
      out_address.Clear();
    } else {
      out_address = list[0];
    }
    m_lastVaultAddress = out_address;
    return -1;
  }
  if (m_distributedVaultsIndex == 0) {
    m_lastVaultAddress = m_currentVaultAddress;
  }
  // A refresh may have shortened the list since the pass began.
  if (m_distributedVaultsIndex >= list.size()) {
    m_distributedVaultsIndex = 0;
  }
  const CNBGIP& candidate = list[m_distributedVaultsIndex];
  out_address = candidate;
  NBS_LOG(kClassName, 8,
          "CNBSVaultDistributedVaultsConnectionMgr::SwitchAddress - CurrentVaultAddress is [%s]",
          candidate.GetAddress().Cstr());
  int result = 0;
  if (flag != 0 && SameAddress(candidate, m_currentVaultAddress)) {
    NBS_LOG(kClassName, 8,
            "CNBSVaultDistributedVaultsConnectionMgr::SwitchAddress - return "
            "VAULT_SWITCH_ADDRESS_BACK_TO_LAST_ACTIVE");
    result = 1;
  } else {
    NBS_LOG(kClassName, 8, "Vault [%s] trying to switch address from [%s] to [%s].",
            m_vault->GetName().Cstr(), m_lastVaultAddress.GetAddress().Cstr(),
            candidate.GetAddress().Cstr());
  }
  ++m_distributedVaultsIndex;
  if (m_distributedVaultsIndex >= list.size()) {
    m_distributedVaultsIndex = 0;
    result = 1;
  }
  m_lastVaultAddress = out_address;
  return result;
}

int CNBSVaultDistributedVaultsConnectionMgr::GetCurrentAddress(CNBGIP& out_address) {
  out_address = m_currentVaultAddress;
  return 0;
}

int CNBSVaultDistributedVaultsConnectionMgr::GetAlternateAddress(CNBGIP& out_address) {
  std::lock_guard<CNBSVault> hold(*m_vault);
  out_address = m_currentVaultAddress;
  return m_vault->AddressList().size() < 2 ? -1 : 0;
}

int CNBSVaultDistributedVaultsConnectionMgr::AddAddress(const CNBGIP& address) {
  NBS_LOG(kClassName, 8,
          "CNBSVaultDistributedVaultsConnectionMgr::AddAddress was called with address=[%s]",
          address.GetAddress().Cstr());
  {
    std::lock_guard<CNBSVault> hold(*m_vault);
    if (m_vault->AddressList().size() >= static_cast<size_t>(CNBSVault::kMaxAddresses)) {
      return NBG_RECORD(kClassName, "NBSVM034E", m_vault->GetName().Cstr(),
                        CNBSVault::kMaxAddresses);
    }
  }
  return AddAddressesByDNSSrv(address);
}

int CNBSVaultDistributedVaultsConnectionMgr::AddAddressesByDNSSrv(const CNBGIP& address) {
  NBS_LOG(kClassName, 8,
          "CNBSVaultDistributedVaultsConnectionMgr::AddAddressesByDNSSrv was called with "
          "address=[%s]",
          address.GetAddress().Cstr());
  m_srvName = address;
  std::vector<CNBGIP> answer;
  if (CNBSDNSUtils::ResolveWindowsType(m_srvName, answer) == 0) {
    std::lock_guard<CNBSVault> hold(*m_vault);
    m_vault->AddressList() = std::move(answer);
    m_dnsFailed = 0;
    return 0;
  }
  NBS_LOG(kClassName, 1, "DNS Query Failed. Artificial use of [%s] as resolved Vault address",
          address.GetAddress().Cstr());
  std::lock_guard<CNBSVault> hold(*m_vault);
  std::vector<CNBGIP>& list = m_vault->AddressList();
  list.clear();
  list.emplace_back(address.GetAddress(), true);
  m_dnsFailed = 1;
  m_dnsFailedTime = static_cast<int64_t>(std::time(nullptr));
  return 0;
}

int CNBSVaultDistributedVaultsConnectionMgr::UpdateAddressesByDNSSrv() {
  NBS_LOG(kClassName, 8,
          "CNBSVaultDistributedVaultsConnectionMgr::UpdateAddressesByDNSSrv was called with the "
          "current list of addresses :");
  {
    std::lock_guard<CNBSVault> hold(*m_vault);
    const std::vector<CNBGIP>& list = m_vault->AddressList();
    for (size_t index = 0; index < list.size(); ++index) {
      NBS_LOG(kClassName, 8, "#[%d] = [%s]", static_cast<int>(index),
              list[index].GetAddress().Cstr());
    }
  }
  if (m_dnsFailed != 0 &&
      static_cast<int64_t>(std::time(nullptr)) - m_dnsFailedTime < kDnsRetryPause) {
    NBS_LOG(kClassName, 1,
            "First DNS Query got failed. Avoid any consecutive DNS query for %d seconds",
            kDnsRetryPause);
    return -1;
  }
  std::vector<CNBGIP> answer;
  if (CNBSDNSUtils::ResolveBySrvType(m_srvName, answer) != 0) {
    return -1;
  }
  std::lock_guard<CNBSVault> hold(*m_vault);
  m_vault->AddressList() = std::move(answer);
  m_dnsFailed = 0;
  return 0;
}

void CNBSVaultDistributedVaultsConnectionMgr::SetDistributedVaultsIndex(uint32_t index) {
  NBS_LOG(kClassName, 8,
          "CNBSVaultDistributedVaultsConnectionMgr::SetDistributedVaultsIndex was called with "
          "index=[%d]",
          static_cast<int>(index));
  m_distributedVaultsIndex = index;
}

void CNBSVaultDistributedVaultsConnectionMgr::SetState(uint8_t flag) { m_state = flag; }

int CNBSVaultDistributedVaultsConnectionMgr::SetAddress(const CNBGIP& /*address*/) { return -1; }

int CNBSVaultDistributedVaultsConnectionMgr::GetConnectAddress(CNBGIP& out_address) {
  {
    std::lock_guard<CNBSVault> hold(*m_vault);
    const std::vector<CNBGIP>& list = m_vault->AddressList();
    if (!list.empty()) {
      out_address = IsEmpty(m_currentVaultAddress) ? list[0] : m_currentVaultAddress;
      return 0;
    }
  }
  return NBG_RECORD(kClassName, "NBSVM033E", m_vault->GetName().Cstr());
}

void CNBSVaultDistributedVaultsConnectionMgr::SetLastVaultAddress() {
  NBS_LOG(kClassName, 8, "SetLastVaultAddress was called, setting to address=[%s]",
          m_lastVaultAddress.GetAddress().Cstr());
  if (!IsEmpty(m_lastVaultAddress)) {
    m_currentVaultAddress = m_lastVaultAddress;
  }
}
