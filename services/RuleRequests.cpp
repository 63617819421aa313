// The stubs of the object-level access rule services (services/RuleServices.def).
#include "services/VaultServiceStubs.h"

#define NB_SERVICE_AREA "services/RuleServices.def"
#include "services/VaultServiceStubDefine.inc"
