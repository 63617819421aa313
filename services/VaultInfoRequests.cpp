// The stubs of the vault information and keep-alive services
// (services/VaultInfoServices.def).
#include "services/VaultServiceStubs.h"

#define NB_SERVICE_AREA "services/VaultInfoServices.def"
#include "services/VaultServiceStubDefine.inc"
