#include "nimbraserver/agent/CNBSVaultMgr.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/validators/NBGFieldValidators.h"
#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "nimbraserver/agent/NBSAgentLog.h"

namespace {

constexpr const char* kClassName = "class CNBSVaultMgr";

}  // namespace

CNBSVaultMgr::CNBSVaultMgr() = default;

CNBSVaultMgr::~CNBSVaultMgr() {
  NBS_LOG(kClassName, 8, "Vaults Manager is ending...");
  m_pools.clear();
  m_vaults.clear();
  NBS_LOG(kClassName, 8, "Vaults Manager was ended.");
}

// --- INBVault ---

int CNBSVaultMgr::AddVault(const SNBGAddVaultParms& parms,
                           SNBGSessionTransactionGenericResult& /*result*/) {
  return NBGBoundary([&]() -> int {
    // The record's own checks (the proxy user) run on a copy: they may fill its caches.
    SNBGVaultDetails details(parms.VaultDetails);
    if (const int checked = details.CheckParms(); checked != 0) {
      return checked;
    }
    const Stringic& name = details.VaultName;
    if (name.Length() == 0) {
      return NBG_RECORD(kClassName, "NBSVM035E");
    }
    if (const int refused = CheckVaultName(name); refused != 0) {
      return refused;
    }
    // A vault without an address could never be reached; refuse it before it is registered.
    if (parms.Address.GetAddress().Length() == 0) {
      return NBG_RECORD(kClassName, "NBSVM033E", name.Cstr());
    }
    std::lock_guard<CNBGRWLock> hold(m_lock);
    if (IsVaultDefined(name)) {
      return NBG_RECORD(kClassName, "NBSVM005W", name.Cstr());
    }
    auto vault = std::make_unique<CNBSVault>(details);
    const int added = vault->GetConnectionMgr()->AddAddress(parms.Address);
    if (added != 0) {
      return added;
    }
    RegisterVault(std::move(vault));
    return 0;
  });
}

int CNBSVaultMgr::LoadVault(const SNBGLoadVaultParms& parms, const DefinitionCheck& check) {
  return NBGBoundary([&]() -> int {
    if (parms.VaultName.Length() == 0) {
      return NBG_RECORD(kClassName, "NBSVM035E");
    }
    if (const int refused = CheckVaultName(parms.VaultName); refused != 0) {
      return refused;
    }
    std::lock_guard<CNBGRWLock> hold(m_lock);
    if (IsVaultDefined(parms.VaultName)) {
      return NBG_RECORD(kClassName, "NBSVM005W", parms.VaultName.Cstr());
    }
    auto vault = std::make_unique<CNBSVault>(parms.VaultName, parms.ParmFile);
    const int loaded = vault->LoadConfFile(parms.ProxyPassword);
    if (loaded < 0) {
      return loaded;
    }
    // A file that names another vault is not registered: under the given name it would carry
    // the file's name, and its tunnel would be taken for that other vault's. The reader's
    // warning (NBSVM001W) stays in the thread's error, before this failure, for the caller to
    // show. Nothing of a refused definition stays behind (no vault, no pool, no tunnel), so that
    // the statement with the file corrected goes through.
    if (Stringic::CompareNoCase(vault->GetDetails().VaultName, parms.VaultName) != 0) {
      return NBG_RECORD(kClassName, "NBSVM002E");
    }
    if (check) {
      if (const int refused = check(vault->GetDetails()); refused != 0) {
        return refused;
      }
    }
    RegisterVault(std::move(vault));
    return 0;
  });
}

int CNBSVaultMgr::GetVaultDetails(const SNBGGetVaultDetailsParms& parms,
                                  SNBGVaultDetails& out_details) {
  return GetVaultDetails(parms.VaultName, out_details);
}

int CNBSVaultMgr::GetVaultAddresses(const SNBGGetVaultDetailsParms& parms,
                                    SNBGIpAddressesList& out_list) {
  return NBGBoundary([&]() -> int {
    CNBSVault* vault = nullptr;
    if (const int rc = FindOrFail(parms.VaultName, vault); rc != 0) {
      return rc;
    }
    return vault->GetAddresses(out_list.IPs);
  });
}

int CNBSVaultMgr::GetVaultActiveAddress(const SNBGGetVaultDetailsParms& parms,
                                        SNBGVaultActiveAddress& out_address) {
  return GetConnectAddress(parms.VaultName, out_address.Address);
}

