#include "nimbraserver/agent/CNBSVaultConnectionMgr.h"

#include <mutex>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbraserver/agent/CNBSVault.h"
#include "nimbraserver/agent/NBSAgentLog.h"

namespace {

constexpr const char* kClassName = "class CNBSVaultConnectionMgr";

}  // namespace

CNBSVaultConnectionMgr::CNBSVaultConnectionMgr(CNBSVault* vault) : m_vault(vault) {}

CNBSVaultConnectionMgr::~CNBSVaultConnectionMgr() = default;

int32_t& CNBSVaultConnectionMgr::GetCurrentIndex() { return m_currentIndex; }

void CNBSVaultConnectionMgr::SetCurrentIndex(int32_t index) { m_currentIndex = index; }

int CNBSVaultConnectionMgr::Init() { return 0; }

int CNBSVaultConnectionMgr::SwitchAddress(CNBGIP& out_address, uint8_t /*flag*/) {
  std::lock_guard<CNBSVault> hold(*m_vault);
  const std::vector<CNBGIP>& list = m_vault->AddressList();
  const int32_t count = static_cast<int32_t>(list.size());
  if (count < 2) {
    if (count == 1) {
      out_address = list[0];
    }
    return -1;
  }
  const int32_t old_index = GetCurrentIndex();
  const int32_t new_index = (old_index + 1) % count;
  SetCurrentIndex(new_index);
  NBS_LOG(kClassName, 8, "Vault [%s] switch address from [%s] to [%s].", m_vault->GetName().Cstr(),
          list[old_index].GetAddress().Cstr(), list[new_index].GetAddress().Cstr());
  out_address = list[new_index];
  // Back at the position the pass began with: every address has been tried.
  return new_index == m_savedIndex ? 1 : 0;
}

int CNBSVaultConnectionMgr::GetCurrentAddress(CNBGIP& out_address) {
  std::lock_guard<CNBSVault> hold(*m_vault);
  const std::vector<CNBGIP>& list = m_vault->AddressList();
  m_savedIndex = GetCurrentIndex();
  if (list.empty()) {
    out_address.Clear();
    return -1;
  }
  out_address = list[m_savedIndex];
  return list.size() < 2 ? -1 : 0;
}

int CNBSVaultConnectionMgr::GetAlternateAddress(CNBGIP& out_address) {
  std::lock_guard<CNBSVault> hold(*m_vault);
  const std::vector<CNBGIP>& list = m_vault->AddressList();
  SetCurrentIndex(m_savedIndex);
  if (list.empty()) {
    out_address.Clear();
    return -1;
  }
  out_address = list[m_savedIndex];
  return list.size() < 2 ? -1 : 0;
}

int CNBSVaultConnectionMgr::AddAddress(const CNBGIP& address) {
  std::lock_guard<CNBSVault> hold(*m_vault);
  std::vector<CNBGIP>& list = m_vault->AddressList();
  if (list.size() >= static_cast<size_t>(CNBSVault::kMaxAddresses)) {
    return NBG_RECORD(kClassName, "NBSVM034E", m_vault->GetName().Cstr(), CNBSVault::kMaxAddresses);
  }
  list.push_back(address);
  NBS_LOG(kClassName, 8, "Vault [%s] Address #%d = %s", m_vault->GetName().Cstr(),
          static_cast<int>(list.size()), address.GetAddress().Cstr());
  return 0;
}

void CNBSVaultConnectionMgr::SetState(uint8_t flag) {
  std::lock_guard<CNBSVault> hold(*m_vault);
  m_state = flag;
}

int CNBSVaultConnectionMgr::SetAddress(const CNBGIP& address) {
  {
    std::lock_guard<CNBSVault> hold(*m_vault);
    std::vector<CNBGIP>& list = m_vault->AddressList();
    if (list.size() == 1) {
      list[0] = address;
      NBS_LOG(kClassName, 8, "Vault [%s] Address #%d = %s", m_vault->GetName().Cstr(), 1,
              address.GetAddress().Cstr());
      return 0;
    }
  }
  return NBG_RECORD(kClassName, "NBSVM040E", 2);
}

int CNBSVaultConnectionMgr::GetConnectAddress(CNBGIP& out_address) {
  {
    std::lock_guard<CNBSVault> hold(*m_vault);
    const std::vector<CNBGIP>& list = m_vault->AddressList();
    if (!list.empty()) {
      out_address = list[GetCurrentIndex()];
      return 0;
    }
  }
  return NBG_RECORD(kClassName, "NBSVM033E", m_vault->GetName().Cstr());
}

void CNBSVaultConnectionMgr::SetLastVaultAddress() {}
