// The stubs of the notification and monitoring services (services/NotificationServices.def).
#include "services/VaultServiceStubs.h"

#define NB_SERVICE_AREA "services/NotificationServices.def"
#include "services/VaultServiceStubDefine.inc"
