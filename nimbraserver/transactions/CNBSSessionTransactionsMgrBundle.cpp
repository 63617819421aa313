// The start and the end of a bundle of operations. Its execution, and a bundle begun with the
// vault service "BundleStart", come with the bundle transactions.
#include "nimbrageneric/core/CNBGError.h"
#include "nimbraserver/transactions/CNBSSessionTransactionsMgr.h"
#include "qelglbl/BUNDLEINFO.h"
#include "records/SNBGBundleRecords.h"
#include "records/SNBGSessionRecords.h"

namespace {

// BundleStartOptions: begin the bundle with the vault service "BundleStart".
constexpr int64_t kBundleStartOnVault = 0x1;

}  // namespace

int CNBSSessionTransactionsMgr::BundleStart(const SNBGBundleStartParms& request,
                                            SNBGSessionTransactionGenericResult&) {
  m_logSafeName = MuscleString();
  if (IsBundleOpen()) {
    return Record(__LINE__, "NBSTM611E");
  }
  if ((request.BundleStartOptions & kBundleStartOnVault) != 0) {
    return NotAvailable("BundleStart");
  }
  m_openBundle = CreateBundleInfo(m_instance->GetCommServerBlock().GetLegacyBlock(),
                                  kBundleModeCollected);
  if (m_openBundle == nullptr) {
    return Record(__LINE__, "NBSTM065E");
  }
  m_instance->ClearBundledOperations();
  return 0;
}

int CNBSSessionTransactionsMgr::BundleEnd(const SNBGSessionTransactionGenericParms&,
                                          SNBGSessionTransactionGenericResult&) {
  m_logSafeName = MuscleString();
  if (!IsBundleOpen()) {
    return Record(__LINE__, "NBSTM612E");
  }
  // The collected operations die with the bundle, whether it executed or not.
  for (int i = 0; i < m_instance->GetBundledOperationCount(); ++i) {
    delete m_instance->GetBundledOperation(i);
  }
  m_instance->ClearBundledOperations();
  ReleaseBundleInfo(&m_openBundle);
  m_openBundle = nullptr;
  return 0;
}
