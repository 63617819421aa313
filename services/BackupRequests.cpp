// The stubs of the backup services (services/BackupServices.def).
#include "services/StubValues.h"
#include "services/VaultServiceStubs.h"

#define NB_SERVICE_AREA "services/BackupServices.def"
#include "services/VaultServiceStubDefine.inc"
