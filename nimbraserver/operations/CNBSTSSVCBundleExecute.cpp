// The execution of the open bundle: one exchange for every collected request, then each
// collected operation reads its own reply.
#include "nimbraserver/operations/CNBSTSSVCBundleExecute.h"

#include <cstring>
#include <memory>
#include <string>

#include "qelglbl/requests/BUNDLEINFO.h"
#include "records/SNBGBundleRecords.h"

namespace {

constexpr char kOperationName[] = "BundledTransactionsExecute";
// The instance option that hands the reply records to the operations one by one.
constexpr uint32_t kInstancePerItemOutput = 0x80;

std::string Utf8Of(const CNBGI18NString& text) {
  CNBGI18NString copy(text);
  const char* utf8 = copy.GetUTF8();
  return utf8 != nullptr ? utf8 : "";
}

}  // namespace

CNBSTSSVCBundleExecute::CNBSTSSVCBundleExecute(INBSOperationHost& host, BUNDLEINFO& bundle,
                                               SNBGBundleResult* result)
    : CNBSTSSVC(host, Stringic(), host.GetOperationBlock()), m_bundle(bundle), m_result(result) {
  SetRequest(kOperationName, nullptr, m_uiOwner.data());
}

int CNBSTSSVCBundleExecute::RunOwnRequest() {
  return BundleExecuteCallback(&m_bundle, m_uiOwner.data());
}

int CNBSTSSVCBundleExecute::ProcessOutput() {
  if (m_result == nullptr) {
    return 0;
  }
  const bool per_item = (m_host.GetInstanceOptions() & kInstancePerItemOutput) != 0;
  CNBSTSSVC* first = m_host.GetBundledOperation(0);
  const bool on_vault =
      first != nullptr && std::strcmp(first->GetOperationName().Cstr(), "TSSVCBundleStart") == 0;
  bool listed_failure = false;
  for (int i = 0; i < m_bundle.iEntryCount; ++i) {
    const BUNDLEVECENTRY& entry = m_bundle.pEntries[i];
    auto error = std::make_unique<SNBGError>();
    if (entry.iResult == 0) {
      CNBSTSSVC* operation = m_host.GetBundledOperation(i);
      if (operation != nullptr &&
          (!per_item ||
           operation->ProcessReplyRecord(static_cast<uint32_t>(-1), 0, nullptr, 0) == 1)) {
        (void)operation->RunProcessOutput();
      }
    } else {
      if (on_vault && listed_failure) {
        continue;  // the vault stopped at the first failure: the rest failed with it
      }
      listed_failure = true;
      const std::string text = Utf8Of(entry.Message);
      error->Rc = ConvertClientMessageCode(text.c_str(), nullptr);
      error->Msg = MuscleString(text.c_str());
    }
    m_result->TSSVCResultss.push_back(error.release());
  }
  return 0;
}
