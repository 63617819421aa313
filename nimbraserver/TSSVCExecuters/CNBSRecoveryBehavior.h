// The recovery behaviours and their context live with the behaviours themselves.
#ifndef NIMBRASERVER_TSSVCEXECUTERS_CNBSRECOVERYBEHAVIOR_H_
#define NIMBRASERVER_TSSVCEXECUTERS_CNBSRECOVERYBEHAVIOR_H_

#include "nimbraserver/RecoveryBehaviors/CNBSRecoveryBehavior.h"

#endif  // NIMBRASERVER_TSSVCEXECUTERS_CNBSRECOVERYBEHAVIOR_H_
