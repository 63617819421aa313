// The metadata caches of a session, as the session layer sees them: the safes cache, the user's
// personal safes cache, the files cache (flat or tree) with its dirty marks, and the cache of
// operation results. A session owns one of each that its options ask for (CNBSSession); the
// caches themselves come from the factory that the cache layer installs. Until one is
// installed no cache is made and every cache slot of a session stays empty, which the session
// layer treats like caches switched off.
//
//   NBSSetSessionCacheFactory(&factory);     // once, before sessions are made
//   ...CNBSSession::SetCharacters creates, re-periods or deletes its caches...
//
// Each cache guards itself; the session never locks one.
#ifndef NIMBRASERVER_AGENT_INBSSESSIONCACHES_H_
#define NIMBRASERVER_AGENT_INBSSESSIONCACHES_H_

#include <cstdint>
#include <memory>

#include "nimbrageneric/strings/MuscleString.h"

class CNBSSession;
class CNBSTSSVC;

// The safes cache: a safe's details, file categories and owners.
class INBSMDCSafes {
 public:
  virtual ~INBSMDCSafes() = default;
  // Seconds an entry stays valid.
  virtual void SetExpirationPeriod(uint32_t seconds) = 0;
  // Deletes every entry.
  virtual void Clear() = 0;
};

// The user's own list of safes.
class INBSMDCSafesUserPersonal {
 public:
  virtual ~INBSMDCSafesUserPersonal() = default;
  virtual void SetExpirationPeriod(uint32_t seconds) = 0;
  // Deletes the cached list and every entry.
  virtual void Clear() = 0;
  // A logon happened: every entry is stale.
  virtual void OnLogon() = 0;
};

// The files cache, flat or tree.
class INBSFilesMetaDataCache {
 public:
  virtual ~INBSFilesMetaDataCache() = default;
  // One collection of expired entries: a count for the flat cache, -1 for the tree cache.
  virtual int Collect() = 0;
  virtual void SetExpiryTime(uint32_t seconds) = 0;
  virtual bool IsFlat() const = 0;
};

// The dirty marks that go with a tree files cache.
class INBSMetaDataCacheDirty {
 public:
  virtual ~INBSMetaDataCacheDirty() = default;
};

// Results of operations, kept for a few seconds under a key text and a caller context.
class INBSCachedTSSVCContainer {
 public:
  virtual ~INBSCachedTSSVCContainer() = default;
  // Stores |operation| (owned from now on).
  virtual void Add(CNBSTSSVC* operation, const MuscleString& key, uint32_t cache_seconds,
                   const void* context) = 0;
  // True with the entry in |out_operation| (still owned by the container) when an entry of |key|
  // and |context| is younger than |cache_seconds|.
  virtual bool Find(const MuscleString& key, const void* context, uint32_t cache_seconds,
                    CNBSTSSVC*& out_operation) = 0;
};

// Makes the caches of |session|.
class INBSSessionCacheFactory {
 public:
  virtual ~INBSSessionCacheFactory() = default;
  virtual std::unique_ptr<INBSMDCSafes> CreateSafesCache(uint32_t period, CNBSSession& session) = 0;
  virtual std::unique_ptr<INBSMDCSafesUserPersonal> CreatePersonalSafesCache(
      uint32_t period, CNBSSession& session) = 0;
  virtual std::unique_ptr<INBSFilesMetaDataCache> CreateFilesCache(bool flat, uint32_t seconds,
                                                                   CNBSSession& session) = 0;
  virtual std::unique_ptr<INBSMetaDataCacheDirty> CreateDirtyMarks() = 0;
  virtual std::unique_ptr<INBSCachedTSSVCContainer> CreateResultCache() = 0;
};

// The installed factory (not owned; it must outlive every session), or null for none.
void NBSSetSessionCacheFactory(INBSSessionCacheFactory* factory);
INBSSessionCacheFactory* NBSGetSessionCacheFactory();

#endif  // NIMBRASERVER_AGENT_INBSSESSIONCACHES_H_
