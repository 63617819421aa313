// CNBSVault: one defined vault: its name, its connection settings (SNBGVaultDetails), its
// addresses and the connection manager that chooses among them, its failover mode, its
// communication-error state and its cache of the vault's virus-safe file suffixes.
//
// Two ways to define one (the vault registry, CNBSVaultMgr, does both):
//
//   CNBSVault defined(parms.VaultDetails);                 // "DEFINE": settings as given,
//   defined.GetConnectionMgr()->AddAddress(parms.Address); // then its one address
//
//   CNBSVault loaded(Stringic("Prod"), CNBGWinFSFileName("/etc/dorix/prod.conf"));
//   int rc = loaded.LoadConfFile(proxy_password);          // "DEFINEFROMFILE" (Vault.conf)
//   if (rc < 0) { ...the thread's error says why; discard the vault... }
//
// A vault parameter file is read once, strictly, against the schema Vault.conf
// (VaultConf.def): a file that cannot be read or does not match the schema, and every failed
// check after reading, fails the load with a negative status. The reader is dropped once the
// file is read: a proxy password the file holds stays only in the wiping ProxyPwd.
//
// Thread-safety: a vault's settings do not change once it is registered. The vault lock guards
// the address list (taken by the connection manager) and the communication-error state.
#ifndef NIMBRASERVER_AGENT_CNBSVAULT_H_
#define NIMBRASERVER_AGENT_CNBSVAULT_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "nimbrageneric/core/CNBGRWLock.h"
#include "nimbrageneric/core/CNBGTimeStamp.h"
#include "nimbrageneric/strings/CNBGWinFSFileName.h"
#include "nimbrageneric/strings/Stringic.h"
#include "nimbrageneric/strings/destructablestring.h"
#include "nimbrageneric/util/CNBGIP.h"
#include "nimbraserver/agent/ICNBSVaultConnectionMgr.h"
#include "records/SNBGVaultRecords.h"

class CNBGParmsDescriptor;
class CNBGParmsStream;

// One entry of a vault's list of file suffixes that need no virus check, as the vault sends
// it: the suffix, a second text and a number (24 bytes).
struct SNBSVirusSafeSuffix {
  char Suffix[10];
  char Text[10];
  int32_t Number;
};
static_assert(sizeof(SNBSVirusSafeSuffix) == 24, "the vault's records are 24 bytes each");

class CNBSVault {
 public:
  // A vault holds at most this many addresses.
  static constexpr int32_t kMaxAddresses = 32;
  // The DistributedVaults codes (SNBGDistributedVaultsModeNames).
  static constexpr int32_t kDistributedNo = 0;
  static constexpr int32_t kDistributedYes = 1;
  static constexpr int32_t kDistributedStatic = 2;

  // Defined from "DEFINE": a copy of |details|, no file, no address yet, a fixed-list manager.
  explicit CNBSVault(const SNBGVaultDetails& details);
  // Defined from a vault parameter file; the settings are the record's defaults until
  // LoadConfFile has run.
  CNBSVault(const Stringic& name, const CNBGWinFSFileName& conf_file);
  CNBSVault(const CNBSVault&) = delete;
  CNBSVault& operator=(const CNBSVault&) = delete;
  virtual ~CNBSVault();

  // Reads and checks the vault parameter file (a vault defined from "DEFINE" returns 0 at
  // once). |command_proxy_password| is the proxy password given with the definition command,
  // possibly empty. Returns 0, the positive number of the warning NBSVM001W (the file's Vault
  // differs from the vault's name; the settings keep the file's name), or a negative number
  // with the thread's error set: NBSVM004E and NBSPR001E (naming the file and the line) for a
  // file that cannot be read or does not match the schema, or the message of the failed check.
  int LoadConfFile(const destructablestring& command_proxy_password);

  // The Vault.conf schema, built on first use and kept for the life of the process.
  static const CNBGParmsDescriptor& GetConfDescriptor();
  static std::unique_ptr<CNBGParmsDescriptor> BuildConfDescriptor();

