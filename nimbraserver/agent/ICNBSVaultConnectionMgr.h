// ICNBSVaultConnectionMgr: chooses among a vault's addresses. Every vault owns one; it decides
// which address new connections use (GetConnectAddress), which address a logon tries next when
// the vault does not answer (SwitchAddress), and where a failed pass of failover returns
// (GetAlternateAddress). The address list itself belongs to the vault (CNBSVault).
//
// A logon drives it in this order:
//
//   CNBGIP address;
//   int last = mgr.GetCurrentAddress(address);   // -1: nothing to switch to
//   mgr.Init();
//   while (...the attempt on |address| fails with a communication error... && last == 0) {
//     last = mgr.SwitchAddress(address, 0);      // 1: every address tried since the start
//   }
//   success: mgr.SetLastVaultAddress(); if it moved, mgr.SetState(1);
//   failure after moving: mgr.GetAlternateAddress(address);   // back to the starting address
//
// Statuses: 0 success; a negative message number with the thread's error set; -1 and 1 as the
// operations say.
#ifndef NIMBRASERVER_AGENT_ICNBSVAULTCONNECTIONMGR_H_
#define NIMBRASERVER_AGENT_ICNBSVAULTCONNECTIONMGR_H_

#include <cstdint>

#include "nimbrageneric/util/CNBGIP.h"

class ICNBSVaultConnectionMgr {
 public:
  virtual ~ICNBSVaultConnectionMgr() = default;

  // Prepares a logon's pass over the addresses.
  virtual int Init() = 0;
  // The next address to try: 0, 1 when the pass has come round (every address was tried), or
  // -1 when there is no other address (|out_address| is then the only one).
  virtual int SwitchAddress(CNBGIP& out_address, uint8_t flag) = 0;
  // The address in use, remembered as the start of the pass: 0, or -1 when there are fewer
  // than two addresses.
  virtual int GetCurrentAddress(CNBGIP& out_address) = 0;
  // Back to the start of the pass: 0, or -1 when there are fewer than two addresses.
  virtual int GetAlternateAddress(CNBGIP& out_address) = 0;
  // Appends a configured address: 0 or the number of NBSVM034E after 32 addresses.
  virtual int AddAddress(const CNBGIP& address) = 0;
  // Marks that a logon moved the vault to another address.
  virtual void SetState(uint8_t flag) = 0;
  // Replaces the vault's only address: 0, or a failure.
  virtual int SetAddress(const CNBGIP& address) = 0;
  // The address that new connections use: 0, or the number of NBSVM033E for an empty list.
  virtual int GetConnectAddress(CNBGIP& out_address) = 0;
  // After a successful logon.
  virtual void SetLastVaultAddress() = 0;
};

#endif  // NIMBRASERVER_AGENT_ICNBSVAULTCONNECTIONMGR_H_