int CNBSVaultMgr::GetVaultFromConfFile(const SNBGGetVaultFromConfFileParms& parms,
                                       SNBGVaultDetails& out_details) {
  return NBGBoundary([&]() -> int {
    CNBSVault temporary(Stringic(), parms.ParmFile);
    const int loaded = temporary.LoadConfFile(destructablestring());
    if (loaded < 0) {
      return loaded;
    }
    out_details = temporary.GetDetails();
    return 0;
  });
}

int CNBSVaultMgr::GetVaultCommunicationError(const SNBGGetVaultDetailsParms& parms,
                                             SNBGVaultCommunicationErrorOutput& out_state) {
  return NBGBoundary([&]() -> int {
    if (parms.VaultName.Length() == 0) {
      return NBG_RECORD(kClassName, "NBSVM035E");
    }
    CNBSVault* vault = nullptr;
    if (const int rc = FindOrFail(parms.VaultName, vault); rc != 0) {
      return rc;
    }
    out_state.CommunicationError = vault->IsCommError() ? 1 : 0;
    return 0;
  });
}

int CNBSVaultMgr::SetVaultAddresses(const SNBGAddVaultParms& parms,
                                    SNBGSessionTransactionGenericResult& /*result*/) {
  return NBGBoundary([&]() -> int {
    const Stringic& name = parms.VaultDetails.VaultName;
    CNBSVault* vault = nullptr;
    if (const int rc = FindOrFail(name, vault); rc != 0) {
      return rc;
    }
    if (vault->GetAddressCount() != 1) {
      return NBG_RECORD(kClassName, "NBSVM040E", 1);
    }
    const int rc = vault->GetConnectionMgr()->SetAddress(parms.Address);
    if (rc != 0) {
      return rc;
    }
    if (CNBSSocketPooling* pool = FindSocketPool(name)) {
      pool->CloseAllUnusedSockets();
    }
    return 0;
  });
}

// --- look-ups ---

CNBSVault* CNBSVaultMgr::FindVaultLocked(const MuscleString& name) {
  for (const auto& vault : m_vaults) {
    if (vault->GetName().EqualsNoCase(name)) {
      return vault.get();
    }
  }
  return nullptr;
}

CNBSVault* CNBSVaultMgr::FindVault(const MuscleString& name) {
  std::shared_lock<CNBGRWLock> hold(m_lock);
  return FindVaultLocked(name);
}

CNBSVault* CNBSVaultMgr::FindVaultByAddress(const MuscleString& address_text) {
  for (const auto& vault : m_vaults) {
    if (vault->HasAddress(address_text)) {
      return vault.get();
    }
  }
  return nullptr;
}

bool CNBSVaultMgr::IsVaultDefined(const MuscleString& name) {
  return FindVaultLocked(name) != nullptr;
}

CNBSSocketPooling* CNBSVaultMgr::FindSocketPool(const MuscleString& name) {
  std::shared_lock<CNBGRWLock> hold(m_lock);
  const auto found = m_pools.find(Stringic(name));
  return found != m_pools.end() ? found->second.get() : nullptr;
}

namespace {
std::atomic<CNBSVaultMgr::VirusSafeSuffixesFetch> g_suffixesFetch{nullptr};
}  // namespace

void CNBSVaultMgr::SetVirusSafeSuffixesFetch(VirusSafeSuffixesFetch fetch) {
  g_suffixesFetch.store(fetch);
}

int CNBSVaultMgr::GetVirusSafeSuffixes(const MuscleString& name, void* owner,
                                       Comm_server_block* block,
                                       const SNBSVirusSafeSuffix*& out_entries,
                                       int32_t& out_count) {
  out_entries = nullptr;
  out_count = -1;
  {
    std::shared_lock<CNBGRWLock> hold(m_lock);
    CNBSVault* vault = FindVaultLocked(name);
    if (vault == nullptr) {
      return NBG_RECORD(kClassName, "NBSVM006E", name.Cstr());
    }
    if (vault->GetVirusSafeSuffixes(out_entries, out_count)) {
      return 0;
    }
  }
  // The vault is asked without the registry's lock held; two sessions that miss at once both
  // ask, and the later list is the one kept.
  std::unique_ptr<SNBSVirusSafeSuffix[]> fetched;
  int32_t count = -1;
  const VirusSafeSuffixesFetch fetch = g_suffixesFetch.load();
  if (fetch == nullptr || block == nullptr || fetch(owner, block, fetched, count) != 0 ||
      count < 0) {
    return NBG_RECORD(kClassName, "NBSVM023E", name.Cstr());
  }
  std::unique_lock<CNBGRWLock> hold(m_lock);
  CNBSVault* vault = FindVaultLocked(name);
  if (vault == nullptr) {
    return NBG_RECORD(kClassName, "NBSVM006E", name.Cstr());
  }
  vault->SetVirusSafeSuffixes(std::move(fetched), count);
  (void)vault->GetVirusSafeSuffixes(out_entries, out_count);
  out_count = count;
  return 0;
}

