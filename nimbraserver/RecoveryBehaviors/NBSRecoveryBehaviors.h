// The recovery behaviours, one class per kind of failure they recover from. The executers
// register them in a fixed order per kind (CNBSTSSVCExecuter's constructors):
//
//   active-passive   ZeroSockets, Session, Safe, UserUnlock
//   direct           ZeroSockets, Session, Safe, UserUnlock   (ZeroSockets never applies there)
//   routed           VaultPromoted, Session, Safe, UserUnlock, VaultMovedToSatellite
//                    (none at all when the session's options 0x10000 switch routed recovery off)
//
// The instance options switch single behaviours off for good: without 0x10 no safe is reopened,
// without 0x8 no user unlocked, with 0x100 the pooled sockets are not replaced; without 0x4 the
// relogon that the session and satellite-move behaviours rely on does nothing.
#ifndef NIMBRASERVER_RECOVERYBEHAVIORS_NBSRECOVERYBEHAVIORS_H_
#define NIMBRASERVER_RECOVERYBEHAVIORS_NBSRECOVERYBEHAVIORS_H_

#include <memory>

#include "nimbraserver/RecoveryBehaviors/CNBSRecoveryBehavior.h"

// The SessionInstanceOptions bits the behaviours read.
enum : uint32_t {
  kNBSInstanceRecoveryRelogon = 0x4,
  kNBSInstanceRecoverAgentNeverLoggedOn = 0x40,
  kNBSInstanceNoZeroSocketsRecovery = 0x100,
  kNBSInstanceTimeoutNotRecoverable = 0x200,
};
// The SessionOptions bits the behaviours read.
enum : uint32_t {
  kNBSSessionRefreshVaultAddress = 0x2000,
  kNBSSessionNoRoutedRecovery = 0x10000,
};

#define NBS_RECOVERY_BEHAVIOR(Name, Session)                                   \
  class Name : public CNBSRecoveryBehavior {                                  \
   public:                                                                    \
    using CNBSRecoveryBehavior::CNBSRecoveryBehavior;                         \
    void Recover() override;                                                  \
    bool IsRecoverableError() override;                                       \
    bool IsApplicable() override;                                             \
    bool IsSessionRecovery() override { return Session; }                     \
    const char* ClassName() const override { return "class " #Name; }         \
  };
NBS_RECOVERY_BEHAVIOR(RecoverZeroSocketsBehavior, false)
NBS_RECOVERY_BEHAVIOR(RecoverSessionBehavior, true)
NBS_RECOVERY_BEHAVIOR(RecoverSafeBehavior, false)
NBS_RECOVERY_BEHAVIOR(RecoverUserUnlockBehavior, false)
NBS_RECOVERY_BEHAVIOR(RecoverVaultPromotedBehavior, false)
NBS_RECOVERY_BEHAVIOR(RecoverVaultMovedToSatelliteBehavior, false)
#undef NBS_RECOVERY_BEHAVIOR

enum class NBSRecoveryKind {
  kZeroSockets,
  kSession,
  kSafe,
  kUserUnlock,
  kVaultPromoted,
  kVaultMovedToSatellite,
};

std::unique_ptr<CNBSRecoveryBehavior> NBSCreateRecoveryBehavior(NBSRecoveryKind kind,
                                                                INBSRecoveryHost& manager,
                                                                RecoveryContext& context,
                                                                const Stringic& safe_name);

#endif  // NIMBRASERVER_RECOVERYBEHAVIORS_NBSRECOVERYBEHAVIORS_H_
