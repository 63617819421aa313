// The stubs of the services on the vault itself: tokens, signing keys, a replica's registration,
// the wait for replication and the tunnel start (services/SelfServices.def).
#include "services/VaultServiceStubs.h"

#define NB_SERVICE_AREA "services/SelfServices.def"
#include "services/VaultServiceStubDefine.inc"
