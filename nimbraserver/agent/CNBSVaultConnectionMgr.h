// CNBSVaultConnectionMgr: the connection manager of a fixed address list (vaults defined by
// "DEFINE", and vault parameter files whose DistributedVaults is NO or STATIC). Failover walks
// the configured addresses in a circle from the one in use; an address that failed is tried
// again only when the circle comes round to it.
//
//   list A, B, C, current A:  GetCurrentAddress -> A (0); SwitchAddress -> B (0), C (0), A (1)
//
// Every operation runs under the vault's lock (CNBSVault::Lock), so the list and the positions
// read the same from the session server's thread and the background jobs. Never call it while
// holding that lock.
#ifndef NIMBRASERVER_AGENT_CNBSVAULTCONNECTIONMGR_H_
#define NIMBRASERVER_AGENT_CNBSVAULTCONNECTIONMGR_H_

#include <cstdint>

#include "nimbraserver/agent/ICNBSVaultConnectionMgr.h"

class CNBSVault;

class CNBSVaultConnectionMgr : public ICNBSVaultConnectionMgr {
 public:
  // |vault| (not owned) owns this manager and the list it works on.
  explicit CNBSVaultConnectionMgr(CNBSVault* vault);
  ~CNBSVaultConnectionMgr() override;

  // No action; 0.
  int Init() override;
  // The flag is ignored.
  int SwitchAddress(CNBGIP& out_address, uint8_t flag) override;
  int GetCurrentAddress(CNBGIP& out_address) override;
  int GetAlternateAddress(CNBGIP& out_address) override;
  int AddAddress(const CNBGIP& address) override;
  void SetState(uint8_t flag) override;
  // Only a list of exactly one address: 0; otherwise NBSVM040E with code 2 and its number.
  int SetAddress(const CNBGIP& address) override;
  int GetConnectAddress(CNBGIP& out_address) override;
  // No action.
  void SetLastVaultAddress() override;

  // The list position of the address that new connections use. REQUIRES: the vault's lock.
  virtual int32_t& GetCurrentIndex();
  virtual void SetCurrentIndex(int32_t index);

 private:
  uint8_t m_state = 0;
  CNBSVault* m_vault;
  // The position in use when the current logon's pass began.
  int32_t m_savedIndex = 0;
  int32_t m_currentIndex = 0;
};

#endif  // NIMBRASERVER_AGENT_CNBSVAULTCONNECTIONMGR_H_
