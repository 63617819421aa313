#include "nimbraserver/caches/CNBSMDCSafes.h"

#include <cstdarg>
#include <mutex>
#include <shared_mutex>

#include "nimbrageneric/core/CNBGLogsMgr.h"

namespace {

constexpr const char* kSourceName = "CNBSMetaDataCacheSafes";
constexpr int64_t kMicrosecondsPerSecond = 1000000;

int64_t PeriodOf(uint32_t seconds) { return static_cast<int64_t>(seconds) * kMicrosecondsPerSecond; }

void TraceFor(const NBSCacheLogNames& names, const char* class_name, const char* format,
              const char* safe_name) {
  CNBGLogsMgr* logs = CNBGLogsMgr::GetInstance();
  logs->SetLineInfo("Nimb", class_name, kSourceName, 0, names.user, names.vault);
  logs->Log(8, format, safe_name);
}

// A list's elements replaced by deep copies of |source|'s, in order.
template <typename Element>
void CopyElements(const std::vector<Element*>& source, std::vector<Element*>& target) {
  for (Element* element : target) {
    delete element;
  }
  target.clear();
  target.reserve(source.size());
  for (const Element* element : source) {
    auto copy = std::make_unique<Element>();
    *copy = *element;
    target.push_back(copy.release());
  }
}

bool OwnerNamed(SNBGSafeOwner& owner, const CNBGI18NString& name) {
  CNBGI18NString own(owner.GetUserNameI18N());
  return own.Compare(name, true) == 0;
}

}  // namespace

// ---- CNBSMDCSafesUserPersonal ----

CNBSMDCSafesUserPersonal::CNBSMDCSafesUserPersonal(uint32_t period_seconds,
                                                   NBSCacheLogNames names)
    : m_periodUs(PeriodOf(period_seconds)), m_names(std::move(names)) {}

CNBSMDCSafesUserPersonal::~CNBSMDCSafesUserPersonal() { Clear(); }

void CNBSMDCSafesUserPersonal::Trace(const char* format, const char* safe_name) const {
  TraceFor(m_names, "class CNBSMDCSafesUserPersonal", format, safe_name);
}

void CNBSMDCSafesUserPersonal::SetExpirationPeriod(uint32_t seconds) {
  std::unique_lock<CNBGRWLock> hold(m_lock);
  m_periodUs = PeriodOf(seconds);
}

void CNBSMDCSafesUserPersonal::Clear() {
  std::unique_lock<CNBGRWLock> hold(m_lock);
  m_entries.clear();
  m_listTime = 0;
}

void CNBSMDCSafesUserPersonal::SetSafesList(const SNBGSafesList& list) {
  std::unique_lock<CNBGRWLock> hold(m_lock);
  m_entries.clear();
  const int64_t now = NBSCacheNowMicroseconds();
  m_listTime = now;
  for (const SNBGSafe* safe : list.Safes) {
    if (m_entries.count(safe->SafeName) != 0) {
      continue;  // the first record of a name stays
    }
    auto entry = std::make_unique<Entry>();
    entry->time = now;
    entry->safe = *safe;
    m_entries.emplace(safe->SafeName, std::move(entry));
  }
}

int CNBSMDCSafesUserPersonal::SetSafe(const SNBGSafe& safe) {
  std::unique_lock<CNBGRWLock> hold(m_lock);
  auto entry = std::make_unique<Entry>();
  entry->time = NBSCacheNowMicroseconds();
  entry->safe = safe;
  m_entries[safe.SafeName] = std::move(entry);
  return 0;
}

const CNBSMDCSafesUserPersonal::Entry* CNBSMDCSafesUserPersonal::FreshEntry(
    const Stringic& safe_name, int64_t now) const {
  auto found = m_entries.find(safe_name);
  if (found == m_entries.end() || found->second->time + m_periodUs < now) {
    return nullptr;
  }
  return found->second.get();
}

int CNBSMDCSafesUserPersonal::GetSafe(const Stringic& safe_name, SNBGSafe& out_safe) {
  std::shared_lock<CNBGRWLock> hold(m_lock);
  const Entry* entry = FreshEntry(safe_name, NBSCacheNowMicroseconds());
  if (entry == nullptr) {
    return -1;
  }
  out_safe = entry->safe;
  Trace("Safe [%s] SNBGSafe data prepared from Safes-Meta-Data-Cache.", safe_name.Cstr());
  return 0;
}

int CNBSMDCSafesUserPersonal::GetSafesList(SNBGSafesList& out_list) {
  std::shared_lock<CNBGRWLock> hold(m_lock);
  const int64_t now = NBSCacheNowMicroseconds();
  bool ok = true;
  for (const auto& [name, entry] : m_entries) {
    if (entry->time + m_periodUs < now) {
      ok = false;
      break;
    }
    auto copy = std::make_unique<SNBGSafe>();
    *copy = entry->safe;
    out_list.Safes.push_back(copy.release());
  }
  if (!ok) {
    for (SNBGSafe* safe : out_list.Safes) {
      delete safe;
    }
    out_list.Safes.clear();
    return -1;
  }
  Trace("Safes list prepared from Safes-Meta-Data-Cache.", "");
  return 0;
}

