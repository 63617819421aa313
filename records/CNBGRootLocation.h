// CNBGRootLocation: a location path of the vault that starts out as the root location "\",
// for the narrow half of a location pair whose default is the root (a record's Reset brings a
// member back to a default-constructed value, so the default lives in the type).
//
//   NB_TWIN(CNBGRootLocation, Location, CNBGI18NString, i18nLocation, ...)
#ifndef RECORDS_CNBGROOTLOCATION_H_
#define RECORDS_CNBGROOTLOCATION_H_

#include "nimbrageneric/strings/CNBGVaultFileName.h"

class CNBGRootLocation : public CNBGVaultFileName {
 public:
  CNBGRootLocation() : CNBGVaultFileName("\\") {}
  CNBGRootLocation(const CNBGRootLocation& other) : CNBGVaultFileName(other) {}
  CNBGRootLocation& operator=(const CNBGRootLocation& other) {
    if (this != &other) {
      AssignRange(other);
    }
    return *this;
  }
  ~CNBGRootLocation() override = default;
};

#endif  // RECORDS_CNBGROOTLOCATION_H_
