// CNBSSessionStructs: a table of records that a session hands out by number, such as the files
// it has open. Keys start at 1, rise by one per record and are never reused within a table.
//
//   CNBGCriticalSection lock;                      // lent by the owner, outlives the table
//   CNBSSessionStructs<SNBGFileHandle> handles(lock);
//   int32_t key = handles.Add(std::make_unique<SNBGFileHandle>());
//   SNBGFileHandle& open = handles.Get(key);       // throws for an unknown key
//   handles.Remove(key);                           // key is 0 afterwards
//
// Every operation holds the lent lock. The table owns its records and destroys them with itself.
#ifndef NIMBRASERVER_AGENT_CNBSSESSIONSTRUCTS_H_
#define NIMBRASERVER_AGENT_CNBSSESSIONSTRUCTS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "nimbrageneric/core/CNBGCriticalSection.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbraserver/agent/NBSAgentLog.h"

template <typename Record>
class CNBSSessionStructs {
 public:
  explicit CNBSSessionStructs(CNBGCriticalSection& lock) : m_lock(lock) {}
  CNBSSessionStructs(const CNBSSessionStructs&) = delete;
  CNBSSessionStructs& operator=(const CNBSSessionStructs&) = delete;
  virtual ~CNBSSessionStructs() = default;

  // Takes |record| and returns its new key.
  int32_t Add(std::unique_ptr<Record> record) {
    std::lock_guard<CNBGCriticalSection> hold(m_lock);
    const int32_t key = ++m_lastKey;
    NBS_LOG(kClassName, 8, "added handle %lx key %d",
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(record.get())), key);
    m_entries.emplace(key, std::move(record));
    return key;
  }
  // Destroys the record of |inout_key| and sets |inout_key| to 0. An unknown key records
  // NBSGN234E and throws CNBGExceptionAssertion; the table is unchanged then.
  void Remove(int32_t& inout_key) {
    std::lock_guard<CNBGCriticalSection> hold(m_lock);
    auto it = m_entries.find(inout_key);
    if (it == m_entries.end()) {
      NBG_THROW(kClassName, "NBSGN234E", inout_key);
    }
    NBS_LOG(kClassName, 8, "deleting handle %lx key %d",
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(it->second.get())), inout_key);
    m_entries.erase(it);
    inout_key = 0;
  }
  // The record of |key|; throws as Remove for an unknown key. Valid until it is removed.
  Record& Get(int32_t key) {
    std::lock_guard<CNBGCriticalSection> hold(m_lock);
    auto it = m_entries.find(key);
    if (it == m_entries.end()) {
      NBG_THROW(kClassName, "NBSGN234E", key);
    }
    return *it->second;
  }
  // Destroys every record for which |drop| is true; returns how many went.
  template <typename Predicate>
  size_t RemoveIf(Predicate drop) {
    std::lock_guard<CNBGCriticalSection> hold(m_lock);
    size_t dropped = 0;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
      if (drop(static_cast<const Record&>(*it->second))) {
        NBS_LOG(kClassName, 8, "deleting handle %lx key %d",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(it->second.get())),
                it->first);
        it = m_entries.erase(it);
        ++dropped;
      } else {
        ++it;
      }
    }
    return dropped;
  }
  // Takes the record of |key| out of the table when |keep| accepts it (null otherwise, and for
  // an unknown key); Restore puts a taken record back under its key. A record in use this way
  // cannot be freed under its user by a Remove from another thread.
  template <typename Predicate>
  std::unique_ptr<Record> Take(int32_t key, Predicate keep) {
    std::lock_guard<CNBGCriticalSection> hold(m_lock);
    auto it = m_entries.find(key);
    if (it == m_entries.end() || !keep(static_cast<const Record&>(*it->second))) {
      return nullptr;
    }
    std::unique_ptr<Record> taken = std::move(it->second);
    m_entries.erase(it);
    return taken;
  }
  void Restore(int32_t key, std::unique_ptr<Record> record) {
    std::lock_guard<CNBGCriticalSection> hold(m_lock);
    m_entries.emplace(key, std::move(record));
  }
  size_t Count() {
    std::lock_guard<CNBGCriticalSection> hold(m_lock);
    return m_entries.size();
  }

 private:
  static constexpr const char* kClassName = "class CNBSSessionStructs";

  CNBGCriticalSection& m_lock;
  std::map<int32_t, std::unique_ptr<Record>> m_entries;
  int32_t m_lastKey = 0;
};

#endif  // NIMBRASERVER_AGENT_CNBSSESSIONSTRUCTS_H_