int CNBSMDCSafesUserPersonal::RemoveSafe(const Stringic& safe_name) {
  std::unique_lock<CNBGRWLock> hold(m_lock);
  if (m_entries.erase(safe_name) != 0) {
    Trace("Safe [%s] was deleted out of the Safes-Meta-Data-Cache.", safe_name.Cstr());
  }
  return 0;
}

bool CNBSMDCSafesUserPersonal::IsSafeValid(const Stringic& safe_name) {
  std::shared_lock<CNBGRWLock> hold(m_lock);
  return FreshEntry(safe_name, NBSCacheNowMicroseconds()) != nullptr;
}

bool CNBSMDCSafesUserPersonal::IsSafeOpened(const Stringic& safe_name) {
  std::shared_lock<CNBGRWLock> hold(m_lock);
  const Entry* entry = FreshEntry(safe_name, NBSCacheNowMicroseconds());
  return entry != nullptr && entry->safe.Opened != 0;
}

bool CNBSMDCSafesUserPersonal::IsSafesListValid() {
  std::shared_lock<CNBGRWLock> hold(m_lock);
  return m_listTime != 0 && m_listTime + m_periodUs >= NBSCacheNowMicroseconds();
}

int CNBSMDCSafesUserPersonal::InvalidateSafesList() {
  std::unique_lock<CNBGRWLock> hold(m_lock);
  m_listTime = 0;
  return 0;
}

void CNBSMDCSafesUserPersonal::ResetOpenedFlags() {
  std::unique_lock<CNBGRWLock> hold(m_lock);
  for (auto& [name, entry] : m_entries) {
    entry->safe.Opened = 0;
  }
}

// ---- CNBSMDCSafes ----

CNBSMDCSafes::CNBSMDCSafes(uint32_t period_seconds, NBSCacheLogNames names)
    : m_periodUs(PeriodOf(period_seconds)), m_names(std::move(names)) {
  Trace("Started Safes-Meta-Data-Cache.", "");
}

CNBSMDCSafes::~CNBSMDCSafes() {
  m_entries.clear();
  Trace("Ended Safes-Meta-Data-Cache.", "");
}

void CNBSMDCSafes::Trace(const char* format, const char* safe_name) const {
  TraceFor(m_names, "class CNBSMDCSafes", format, safe_name);
}

void CNBSMDCSafes::SetExpirationPeriod(uint32_t seconds) {
  std::unique_lock<CNBGRWLock> hold(m_lock);
  m_periodUs = PeriodOf(seconds);
}

void CNBSMDCSafes::Clear() {
  std::unique_lock<CNBGRWLock> hold(m_lock);
  m_entries.clear();
}

CNBSMDCSafes::Entry* CNBSMDCSafes::Find(INBSMDCSafesUserPersonal* personal,
                                        const Stringic& safe_name) {
  if (personal != nullptr && !personal->IsSafeValid(safe_name)) {
    return nullptr;
  }
  auto found = m_entries.find(safe_name);
  return found != m_entries.end() ? found->second.get() : nullptr;
}

CNBSMDCSafes::Entry& CNBSMDCSafes::FindOrAdd(const Stringic& safe_name) {
  auto found = m_entries.find(safe_name);
  if (found != m_entries.end()) {
    return *found->second;
  }
  return *m_entries.emplace(safe_name, std::make_unique<Entry>()).first->second;
}

bool CNBSMDCSafes::Fresh(int64_t time) const {
  return time + m_periodUs >= NBSCacheNowMicroseconds();
}

int CNBSMDCSafes::SetSafeDetails(const SNBGSafeDetails& details) {
  std::unique_lock<CNBGRWLock> hold(m_lock);
  Entry& entry = FindOrAdd(details.SafeName);
  entry.details = details;
  entry.details_time = NBSCacheNowMicroseconds();
  entry.has_details = true;
  return 0;
}

int CNBSMDCSafes::SetSafeFileCategoriesList(const Stringic& safe_name,
                                            const SNBGSafeFileCategoriesList& list) {
  std::unique_lock<CNBGRWLock> hold(m_lock);
  Entry& entry = FindOrAdd(safe_name);
  CopyElements(list.Categorys, entry.categories.Categorys);
  entry.categories_time = NBSCacheNowMicroseconds();
  entry.has_categories = true;
  return 0;
}

int CNBSMDCSafes::SetSafeOwnersList(const Stringic& safe_name, const SNBGSafeOwnersList& owners) {
  std::unique_lock<CNBGRWLock> hold(m_lock);
  Entry& entry = FindOrAdd(safe_name);
  CopyElements(owners.Owners, entry.owners.Owners);
  entry.owners_time = NBSCacheNowMicroseconds();
  entry.has_owners = true;
  return 0;
}

int CNBSMDCSafes::GetSafeDetails(INBSMDCSafesUserPersonal* personal, const Stringic& safe_name,
                                 SNBGSafeDetails& out) {
  std::shared_lock<CNBGRWLock> hold(m_lock);
  Entry* entry = Find(personal, safe_name);
  if (entry == nullptr || !Fresh(entry->details_time) || !entry->has_details) {
    return -1;
  }
  out = entry->details;
  Trace("Safe [%s] SNBGSafeDetails data prepared from Safes-Meta-Data-Cache.", safe_name.Cstr());
  return 0;
}

