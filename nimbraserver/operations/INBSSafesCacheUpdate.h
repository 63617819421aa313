// INBSSafesCacheUpdate: what the safe operations tell the safes metadata caches after a
// successful run (the transactions manager's cache operations). Each call returns 0, or -1 when
// the cache it needs does not exist; the operations ignore the result. A manager without caches
// gives no such object (INBSOperationHost::GetSafesCacheUpdate returns null) and the operations
// then update nothing.
#ifndef NIMBRASERVER_OPERATIONS_INBSSAFESCACHEUPDATE_H_
#define NIMBRASERVER_OPERATIONS_INBSSAFESCACHEUPDATE_H_

#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/strings/Stringic.h"

struct SNBGSafe;
struct SNBGSafeDetails;
struct SNBGSafeFileCategoriesList;
struct SNBGSafeOwner;
struct SNBGSafeOwnersList;
struct SNBGSafesList;

class INBSSafesCacheUpdate {
 public:
  virtual ~INBSSafesCacheUpdate() = default;
  virtual int MDCSetSafe(SNBGSafe& safe) = 0;
  virtual int MDCSetSafesList(SNBGSafesList& list) = 0;
  // True when a safes list read now would go into a cache (MDCSetSafesList after the run): the
  // listed safes are then held in the list for it, not streamed to a consumer.
  virtual bool MDCTakesSafesList() { return false; }
  // The same for the owners list of a safe (MDCSetSafeOwnersList).
  virtual bool MDCTakesSafeOwnersList() { return false; }
  // Keyed by the details' own SafeName; |safe_name| is not used.
  virtual int MDCSetSafeDetails(const Stringic& safe_name, SNBGSafeDetails& details) = 0;
  virtual int MDCSetSafeOwnersList(const Stringic& safe_name, SNBGSafeOwnersList& owners) = 0;
  virtual int MDCAddSafeOwner(const Stringic& safe_name, SNBGSafeOwner& owner) = 0;
  virtual int MDCUpdateSafeOwner(const Stringic& safe_name, SNBGSafeOwner& owner) = 0;
  // The session's own user as |owner_name| (any letter case) also drops the safe from the
  // user's personal safes list.
  virtual int MDCDeleteSafeOwner(const Stringic& safe_name, CNBGI18NString& owner_name) = 0;
  virtual int MDCRemoveSafe(const Stringic& safe_name) = 0;
  virtual int MDCInvalidateSafesList() = 0;
  // SafeFileCategoriesList: the safe's categories under |safe_name|.
  virtual int MDCSetSafeFileCategoriesList(const Stringic& /*safe_name*/,
                                           SNBGSafeFileCategoriesList& /*list*/) {
    return -1;
  }
};

#endif  // NIMBRASERVER_OPERATIONS_INBSSAFESCACHEUPDATE_H_
