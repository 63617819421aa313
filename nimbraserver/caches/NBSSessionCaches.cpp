#include "nimbraserver/caches/NBSSessionCaches.h"

#include "nimbraserver/agent/CNBSSession.h"
#include "nimbraserver/caches/CNBSCachedTSSVCContainer.h"
#include "nimbraserver/caches/CNBSFlatMetaDataCache.h"
#include "nimbraserver/caches/CNBSMDCSafes.h"
#include "nimbraserver/caches/CNBSMetaDataCacheDirty.h"
#include "nimbraserver/caches/CNBSTreeMetaDataCache.h"

namespace {

NBSCacheLogNames NamesOf(CNBSSession& session) {
  return NBSCacheLogNames{session.LogUser(), session.GetVaultName()};
}

}  // namespace

std::unique_ptr<INBSMDCSafes> CNBSSessionCacheFactory::CreateSafesCache(uint32_t period,
                                                                        CNBSSession& session) {
  return std::make_unique<CNBSMDCSafes>(period, NamesOf(session));
}

std::unique_ptr<INBSMDCSafesUserPersonal> CNBSSessionCacheFactory::CreatePersonalSafesCache(
    uint32_t period, CNBSSession& session) {
  return std::make_unique<CNBSMDCSafesUserPersonal>(period, NamesOf(session));
}

std::unique_ptr<INBSFilesMetaDataCache> CNBSSessionCacheFactory::CreateFilesCache(
    bool flat, uint32_t seconds, CNBSSession& session) {
  if (flat) {
    return std::make_unique<CNBSFlatMetaDataCache>(seconds, NamesOf(session));
  }
  return std::make_unique<CNBSTreeMetaDataCache>(seconds, NamesOf(session));
}

std::unique_ptr<INBSMetaDataCacheDirty> CNBSSessionCacheFactory::CreateDirtyMarks() {
  return std::make_unique<CNBSMetaDataCacheDirty>();
}

std::unique_ptr<INBSCachedTSSVCContainer> CNBSSessionCacheFactory::CreateResultCache() {
  return std::make_unique<CNBSCachedTSSVCContainer>();
}

void NBSInstallSessionCaches() {
  static CNBSSessionCacheFactory factory;
  NBSSetCacheClock(&CNBSSession::Now);
  NBSSetSessionCacheFactory(&factory);
}
