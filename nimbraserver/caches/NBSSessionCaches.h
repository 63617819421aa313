// The cache layer's factory of a session's metadata caches: the safes caches, the flat or tree
// files cache with its dirty marks, and the result cache, each named and logged for the session
// that owns it. The session layer makes no cache until a factory is installed; the transactions
// layer installs this one when it starts (CNBSSessionTransactionsMgr::StartUp).
//
//   NBSInstallSessionCaches();        // before sessions are made; idempotent
#ifndef NIMBRASERVER_CACHES_NBSSESSIONCACHES_H_
#define NIMBRASERVER_CACHES_NBSSESSIONCACHES_H_

#include "nimbraserver/agent/INBSSessionCaches.h"

class CNBSSessionCacheFactory : public INBSSessionCacheFactory {
 public:
  std::unique_ptr<INBSMDCSafes> CreateSafesCache(uint32_t period, CNBSSession& session) override;
  std::unique_ptr<INBSMDCSafesUserPersonal> CreatePersonalSafesCache(
      uint32_t period, CNBSSession& session) override;
  std::unique_ptr<INBSFilesMetaDataCache> CreateFilesCache(bool flat, uint32_t seconds,
                                                           CNBSSession& session) override;
  std::unique_ptr<INBSMetaDataCacheDirty> CreateDirtyMarks() override;
  std::unique_ptr<INBSCachedTSSVCContainer> CreateResultCache() override;
};

// Installs the process's one factory.
void NBSInstallSessionCaches();

#endif  // NIMBRASERVER_CACHES_NBSSESSIONCACHES_H_
