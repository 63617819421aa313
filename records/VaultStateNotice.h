// VaultStateNotice: what changed on a vault connection, handed to the agent manager's
// vault-state callback when one is registered: the vault's new communication-error state, or
// the switch of a session to another vault address (and that address). A plain value.
#ifndef RECORDS_VAULTSTATENOTICE_H_
#define RECORDS_VAULTSTATENOTICE_H_

#include "nimbrageneric/util/CNBGIP.h"

struct VaultStateNotice {
  bool CommError = false;
  bool AddressSwitched = false;
  CNBGIP Address;
};

#endif  // RECORDS_VAULTSTATENOTICE_H_
