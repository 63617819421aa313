// The vault's addresses: the first logon request walks them while the failure calls for it
// (LogonWithAddressSwitch), the executer brings the instance's blocks to the address the vault
// now uses before each operation (IsAddressSwitchEnabled, ApplyVaultAddress), and the switch
// job brings a session of a distributed vault back to its preferred address
// (FailbackVaultAddress).
#include <cstring>
#include <mutex>

#include "nimbrageneric/core/CNBGCriticalSection.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/agent/CNBSCommServerBlock.h"
#include "nimbraserver/agent/CNBSSession.h"
#include "nimbraserver/agent/CNBSSocketPooling.h"
#include "nimbraserver/agent/CNBSVault.h"
#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "nimbraserver/agent/CNBSVaultMgr.h"
#include "nimbraserver/transactions/CNBSSessionTransactionsMgr.h"
#include "qelglbl/transport/TSSessTcputil.h"
#include "records/SNBGLogonRecords.h"
#include "records/SNBGLogonResultRecords.h"
#include "records/SNBGSessionRecords.h"
#include "records/VaultStateNotice.h"

namespace {

CNBSVaultMgr* Vaults() { return CNBSVaultAgentMgr::GetInstance()->GetVaultMgr(); }

bool SameAddress(const CNBGIP& left, const CNBGIP& right) {
  return left.GetAddress().EqualsNoCase(right.GetAddress());
}

bool IsEmpty(const CNBGIP& address) { return address.GetAddress().Length() == 0; }

int Number(const char* code) { return CNBGMessages::CodeToNumber(code); }

}  // namespace

bool CNBSSessionTransactionsMgr::IsAddressSwitchEnabled() {
  return (m_instance->GetSession()->GetCharacters().SessionOptions & kNBSSwitchAddressAtLogon) !=
             0 &&
         IsVaultDistributed();
}

int CNBSSessionTransactionsMgr::ApplyVaultAddress(const CNBGIP& address) {
  CNBSCommServerBlock& block = m_instance->GetCommServerBlock();
  const Comm_server_block* legacy = block.GetLegacyBlock();
  if (legacy == nullptr) {
    return -1;
  }
  CNBGIP wanted = address;
  if (IsEmpty(wanted)) {
    // Runs before every operation: an unknown vault or an empty address list is the
    // operation's to report, not this step's.
    CNBSVault* vault = Vaults()->FindVault(GetVaultName());
    if (vault == nullptr || vault->GetAddressCount() == 0 ||
        vault->GetConnectionMgr()->GetConnectAddress(wanted) != 0 || IsEmpty(wanted) ||
        wanted.GetAddress().EqualsNoCase(Stringic(legacy->szVaultAddress))) {
      return -1;
    }
  }
  (void)block.SetAddress(wanted);
  if (IsVaultDistributed()) {
    (void)m_instance->GetCommServerBlockOfKind(true).SetAddress(wanted);
  }
  return 0;
}

int CNBSSessionTransactionsMgr::RefreshVaultAddress(const MuscleString& address) {
  return ApplyVaultAddress(address.Length() == 0 ? CNBGIP()
                                                 : CNBGIP(Stringic(address.Cstr()), true));
}

bool CNBSSessionTransactionsMgr::IsConnectFailure(int number) {
  if (number == 0) {
    number = CNBGError::Current().GetLastErrorNumberOf("QEL");
  }
  return number == Number("QELCM012S") || number == Number("QELCM022S");
}

bool CNBSSessionTransactionsMgr::IsBrokenBeforeReply(int number) {
  if (number == 0) {
    return false;
  }
  for (const char* code :
       {"QELCM020S", "QELCM009S", "QELCM087E", "QELTS805E", "QELCM035E", "QELCM028S"}) {
    if (number == Number(code)) {
      return true;
    }
  }
  return false;
}