int CNBSVaultMgr::FindOrFail(const MuscleString& name, CNBSVault*& out_vault) {
  out_vault = FindVault(name);
  if (out_vault == nullptr) {
    return NBG_RECORD(kClassName, "NBSVM006E", name.Cstr());
  }
  return 0;
}

int CNBSVaultMgr::GetVaultAddressCount(const MuscleString& name) {
  CNBSVault* vault = nullptr;
  if (const int rc = FindOrFail(name, vault); rc != 0) {
    return rc;
  }
  return vault->GetAddressCount();
}

int CNBSVaultMgr::GetVaultDetails(const MuscleString& name, SNBGVaultDetails& out_details) {
  return NBGBoundary([&]() -> int {
    CNBSVault* vault = nullptr;
    if (const int rc = FindOrFail(name, vault); rc != 0) {
      return rc;
    }
    out_details = vault->GetDetails();
    return 0;
  });
}

int CNBSVaultMgr::GetVaultDetailsAndConnectAddress(const MuscleString& name,
                                                   SNBGVaultDetails& out_details,
                                                   CNBGIP& out_address) {
  return NBGBoundary([&]() -> int {
    CNBSVault* vault = nullptr;
    if (const int rc = FindOrFail(name, vault); rc != 0) {
      return rc;
    }
    out_details = vault->GetDetails();
    return vault->GetConnectAddress(out_address);
  });
}

int CNBSVaultMgr::GetConnectAddress(const MuscleString& name, CNBGIP& out_address) {
  CNBSVault* vault = nullptr;
  if (const int rc = FindOrFail(name, vault); rc != 0) {
    return rc;
  }
  return vault->GetConnectionMgr()->GetConnectAddress(out_address);
}

int CNBSVaultMgr::GetCurrentAddress(const MuscleString& name, CNBGIP& out_address) {
  CNBSVault* vault = nullptr;
  if (const int rc = FindOrFail(name, vault); rc != 0) {
    return rc;
  }
  return vault->GetConnectionMgr()->GetCurrentAddress(out_address);
}

int CNBSVaultMgr::GetAlternateAddress(const MuscleString& name, CNBGIP& out_address) {
  CNBSVault* vault = nullptr;
  if (const int rc = FindOrFail(name, vault); rc != 0) {
    return rc;
  }
  return vault->GetConnectionMgr()->GetAlternateAddress(out_address);
}

int CNBSVaultMgr::SwitchVaultAddress(const MuscleString& name, CNBGIP& out_address, uint8_t flag) {
  CNBSVault* vault = nullptr;
  if (const int rc = FindOrFail(name, vault); rc != 0) {
    return rc;
  }
  return vault->GetConnectionMgr()->SwitchAddress(out_address, flag);
}

void CNBSVaultMgr::SetLastVaultAddress(const MuscleString& name) {
  if (CNBSVault* vault = FindVault(name)) {
    vault->GetConnectionMgr()->SetLastVaultAddress();
  }
}

// --- registration ---

void CNBSVaultMgr::RegisterVault(std::unique_ptr<CNBSVault> vault) {
  const SNBGServerInfraGlobal& infra = CNBSVaultAgentMgr::GetInstance()->GetServerInfra();
  NBS_LOG(kClassName, 8, "Before adding Socketpool.");
  auto pool = std::make_unique<CNBSSocketPooling>(infra.SocketsPoolSize);
  pool->SetPoolSize(infra.SocketsPoolSize);
  CNBSVault& added = *vault;
  m_vaults.push_back(std::move(vault));
  m_pools[added.GetName()] = std::move(pool);
  NBS_LOG(kClassName, 8, "After adding Socketpool.");
  if (added.HasTlsPort() && !infra.NoBackgroundJobs) {
    CNBSVaultAgentMgr::GetInstance()->CreateTlsTunnel(added);
  }
}
