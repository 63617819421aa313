// "LoadMetadataToBackupDBServ": the emulator keeps no backup database; it answers a load for a
// named pool of a safes admin, and refuses an empty pool name and any other user
// (emulator/README.md).
#include "emulator/services/CatalogueService.h"

void HandleLoadMetadataToBackupDatabase(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction&, const CatalogueCaller& me) {
    if ((me.authorizations & kAuthSafesAdmin) == 0) {
      throw ServiceRefusal{kEmuNoVaultPermission, "load the backup database"};
    }
    if (RequestText(call, "BackupPoolName").empty()) {
      throw ServiceRefusal{kEmuBadParameter, "BackupPoolName"};
    }
  });
}