bool CNBSSessionTransactionsMgr::IsAddressSwitchError(Comm_server_block* block, CNBSVault*) {
  const int number = ConvertClientMessageCode(block->szErrorText, nullptr);
  return IsConnectFailure(number) || IsDistributedVaultSwitchCode(number, GetVaultName()) ||
         IsUI429Code(number);
}

bool CNBSSessionTransactionsMgr::ShouldSwitchAddress(bool switch_option, int address_result,
                                                     Comm_server_block* block, CNBSVault* vault,
                                                     bool failed_here) {
  if (!switch_option || address_result == -1) {
    return false;
  }
  if (failed_here || IsAddressSwitchError(block, vault) || IsFailbackRelogon()) {
    return m_instance->GetCommServerBlock().GetKind() != CNBSCommServerBlock::kRouted;
  }
  return false;
}

int CNBSSessionTransactionsMgr::SwitchVaultAddress(CNBGIP& out_address) {
  const Comm_server_block* legacy = m_instance->GetCommServerBlock().GetLegacyBlock();
  const CNBGIP block_address(Stringic(legacy != nullptr ? legacy->szVaultAddress : ""), true);
  CNBGIP connect;
  int result = 0;
  if (Vaults()->GetConnectAddress(GetVaultName(), connect) == 0 && !IsEmpty(connect) &&
      !SameAddress(connect, block_address)) {
    Log(__LINE__, 8, "Address was already switched from [%s] to [%s].",
        block_address.GetAddress().Cstr(), connect.GetAddress().Cstr());
    out_address = connect;
  } else {
    result = Vaults()->SwitchVaultAddress(GetVaultName(), out_address, IsFailbackRelogon() ? 1 : 0);
  }
  (void)ApplyVaultAddress(out_address);
  return result;
}

int CNBSSessionTransactionsMgr::RestoreVaultAddress() {
  CNBGIP noted;
  (void)Vaults()->GetAlternateAddress(GetVaultName(), noted);
  CNBSCommServerBlock& block = m_instance->GetCommServerBlock();
  (void)block.RefreshAddress();
  (void)block.RestoreTimeout();
  if (IsVaultDistributed()) {
    (void)m_instance->GetCommServerBlockOfKind(true).RefreshAddress();
  }
  return 0;
}

void CNBSSessionTransactionsMgr::NotifyAddressSwitched(bool switched, const CNBGIP& address) {
  NBSVaultStateCallback callback = CNBSVaultAgentMgr::GetInstance()->GetVaultStateCallback();
  if (callback == nullptr) {
    return;
  }
  VaultStateNotice notice;
  notice.CommError = false;
  notice.AddressSwitched = switched;
  notice.Address = address;
  callback(notice);
}

int CNBSSessionTransactionsMgr::SendLogonRequest(CNBSCommServerBlock& block,
                                                 LogonCredentials* credentials, SNBGLogonInfo* info,
                                                 int keep_other, const char* client_id) {
  Comm_server_block* legacy = block.GetLegacyBlock();
  int status = block.GetSocketsFromPool();
  if (status != 0) {
    block.ReturnSocketsToPool();
    return status;
  }
  status = GetMultiplatClient().Logon(legacy, GetVaultName().Cstr(), nullptr, credentials, info,
                                      keep_other, client_id);
  if (status != 0) {
    // A connection that failed, or that leads to an address being left, is not pooled.
    block.CloseSockets();
  }
  block.ReturnSocketsToPool();
  return status;
}

