// INBSRecoveryHost: what the recovery behaviours need of the session transactions manager whose
// operation failed. The manager implements it (through INBSExecuterHost, which builds on it); a
// manager without a feature keeps the default, which says what happens without it: a relogon,
// an unlock or a keep-alive that cannot run fails, so the behaviour that needs it stops the walk
// or lets the next behaviour try.
//
//   class CNBSSessionTransactionsMgr : ..., public INBSExecuterHost {
//     int RecoveryRelogon() override;               // the session's vault session made again
//     std::unique_ptr<INBSRecoveryHost> CreateRecoveryHost(instance) override;
//     ...
//   };
#ifndef NIMBRASERVER_RECOVERYBEHAVIORS_INBSRECOVERYHOST_H_
#define NIMBRASERVER_RECOVERYBEHAVIORS_INBSRECOVERYHOST_H_

#include <memory>

#include "nimbrageneric/strings/Stringic.h"
#include "qelglbl/requests/BUNDLEINFO.h"

class CNBSSessionInstance;
struct SNBGSafeOpenParms;
struct SNBGSafe;

class INBSRecoveryHost {
 public:
  virtual ~INBSRecoveryHost() = default;

  // The instance whose transaction failed.
  virtual CNBSSessionInstance& GetSessionInstance() = 0;
  // The bundle being collected, or null.
  virtual BUNDLEINFO* GetOpenBundle() = 0;
  // The session's vault is defined with DistributedVaults.
  virtual bool IsVaultDistributed() = 0;

  // The instance's vault session made again (or adopted from another instance of the same
  // session); 0 when the instance has a usable vault session again.
  virtual int RecoveryRelogon() { return -1; }
  // A host of the same kind for |instance| (the agent instance), for one recovery step; null
  // when there is none.
  virtual std::unique_ptr<INBSRecoveryHost> CreateRecoveryHost(
      const std::shared_ptr<CNBSSessionInstance>& /*instance*/) {
    return nullptr;
  }
  // One keep-alive request on the instance's connection; 0 when the vault answered.
  virtual int SendIAmAlive() { return -1; }
  // Opening |safe_name| needs a confirmation (never opened in recovery).
  virtual bool DoesSafeOpenNeedConfirm(const Stringic& /*safe_name*/) { return false; }
  // The SafeOpen transaction; with |bypass_cache| the metadata caches are switched off for it.
  virtual int RecoverySafeOpen(const SNBGSafeOpenParms& /*request*/, SNBGSafe& /*out_safe*/,
                               bool /*bypass_cache*/) {
    return -1;
  }
  // The UserUnlock transaction for the session's own user.
  virtual int RecoveryUserUnlock() { return -1; }
  // |number| is a session-key failure of a routed instance of a routed session (NBSTM045E,
  // NBSTM030E, NBSTM031E).
  virtual bool IsRoutedSessionKeyError(int number);
  // The satellite the routed instance works through has been promoted to master.
  virtual bool CheckVaultPromotion() { return false; }
  // A distributed vault, a routed instance, and its routed block no longer logged on.
  virtual bool IsMasterConnectionLost();
  // The session and the agent's session stop routing through the satellite.
  virtual void PromoteSessionsToMaster(bool /*routed*/) {}
};

#endif  // NIMBRASERVER_RECOVERYBEHAVIORS_INBSRECOVERYHOST_H_
