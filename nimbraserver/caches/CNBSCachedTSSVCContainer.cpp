#include "nimbraserver/caches/CNBSCachedTSSVCContainer.h"

#include <algorithm>

#include "nimbraserver/caches/CNBSMetaDataCache.h"
#include "records/SNBGBase.h"

namespace {

int64_t NowSeconds() { return NBSCacheNow().GetSeconds64(); }

}  // namespace

void CNBSCachedTSSVCContainer::Add(CNBSCachedTSSVC* entry, const MuscleString& key,
                                   uint32_t age_seconds, SNBGBase& request) {
  std::unique_ptr<CNBSCachedTSSVC> owned(entry);
  const int64_t now = NowSeconds();
  const int64_t age = age_seconds;
  bool matched = false;
  for (auto group_it = m_groups.begin(); group_it != m_groups.end();) {
    CNBSCachedTSSVCTransaction& group = **group_it;
    std::vector<std::unique_ptr<CNBSCachedTSSVC>>& entries = group.m_entries;
    if (group.m_name.Equals(key)) {
      group.m_lastUse = now;
      matched = true;
      for (auto it = entries.begin(); it != entries.end();) {
        if ((*it)->GetCreated() + age < now || (*it)->GetRequest().IsEqual(request)) {
          it = entries.erase(it);
        } else {
          ++it;
        }
      }
      const size_t limit = static_cast<size_t>(std::max(request.GetStructVersion(), 0));
      if (limit < entries.size() + 1) {
        const size_t drop = entries.size() + 1 - limit;
        entries.erase(entries.begin(),
                      entries.begin() + static_cast<std::ptrdiff_t>(std::min(drop, entries.size())));
      }
      entries.push_back(std::move(owned));
      ++group_it;
      continue;
    }
    if (group.m_lastUse + 2 * age < now) {
      group.m_lastUse = now;
      for (auto it = entries.begin(); it != entries.end();) {
        it = (*it)->GetCreated() + age < now ? entries.erase(it) : it + 1;
      }
      if (entries.empty()) {
        group_it = m_groups.erase(group_it);
        continue;
      }
    }
    ++group_it;
  }
  if (!matched) {
    auto group = std::make_unique<CNBSCachedTSSVCTransaction>(key, now);
    group->m_entries.push_back(std::move(owned));
    m_groups.push_back(std::move(group));
  }
}

bool CNBSCachedTSSVCContainer::Find(const MuscleString& key, SNBGBase& request,
                                    uint32_t age_seconds, CNBSCachedTSSVC*& out_entry) {
  out_entry = nullptr;
  const int64_t now = NowSeconds();
  for (const auto& group : m_groups) {
    if (!group->m_name.Equals(key)) {
      continue;
    }
    for (const auto& entry : group->m_entries) {
      if (entry->GetRequest().IsEqual(request) &&
          now < entry->GetCreated() + static_cast<int64_t>(age_seconds)) {
        out_entry = entry.get();
        return true;
      }
    }
  }
  return false;
}

size_t CNBSCachedTSSVCContainer::EntryCount(const MuscleString& key) const {
  for (const auto& group : m_groups) {
    if (group->m_name.Equals(key)) {
      return group->m_entries.size();
    }
  }
  return 0;
}
