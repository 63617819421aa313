// CNBSCachedTSSVCContainer: a session's results of recent list and detail transactions, grouped
// by key text (the transaction's name). An entry answers a later request of the same key with an
// equal request record (SNBGBase::IsEqual) while now is before its creation plus the age the
// caller gives (the session's TSSVCCacheTime). Each group keeps at most as many entries as the
// request record's GetStructVersion says (1 for every request record: the newest only). A group
// that no add matched for twice the age is swept by the next add of another key, and dropped when
// that leaves it empty.
//
// No lock of its own: the session takes its lock exclusively around Add and shared around Find
// and around copying a found result (CNBSSession::AddCachedResult, FindCachedResult).
// Times are whole seconds on the session layer's clock (CNBSSession::Now).
#ifndef NIMBRASERVER_CACHES_CNBSCACHEDTSSVCCONTAINER_H_
#define NIMBRASERVER_CACHES_CNBSCACHEDTSSVCCONTAINER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "nimbrageneric/strings/MuscleString.h"
#include "nimbraserver/agent/INBSSessionCaches.h"

// One key's entries, oldest first.
class CNBSCachedTSSVCTransaction {
 public:
  CNBSCachedTSSVCTransaction(const MuscleString& name, int64_t last_use)
      : m_name(name), m_lastUse(last_use) {}
  virtual ~CNBSCachedTSSVCTransaction() = default;

  MuscleString m_name;
  std::vector<std::unique_ptr<CNBSCachedTSSVC>> m_entries;
  int64_t m_lastUse;
};

class CNBSCachedTSSVCContainer : public INBSCachedTSSVCContainer {
 public:
  CNBSCachedTSSVCContainer() = default;
  ~CNBSCachedTSSVCContainer() override = default;

  void Add(CNBSCachedTSSVC* entry, const MuscleString& key, uint32_t age_seconds,
           SNBGBase& request) override;
  bool Find(const MuscleString& key, SNBGBase& request, uint32_t age_seconds,
            CNBSCachedTSSVC*& out_entry) override;

  // The number of groups and of entries of |key| (for the tests).
  size_t GroupCount() const { return m_groups.size(); }
  size_t EntryCount(const MuscleString& key) const;

 private:
  std::vector<std::unique_ptr<CNBSCachedTSSVCTransaction>> m_groups;
};

#endif  // NIMBRASERVER_CACHES_CNBSCACHEDTSSVCCONTAINER_H_