  const Stringic& GetName() const { return m_name; }
  const CNBGWinFSFileName& GetConfFileName() const { return m_confFile; }
  const SNBGVaultDetails& GetDetails() const { return m_details; }
  int32_t GetAddressCount();
  // Appends a new copy (owned by the list) of every address, in order; 0, or the number of
  // NBSVM033E when the vault has none.
  int GetAddresses(std::vector<CNBGIP*>& out_list);
  // True when one of the addresses, as text, equals |text| without regard to case.
  bool HasAddress(const MuscleString& text);
  // The connection manager's address that new connections use, and its initialisation.
  int GetConnectAddress(CNBGIP& out_address);
  int InitConnectionMgr();
  ICNBSVaultConnectionMgr* GetConnectionMgr() { return m_connectionMgr.get(); }
  // Stores |state| as the connection manager's state byte.
  void SetConnectionMgrState(uint8_t state);

  // DistributedVaults YES or STATIC.
  bool IsDistributedVaults() const { return m_distributedMode != kDistributedNo; }
  int32_t GetDistributedMode() const { return m_distributedMode; }
  int32_t GetFailbackInterval() const { return m_failbackInterval; }
  bool HasTlsPort() const { return m_details.TLSPort != 0; }

  // Swaps in the new communication-error state; when it changed, the agent's vault-state
  // callback (if any) is told after the lock is released.
  void SetCommErrorState(uint8_t state);
  bool IsCommError();

  // The suffix cache: the vault takes |entries|; GetVirusSafeSuffixes gives them (still owned
  // by the vault, valid as long as the vault: a list that is replaced is kept, since a content
  // check may still read it) while they are younger than the agent's suffix cache time, else
  // null, -1 and false. REQUIRES: the registry's lock (held for writing by the setter).
  void SetVirusSafeSuffixes(std::unique_ptr<SNBSVirusSafeSuffix[]> entries, int32_t count);
  bool GetVirusSafeSuffixes(const SNBSVirusSafeSuffix*& out_entries, int32_t& out_count);

  // The vault lock held for writing, for the connection manager while it reads or changes the
  // addresses. Not re-entrant.
  void Lock() { m_lock->WriteLock(); }
  void Unlock() { m_lock->Unlock(); }
  // BasicLockable, for std::lock_guard.
  void lock() { Lock(); }
  void unlock() { Unlock(); }
  // The address list. REQUIRES: Lock() held.
  std::vector<CNBGIP>& AddressList() { return m_addresses; }

 private:
  // Steps of LoadConfFile after the file was read and validated.
  int ReadConf(CNBGParmsStream& reader, const destructablestring& command_proxy_password);
  int ReadProxyCredentialFile();
  // The manager of a DistributedVaults mode.
  std::unique_ptr<ICNBSVaultConnectionMgr> MakeConnectionMgr(int32_t mode);

  std::unique_ptr<CNBGRWLock> m_lock;
  Stringic m_name;
  // Defined from SNBGVaultDetails ("DEFINE") rather than from a file.
  bool m_definedFromDetails;
  CNBGWinFSFileName m_confFile;
  SNBGVaultDetails m_details;
  std::unique_ptr<SNBSVirusSafeSuffix[]> m_suffixes;
  std::vector<std::unique_ptr<SNBSVirusSafeSuffix[]>> m_replacedSuffixes;
  int32_t m_suffixCount = -1;
  CNBGTimeStamp m_suffixTime;
  std::vector<CNBGIP> m_addresses;
  int32_t m_distributedMode = kDistributedNo;
  int32_t m_failbackInterval = 0;
  std::unique_ptr<ICNBSVaultConnectionMgr> m_connectionMgr;
  uint8_t m_commErrorState = 0;
};

#endif  // NIMBRASERVER_AGENT_CNBSVAULT_H_