int CNBSSessionTransactionsMgr::LogonWithAddressSwitch(CNBSCommServerBlock& block,
                                                       LogonCredentials* credentials,
                                                       SNBGLogonInfo* info, int keep_other,
                                                       const char* client_id) {
  Comm_server_block* legacy = block.GetLegacyBlock();
  const bool switch_option =
      (m_instance->GetSession()->GetCharacters().SessionOptions & kNBSSwitchAddressAtLogon) != 0;
  CNBGIP last_address;
  CNBGIP new_address;
  bool switched = false;
  bool switch_error = false;
  bool first_pass = true;
  if (IsAddressSwitchEnabled()) {
    (void)ApplyVaultAddress(CNBGIP());
  }
  CNBSVault* vault = Vaults()->FindVault(GetVaultName());
  int address_result =
      vault != nullptr ? vault->GetConnectionMgr()->GetCurrentAddress(last_address) : -1;
  // A request that may change the password on the vault is not sent again to another address
  // after a failure that may have come once the vault had it: the vault may have taken it. The
  // change-after-logon flag (bOptions) changes nothing at the vault: the change is a request of
  // its own after the logon, sent to the address that took the logon.
  const bool changes_password = credentials != nullptr && credentials->pNewPassword != nullptr;
  // An attempt that broke after its request went out may have left a session of the user at
  // the vault (the same vault may answer at the next address).
  bool orphan_possible = false;
  int rc = -1;
  {
    std::unique_lock<CNBGCriticalSection> failback(GetFailbackLock(), std::defer_lock);
    if (vault != nullptr && vault->IsDistributedVaults()) {
      failback.lock();
    }
    if (vault == nullptr || vault->InitConnectionMgr() != 0) {
      Log(__LINE__, 1, "Failed to initialize connection manager.");
      rc = -1;
    } else {
      while (first_pass || (switch_option && address_result == 0)) {
        // The first pass switches too when the block's last failure (or the failback) asks
        // for it.
        if (ShouldSwitchAddress(switch_option, address_result, legacy, vault, switch_error)) {
          if (!switched) {
            (void)block.UseSwitchAddressTimeout();
          }
          address_result = SwitchVaultAddress(new_address);
          switched = true;
          if (IsFailbackRelogon() && address_result == 1) {
            Log(__LINE__, 8,
                "failback thread returned to last logged on address, will not attempt to logon "
                "(error string is from last attempt)");
            rc = -1;
            break;
          }
        }
        first_pass = false;
        legacy->bIsSatellite = 0;
        Log(__LINE__, 8,
            "calling UXRSLogon in Password logon (control socket [%d], data socket [%d], IP "
            "[%s%s] )",
            static_cast<int>(legacy->hControlSocket), static_cast<int>(legacy->hDataSocket),
            legacy->szVaultAddress, m_instance->IsRouted() ? ",Routed" : "");
        rc = SendLogonRequest(block, credentials, info, keep_other, client_id);
        if (rc != 0 && orphan_possible && keep_other != 0 &&
            ConvertClientMessageCode(legacy->szErrorText, nullptr) == Number("QELTS515E")) {
          // The session that holds the user is likely this logon's own, made before the
          // earlier address broke: the logon takes it over, as one that does not fail when the
          // user is connected.
          Log(__LINE__, 8,
              "The user is logged on at [%s] after this logon broke at an earlier address; the "
              "logon takes that session over.",
              legacy->szVaultAddress);
          rc = SendLogonRequest(block, credentials, info, 0, client_id);
        }
        CheckRoutingFailure(legacy, rc);
        RejectSatelliteLogon(legacy, rc, client_id);
        UpdateVaultCommErrorState(rc, ConvertClientMessageCode(legacy->szErrorText, nullptr),
                                  GetVaultName());
        if (rc == 0) {
          Vaults()->SetLastVaultAddress(GetVaultName());
          break;
        }
        // A connection that breaks before the logon's reply leaves the logon undone as far
        // as the client knows: the next address is tried, as for a refused one. (A failure of
        // the previous statement does not move the walk's first attempt: see
        // ShouldSwitchAddress.)
        const int failure = ConvertClientMessageCode(legacy->szErrorText, nullptr);
        const bool broken = IsBrokenBeforeReply(failure);
        // A time-out after the vault called for the logon's data connection (the attempt
        // starts with no client index) may also have left the session made: a time-out while
        // connecting left nothing, and another program's session is not taken over for it.
        const bool timed_out_in_exchange =
            failure == Number("QELCM012S") && legacy->iClientIndex >= 0;
        orphan_possible = orphan_possible || broken || timed_out_in_exchange;
        switch_error = IsAddressSwitchError(legacy, vault) || broken;
        if (switch_error && changes_password && (broken || failure == Number("QELCM012S"))) {
          Log(__LINE__, 3,
              "The logon that changes the password timed out or lost its connection at [%s]; it "
              "is not sent to another address, since the vault may have changed the password.",
              legacy->szVaultAddress);
          switch_error = false;
        }
        if (!switch_error) {
          break;
        }
      }
    }
  }
  if (rc != 0) {
    if (!switched) {
      return rc;
    }
    if (switch_error) {
      (void)RestoreVaultAddress();
    } else {
      (void)block.RestoreTimeout();
    }
    return rc;
  }
  if (!switched) {
    return 0;
  }
  (void)block.RestoreTimeout();
  NotifyAddressSwitched(true, new_address);
  Log(__LINE__, 2, "Session has switched Vault address from [%s] into [%s].",
      last_address.GetAddress().Cstr(), new_address.GetAddress().Cstr());
  if (vault != nullptr) {
    vault->SetConnectionMgrState(1);
  }
  return 0;
}

