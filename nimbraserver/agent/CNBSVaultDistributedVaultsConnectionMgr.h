// CNBSVaultDistributedVaultsConnectionMgr: the connection manager of a vault whose parameter file
// sets DistributedVaults=YES. The configured address is the name of a DNS SRV record; the list
// is the ordered answer to that query (CNBSDNSUtils), fetched when the vault is defined and again
// at every Init. Failover walks the list from its most preferred entry, and a failback brings
// the vault back to the most preferred address that answers.
//
//   SRV list A, B, C, current B:  Init; SwitchAddress(flag 0) -> A (0), B (0), C (1)
//
// The SRV name belongs to this manager (the address last given to AddAddress), so every vault
// queries its own name. When the query fails at definition the configured name itself is the
// only address and Init fails until a query succeeds (none is sent for 20 seconds after that
// failure); a refresh that fails later keeps the last good list.
//
// The list is read and replaced under the vault's lock (CNBSVault::Lock); the DNS query runs
// without it. The other members are guarded by the session transactions manager's agent-wide
// critical section, as for every vault with DistributedVaults YES or STATIC.
#ifndef NIMBRASERVER_AGENT_CNBSVAULTDISTRIBUTEDVAULTSCONNECTIONMGR_H_
#define NIMBRASERVER_AGENT_CNBSVAULTDISTRIBUTEDVAULTSCONNECTIONMGR_H_

#include <cstdint>

#include "nimbraserver/agent/ICNBSVaultConnectionMgr.h"

class CNBSVault;

class CNBSVaultDistributedVaultsConnectionMgr : public ICNBSVaultConnectionMgr {
 public:
  // Seconds after a failed query at definition during which no refresh queries again.
  static constexpr int kDnsRetryPause = 20;

  // |vault| (not owned) owns this manager and the list it works on.
  explicit CNBSVaultDistributedVaultsConnectionMgr(CNBSVault* vault);
  ~CNBSVaultDistributedVaultsConnectionMgr() override;

  // Refreshes the list and starts failover again from its most preferred address: 0, or -1
  // while the query at definition has not yet been followed by a successful one.
  int Init() override;
  // |flag| set (a failback): coming back to the current vault address answers 1.
  int SwitchAddress(CNBGIP& out_address, uint8_t flag) override;
  int GetCurrentAddress(CNBGIP& out_address) override;
  int GetAlternateAddress(CNBGIP& out_address) override;
  // Takes |address| as this vault's SRV name and resolves it into the list: 0, or the number of
  // NBSVM034E when the list already holds 32 addresses.
  int AddAddress(const CNBGIP& address) override;
  void SetState(uint8_t flag) override;
  // A discovered list is not replaced: -1, no message.
  int SetAddress(const CNBGIP& address) override;
  int GetConnectAddress(CNBGIP& out_address) override;
  // The address the last switch handed out becomes the one new connections use.
  void SetLastVaultAddress() override;

  // The query of AddAddress, step by step.
  virtual int AddAddressesByDNSSrv(const CNBGIP& address);
  // Queries this vault's SRV name again into the list: 0, or -1 (list unchanged).
  virtual int UpdateAddressesByDNSSrv();
  // The list position that the next SwitchAddress hands out.
  virtual void SetDistributedVaultsIndex(uint32_t index);

 private:
  uint8_t m_state = 0;
  CNBSVault* m_vault;
  CNBGIP m_currentVaultAddress;
  uint32_t m_distributedVaultsIndex = 0;
  CNBGIP m_lastVaultAddress;
  uint8_t m_dnsFailed = 0;
  int64_t m_dnsFailedTime = 0;
  CNBGIP m_srvName;
};

#endif  // NIMBRASERVER_AGENT_CNBSVAULTDISTRIBUTEDVAULTSCONNECTIONMGR_H_
