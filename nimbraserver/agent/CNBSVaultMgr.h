// CNBSVaultMgr: the agent's registry of vault definitions. It keeps every vault that "DEFINE"
// or "DEFINEFROMFILE" created, one socket pool per vault, and the look-ups of the session layer
// (a vault by name or by address, its connect address and failover steps, its pool).
//
//   CNBSVaultMgr* vaults = CNBSVaultAgentMgr::GetInstance()->GetVaultMgr();
//   int rc = vaults->AddVault(define_parms, result);   // 0, NBSVM005W's number, or negative
//   CNBGIP address;
//   rc = vaults->GetConnectAddress("Prod", address);
//   CNBSSocketPooling* pool = vaults->FindSocketPool("prod");
//
// Vault names compare without regard to case. A definition is checked whole before it is
// registered, so a failed one leaves nothing behind; a vault, once registered, stays until the
// registry is deleted, and its pointer stays valid for that long.
//
// Thread-safety: one reader-writer lock guards the vault list and the pool table; defining
// holds it exclusive, look-ups shared. The forwarding operations (connect address, switches)
// hold no registry lock while the vault's connection manager works.
#ifndef NIMBRASERVER_AGENT_CNBSVAULTMGR_H_
#define NIMBRASERVER_AGENT_CNBSVAULTMGR_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "nimbrageneric/core/CNBGRWLock.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/strings/Stringic.h"
#include "nimbrageneric/util/CNBGIP.h"
#include "nimbraserver/agent/CNBSSocketPooling.h"
#include "nimbraserver/agent/CNBSVault.h"
#include "nimbraserver/agent/INBVault.h"

class CNBSVaultMgr : public INBVault {
 public:
  CNBSVaultMgr();
  CNBSVaultMgr(const CNBSVaultMgr&) = delete;
  CNBSVaultMgr& operator=(const CNBSVaultMgr&) = delete;
  // Deletes every pool, then every vault.
  ~CNBSVaultMgr() override;

  // INBVault. An empty vault name fails with NBSVM035E; an unknown one with NBSVM006E.
  int AddVault(const SNBGAddVaultParms& parms,
               SNBGSessionTransactionGenericResult& result) override;
  int GetVaultDetails(const SNBGGetVaultDetailsParms& parms,
                      SNBGVaultDetails& out_details) override;
  int GetVaultAddresses(const SNBGGetVaultDetailsParms& parms,
                        SNBGIpAddressesList& out_list) override;
  int GetVaultActiveAddress(const SNBGGetVaultDetailsParms& parms,
                            SNBGVaultActiveAddress& out_address) override;
  int GetVaultFromConfFile(const SNBGGetVaultFromConfFileParms& parms,
                           SNBGVaultDetails& out_details) override;
  int GetVaultCommunicationError(const SNBGGetVaultDetailsParms& parms,
                                 SNBGVaultCommunicationErrorOutput& out_state) override;
  // Only a vault of exactly one address (else NBSVM040E with code 1); then the pool's idle
  // connections, which lead to the old address, are closed.
  int SetVaultAddresses(const SNBGAddVaultParms& parms,
                        SNBGSessionTransactionGenericResult& result) override;

  // The caller's own check of a definition read from a file, before it is registered: 0, or
  // the failure's (negative) status.
  using DefinitionCheck = std::function<int(const SNBGVaultDetails&)>;
  // "DEFINEFROMFILE": reads the vault's parameter file and registers the vault when the file
  // reads, every check passes (the reader's, then |check|'s) and the file's Vault is the given
  // name (without regard to case; else NBSVM001W, then NBSVM002E). A refused definition leaves
  // nothing registered. 0, NBSVM005W's number, or negative.
  [[nodiscard]] int LoadVault(const SNBGLoadVaultParms& parms, const DefinitionCheck& check = {});

  // The vault, or null. Takes the read lock.
  CNBSVault* FindVault(const MuscleString& name);
  // How the manager asks a vault for its virus-safe file suffixes over |block| (the operations
  // layer sets it): 0 with the list (null when there is none) and its count, else a failure.
  using VirusSafeSuffixesFetch = int (*)(void* owner, Comm_server_block* block,
                                         std::unique_ptr<SNBSVirusSafeSuffix[]>& out_entries,
                                         int32_t& out_count);
  static void SetVirusSafeSuffixesFetch(VirusSafeSuffixesFetch fetch);
  // The virus-safe file suffixes of the vault |name|: the list cached for it, or, when none is
  // cached (or it is older than the cache time), the list fetched once over |block| and cached.
  // 0 with the entries (owned by the vault, valid as long as it) and their count; a failed
  // fetch gives NBSVM023E with the vault's name.
  int GetVirusSafeSuffixes(const MuscleString& name, void* owner, Comm_server_block* block,
                           const SNBSVirusSafeSuffix*& out_entries, int32_t& out_count);
  // The first vault, in definition order, one of whose addresses equals |address_text|
  // without regard to case; null when none. REQUIRES: the registry's lock (either way).
  CNBSVault* FindVaultByAddress(const MuscleString& address_text);
  // REQUIRES: the registry's lock, or the thread that defines vaults.
  bool IsVaultDefined(const MuscleString& name);
  // The vault's pool, or null. Takes the read lock.
  CNBSSocketPooling* FindSocketPool(const MuscleString& name);

  // Each of these fails with NBSVM006E for an unknown name.
  // The number of the vault's addresses (a count, not a status).
  int GetVaultAddressCount(const MuscleString& name);
  int GetVaultDetails(const MuscleString& name, SNBGVaultDetails& out_details);
  int GetVaultDetailsAndConnectAddress(const MuscleString& name, SNBGVaultDetails& out_details,
                                       CNBGIP& out_address);
  // The steps of the vault's connection manager (ICNBSVaultConnectionMgr), with its statuses.
  int GetConnectAddress(const MuscleString& name, CNBGIP& out_address);
  int GetCurrentAddress(const MuscleString& name, CNBGIP& out_address);
  int GetAlternateAddress(const MuscleString& name, CNBGIP& out_address);
  int SwitchVaultAddress(const MuscleString& name, CNBGIP& out_address, uint8_t flag);
  // After a successful logon; an unknown name does nothing.
  void SetLastVaultAddress(const MuscleString& name);

 private:
  // Adds |vault| and its new pool, sized from the agent's settings, and asks the agent for the
  // vault's TLS tunnel when it has a TLS port. Throws when the agent is not running; then
  // nothing is added. REQUIRES: the write lock.
  void RegisterVault(std::unique_ptr<CNBSVault> vault);
  CNBSVault* FindVaultLocked(const MuscleString& name);
  // The vault or the recorded NBSVM006E.
  int FindOrFail(const MuscleString& name, CNBSVault*& out_vault);

  CNBGRWLock m_lock;
  std::vector<std::unique_ptr<CNBSVault>> m_vaults;
  std::map<Stringic, std::unique_ptr<CNBSSocketPooling>, StringicNoCaseLess> m_pools;
};

#endif  // NIMBRASERVER_AGENT_CNBSVAULTMGR_H_
