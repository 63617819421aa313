#include "nimbraserver/agent/CNBSVault.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "nimbraserver/agent/CNBSVaultConnectionMgr.h"
#include "nimbraserver/agent/CNBSVaultDistributedVaultsConnectionMgr.h"
#include "nimbraserver/agent/NBSAgentLog.h"

namespace {

constexpr const char* kClassName = "class CNBSVault";

}  // namespace

CNBSVault::CNBSVault(const SNBGVaultDetails& details)
    : m_lock(std::make_unique<CNBGRWLock>()),
      m_name(details.VaultName),
      m_definedFromDetails(true),
      m_details(details),
      m_connectionMgr(MakeConnectionMgr(kDistributedNo)) {
  NBS_LOG(kClassName, 8, "Vault [%s] added successfully.", m_name.Cstr());
}

CNBSVault::CNBSVault(const Stringic& name, const CNBGWinFSFileName& conf_file)
    : m_lock(std::make_unique<CNBGRWLock>()),
      m_name(name),
      m_definedFromDetails(false),
      m_confFile(conf_file),
      m_connectionMgr(MakeConnectionMgr(kDistributedNo)) {
  NBS_LOG(kClassName, 8, "Vault [%s] added successfully.", m_name.Cstr());
}

CNBSVault::~CNBSVault() {
  NBS_LOG(kClassName, 8, "Vault [%s] deleted successfully.", m_name.Cstr());
}

std::unique_ptr<ICNBSVaultConnectionMgr> CNBSVault::MakeConnectionMgr(int32_t mode) {
  // DistributedVaults=YES discovers its list through DNS; NO and STATIC walk the configured one.
  if (mode == kDistributedYes) {
    return std::make_unique<CNBSVaultDistributedVaultsConnectionMgr>(this);
  }
  return std::make_unique<CNBSVaultConnectionMgr>(this);
}

int32_t CNBSVault::GetAddressCount() {
  std::lock_guard<CNBSVault> hold(*this);
  return static_cast<int32_t>(m_addresses.size());
}

int CNBSVault::GetAddresses(std::vector<CNBGIP*>& out_list) {
  {
    std::lock_guard<CNBSVault> hold(*this);
    if (!m_addresses.empty()) {
      for (const CNBGIP& address : m_addresses) {
        out_list.push_back(new CNBGIP(address));
      }
      return 0;
    }
  }
  return NBG_RECORD(kClassName, "NBSVM033E", m_name.Cstr());
}

bool CNBSVault::HasAddress(const MuscleString& text) {
  std::lock_guard<CNBSVault> hold(*this);
  for (const CNBGIP& address : m_addresses) {
    if (address.GetAddress().EqualsNoCase(text)) {
      return true;
    }
  }
  return false;
}

int CNBSVault::GetConnectAddress(CNBGIP& out_address) {
  return m_connectionMgr->GetConnectAddress(out_address);
}

int CNBSVault::InitConnectionMgr() { return m_connectionMgr->Init(); }

void CNBSVault::SetConnectionMgrState(uint8_t state) { m_connectionMgr->SetState(state); }

void CNBSVault::SetCommErrorState(uint8_t state) {
  uint8_t previous = 0;
  {
    std::lock_guard<CNBGRWLock> hold(*m_lock);
    previous = std::exchange(m_commErrorState, state);
  }
  if (previous == state || !CNBSVaultAgentMgr::IsInitialized()) {
    return;
  }
  NBSVaultStateCallback callback = CNBSVaultAgentMgr::GetInstance()->GetVaultStateCallback();
  if (callback != nullptr) {
    VaultStateNotice notice;
    notice.CommError = state != 0;
    callback(notice);
  }
}

bool CNBSVault::IsCommError() {
  std::shared_lock<CNBGRWLock> hold(*m_lock);
  return m_commErrorState != 0;
}

void CNBSVault::SetVirusSafeSuffixes(std::unique_ptr<SNBSVirusSafeSuffix[]> entries,
                                     int32_t count) {
  if (m_suffixes != nullptr) {
    m_replacedSuffixes.push_back(std::move(m_suffixes));
  }
  m_suffixes = std::move(entries);
  m_suffixCount = count;
  m_suffixTime = CNBGTimeStamp::Now();
}

bool CNBSVault::GetVirusSafeSuffixes(const SNBSVirusSafeSuffix*& out_entries, int32_t& out_count) {
  out_entries = nullptr;
  out_count = -1;
  if (m_suffixCount == -1) {
    return false;
  }
  const int32_t cache_time =
      CNBSVaultAgentMgr::GetInstance()->GetServerInfra().VirusSafeSuffixesCacheTime;
  if (CNBGTimeStamp::Now().SecondsSince(m_suffixTime) > cache_time) {
    return false;
  }
  out_entries = m_suffixes.get();
  out_count = m_suffixCount;
  return true;
}
