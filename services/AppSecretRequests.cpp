// The stubs of the application-secret services (services/AppSecretServices.def).
#include "services/VaultServiceStubs.h"

#define NB_SERVICE_AREA "services/AppSecretServices.def"
#include "services/VaultServiceStubDefine.inc"