bool CNBSSessionTransactionsMgr::FailbackVaultAddress() {
  CNBSVault* vault = Vaults()->FindVault(GetVaultName());
  if (vault == nullptr || !vault->IsDistributedVaults()) {
    return false;
  }
  bool fail_back = false;
  {
    std::lock_guard<CNBGCriticalSection> hold(GetFailbackLock());
    if (vault->InitConnectionMgr() != 0) {
      Log(__LINE__, 1, "Failed to initialize Connection Manager");
    } else {
      CNBGIP connect;
      std::vector<CNBGIP*> addresses;
      if (vault->GetConnectionMgr()->GetConnectAddress(connect) == 0 &&
          vault->GetAddresses(addresses) == 0 && !addresses.empty() &&
          !SameAddress(*addresses.front(), connect)) {
        Log(__LINE__, 10, "Session will failback Vault address from [%s] into [%s].",
            connect.GetAddress().Cstr(), addresses.front()->GetAddress().Cstr());
        fail_back = true;
      }
      for (CNBGIP* address : addresses) {
        delete address;
      }
    }
  }
  CNBGError::Current().Clear();
  if (!fail_back) {
    return false;
  }
  CNBSSession& session = *m_instance->GetSession();
  // A session busy with a statement, a bundle or an open file on another instance is left for
  // the next cycle: its vault session stays as it is.
  if (session.HasBusyInstance(m_instance.get())) {
    Log(__LINE__, 8, "Session is in the middle of a transaction, failback is left for later.");
    return false;
  }
  SetFailbackRelogon(true);
  SNBGLogonFromCredFileParms parms;
  parms.ClientID = session.GetLogonClientId();
  parms.bDisconnect = true;
  parms.bAutoChangePassword = false;
  SNBGLogonInfo info;
  bool result = false;
  try {
    result = LogonFromCredFile(parms, info) == 0;
  } catch (...) {
    SetFailbackRelogon(false);
    throw;
  }
  if (result) {
    if (CNBSSocketPooling* pool = Vaults()->FindSocketPool(GetVaultName())) {
      pool->CloseAllUnusedSockets();
    }
  }
  SetFailbackRelogon(false);
  return result;
}

int CNBSSessionTransactionsMgr::FailbackSessionStep(CNBSSessionInstance& instance) {
  // The instance is the job's temporary one: the manager borrows it without owning it.
  std::shared_ptr<CNBSSessionInstance> borrowed(&instance, [](CNBSSessionInstance*) {});
  CNBSSessionTransactionsMgr manager(borrowed);
  return manager.FailbackVaultAddress() ? 1 : 0;
}
