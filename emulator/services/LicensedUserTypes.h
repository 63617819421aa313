// LicensedUserTypes: the user types of the emulator's licence, as "GetLicenseInformationServ"
// reports them (emulator/services/LicenseService.cpp): a user's type id is one of them, or 0
// for the default type.
#ifndef EMULATOR_SERVICES_LICENSEDUSERTYPES_H_
#define EMULATOR_SERVICES_LICENSEDUSERTYPES_H_

#include <cstdint>

// Whether |id| may be a user's type: 0 (the default type) or the id of a licensed type.
[[nodiscard]] bool IsLicensedUserType(int64_t id);

#endif  // EMULATOR_SERVICES_LICENSEDUSERTYPES_H_
