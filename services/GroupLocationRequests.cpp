// The stubs of the group and location services (services/GroupLocationServices.def); the
// trusted network areas' are in services/NetworkAreaServices.def.
#include "services/VaultServiceStubs.h"

#define NB_SERVICE_AREA "services/GroupLocationServices.def"
#include "services/VaultServiceStubDefine.inc"
