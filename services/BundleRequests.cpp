// The stub of the bundle service (services/BundleServices.def).
#include "services/StubValues.h"
#include "services/VaultServiceStubs.h"

#define NB_SERVICE_AREA "services/BundleServices.def"
#include "services/VaultServiceStubDefine.inc"