int CNBSMDCSafes::GetSafeFileCategoriesList(INBSMDCSafesUserPersonal* personal,
                                            const Stringic& safe_name,
                                            SNBGSafeFileCategoriesList& out) {
  std::shared_lock<CNBGRWLock> hold(m_lock);
  // The categories of "System" serve every user once they are cached.
  const bool system = safe_name.EqualsNoCase(MuscleString("System"));
  Entry* entry = Find(system ? nullptr : personal, safe_name);
  if (entry == nullptr || !Fresh(entry->categories_time) || !entry->has_categories) {
    return -1;
  }
  CopyElements(entry->categories.Categorys, out.Categorys);
  Trace("Safe [%s] Categories prepared from Safes-Meta-Data-Cache.", safe_name.Cstr());
  return 0;
}

int CNBSMDCSafes::GetSafeOwnersList(INBSMDCSafesUserPersonal* personal, const Stringic& safe_name,
                                    SNBGSafeOwnersList& out) {
  std::shared_lock<CNBGRWLock> hold(m_lock);
  Entry* entry = Find(personal, safe_name);
  if (entry == nullptr || !Fresh(entry->owners_time) || !entry->has_owners) {
    return -1;
  }
  CopyElements(entry->owners.Owners, out.Owners);
  Trace("Safe [%s] OwnersList prepared from Safes-Meta-Data-Cache.", safe_name.Cstr());
  return 0;
}

int CNBSMDCSafes::AddSafeFileCategory(const Stringic& safe_name,
                                      const SNBGSafeFileCategory& category) {
  std::unique_lock<CNBGRWLock> hold(m_lock);
  Entry* entry = Find(nullptr, safe_name);
  if (entry == nullptr) {
    return -1;
  }
  if (entry->has_categories) {
    auto copy = std::make_unique<SNBGSafeFileCategory>();
    *copy = category;
    entry->categories.Categorys.push_back(copy.release());
  }
  return 0;
}

int CNBSMDCSafes::UpdateSafeFileCategory(const Stringic& safe_name,
                                         const SNBGSafeFileCategory& category) {
  std::unique_lock<CNBGRWLock> hold(m_lock);
  Entry* entry = Find(nullptr, safe_name);
  if (entry == nullptr) {
    return -1;
  }
  for (SNBGSafeFileCategory* cached : entry->categories.Categorys) {
    if (cached->Id == category.Id) {
      *cached = category;
      break;
    }
  }
  return 0;
}

int CNBSMDCSafes::DeleteSafeFileCategory(const Stringic& safe_name, int category_id) {
  std::unique_lock<CNBGRWLock> hold(m_lock);
  Entry* entry = Find(nullptr, safe_name);
  if (entry == nullptr) {
    return -1;
  }
  std::vector<SNBGSafeFileCategory*>& list = entry->categories.Categorys;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if ((*it)->Id == static_cast<uint32_t>(category_id)) {
      delete *it;
      list.erase(it);
      break;
    }
  }
  return 0;
}

int CNBSMDCSafes::AddSafeOwner(const Stringic& safe_name, const SNBGSafeOwner& owner) {
  std::unique_lock<CNBGRWLock> hold(m_lock);
  Entry* entry = Find(nullptr, safe_name);
  if (entry == nullptr) {
    return -1;
  }
  if (entry->has_owners) {
    auto copy = std::make_unique<SNBGSafeOwner>();
    *copy = owner;
    entry->owners.Owners.push_back(copy.release());
  }
  return 0;
}

int CNBSMDCSafes::UpdateSafeOwner(const Stringic& safe_name, const SNBGSafeOwner& owner) {
  std::unique_lock<CNBGRWLock> hold(m_lock);
  Entry* entry = Find(nullptr, safe_name);
  if (entry == nullptr) {
    return -1;
  }
  SNBGSafeOwner given;
  given = owner;
  const CNBGI18NString name(given.GetUserNameI18N());
  for (SNBGSafeOwner* cached : entry->owners.Owners) {
    if (OwnerNamed(*cached, name)) {
      *cached = owner;
      break;
    }
  }
  return 0;
}

int CNBSMDCSafes::DeleteSafeOwner(const Stringic& safe_name, const CNBGI18NString& owner_name) {
  std::unique_lock<CNBGRWLock> hold(m_lock);
  Entry* entry = Find(nullptr, safe_name);
  if (entry == nullptr) {
    return -1;
  }
  std::vector<SNBGSafeOwner*>& owners = entry->owners.Owners;
  for (auto it = owners.begin(); it != owners.end(); ++it) {
    if (OwnerNamed(**it, owner_name)) {
      delete *it;
      owners.erase(it);
      break;
    }
  }
  return 0;
}

int CNBSMDCSafes::RemoveSafe(const Stringic& safe_name) {
  std::unique_lock<CNBGRWLock> hold(m_lock);
  m_entries.erase(safe_name);
  return 0;
}
