// The two safes metadata caches of a session:
// - CNBSMDCSafesUserPersonal, the user's own safes list: one SNBGSafe per safe the user sees, as
//   the vault returned it for this user, with a time per entry and one for the whole list;
// - CNBSMDCSafes, per safe the data that does not depend on the user: its details, file
//   categories and owners, each part with its own time. An agent session and its child sessions
//   share the agent's.
// The shared cache never serves a safe to a user whose personal list does not hold it fresh
// (the file categories of the safe "System" excepted). Neither talks to the vault; every
// operation copies. A part or entry is fresh while now is not later than its time plus the
// cache's period. Each cache has its own read-write lock; the shared cache consults the
// personal list while it holds its own lock, never the other way round.
#ifndef NIMBRASERVER_CACHES_CNBSMDCSAFES_H_
#define NIMBRASERVER_CACHES_CNBSMDCSAFES_H_

#include <cstdint>
#include <map>
#include <memory>

#include "nimbrageneric/core/CNBGRWLock.h"
#include "nimbrageneric/strings/Stringic.h"
#include "nimbraserver/agent/INBSSessionCaches.h"
#include "nimbraserver/caches/CNBSMetaDataCache.h"
#include "records/SNBGSafeAreaRecords.h"
#include "records/SNBGSafeResultRecords.h"

class CNBSMDCSafesUserPersonal : public INBSMDCSafesUserPersonal {
 public:
  CNBSMDCSafesUserPersonal(uint32_t period_seconds, NBSCacheLogNames names);
  ~CNBSMDCSafesUserPersonal() override;

  void SetExpirationPeriod(uint32_t seconds) override;
  void Clear() override;
  void SetSafesList(const SNBGSafesList& list) override;
  int SetSafe(const SNBGSafe& safe) override;
  int GetSafe(const Stringic& safe_name, SNBGSafe& out_safe) override;
  int GetSafesList(SNBGSafesList& out_list) override;
  int RemoveSafe(const Stringic& safe_name) override;
  bool IsSafeValid(const Stringic& safe_name) override;
  bool IsSafeOpened(const Stringic& safe_name) override;
  bool IsSafesListValid() override;
  int InvalidateSafesList() override;
  void ResetOpenedFlags() override;

 private:
  struct Entry {
    int64_t time = 0;
    SNBGSafe safe;
  };
  // The caller holds the lock.
  const Entry* FreshEntry(const Stringic& safe_name, int64_t now) const;
  void Trace(const char* format, const char* safe_name) const;

  mutable CNBGRWLock m_lock;
  int64_t m_periodUs;
  std::map<Stringic, std::unique_ptr<Entry>, StringicNoCaseLess> m_entries;
  int64_t m_listTime = 0;
  NBSCacheLogNames m_names;
};

class CNBSMDCSafes : public INBSMDCSafes {
 public:
  CNBSMDCSafes(uint32_t period_seconds, NBSCacheLogNames names);
  ~CNBSMDCSafes() override;

  void SetExpirationPeriod(uint32_t seconds) override;
  void Clear() override;
  int SetSafeDetails(const SNBGSafeDetails& details) override;
  int SetSafeFileCategoriesList(const Stringic& safe_name,
                                const SNBGSafeFileCategoriesList& list) override;
  int SetSafeOwnersList(const Stringic& safe_name, const SNBGSafeOwnersList& owners) override;
  int GetSafeDetails(INBSMDCSafesUserPersonal* personal, const Stringic& safe_name,
                     SNBGSafeDetails& out) override;
  int GetSafeFileCategoriesList(INBSMDCSafesUserPersonal* personal, const Stringic& safe_name,
                                SNBGSafeFileCategoriesList& out) override;
  int GetSafeOwnersList(INBSMDCSafesUserPersonal* personal, const Stringic& safe_name,
                        SNBGSafeOwnersList& out) override;
  int AddSafeFileCategory(const Stringic& safe_name,
                          const SNBGSafeFileCategory& category) override;
  int UpdateSafeFileCategory(const Stringic& safe_name,
                             const SNBGSafeFileCategory& category) override;
  int DeleteSafeFileCategory(const Stringic& safe_name, int category_id) override;
  int AddSafeOwner(const Stringic& safe_name, const SNBGSafeOwner& owner) override;
  int UpdateSafeOwner(const Stringic& safe_name, const SNBGSafeOwner& owner) override;
  int DeleteSafeOwner(const Stringic& safe_name, const CNBGI18NString& owner_name) override;
  int RemoveSafe(const Stringic& safe_name) override;

 private:
  struct Entry {
    int64_t details_time = 0;
    int64_t categories_time = 0;
    int64_t owners_time = 0;
    bool has_details = false;
    bool has_categories = false;
    bool has_owners = false;
    SNBGSafeDetails details;
    SNBGSafeFileCategoriesList categories;
    SNBGSafeOwnersList owners;
  };
  // The caller holds the lock. The safe's entry, or null; with |personal|, only for a safe the
  // personal list holds fresh.
  Entry* Find(INBSMDCSafesUserPersonal* personal, const Stringic& safe_name);
  Entry& FindOrAdd(const Stringic& safe_name);
  bool Fresh(int64_t time) const;
  void Trace(const char* format, const char* safe_name) const;

  mutable CNBGRWLock m_lock;
  std::map<Stringic, std::unique_ptr<Entry>, StringicNoCaseLess> m_entries;
  int64_t m_periodUs;
  NBSCacheLogNames m_names;
};

#endif  // NIMBRASERVER_CACHES_CNBSMDCSAFES_H_
