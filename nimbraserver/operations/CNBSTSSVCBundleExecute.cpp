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
  const int rc = BundleExecuteCallback(&m_bundle, m_uiOwner.data());
  // However the exchange went: how many requests the bundle held, and how many of them the
  // vault answered with success.
  if (m_result != nullptr) {
    m_result->TSSVCsNumber = m_bundle.iRequestCount;
    m_result->TSSVCsSuccessfullyProcessedNumber = m_bundle.iSuccessCount;
  }
  return rc;
}

int CNBSTSSVCBundleExecute::ProcessOutput() {
  if (m_result == nullptr) {
    return 0;
  }
  const bool per_item = (m_host.GetInstanceOptions() & kInstancePerItemOutput) != 0;
  CNBSTSSVC* first = m_host.GetBundledOperation(0);
  const bool on_vault =
      first != nullptr && std::strcmp(first->GetOperationName().Cstr(), "TSSVCBundleStart") == 0;
  // The failing entries' code is the bundle's failure, the one the block's error text holds
  // (the same for every failing entry of one run); a block without a text leaves each entry
  // its own, so that no failing entry is listed as a success.
  std::string bundle_text;
  if (const Comm_server_block* block = m_bundle.pBlock != nullptr ? m_bundle.pBlock : m_block;
      block != nullptr) {
    bundle_text.assign(block->szErrorText,
                       ::strnlen(block->szErrorText, sizeof block->szErrorText));
  }
  bool listed_failure = false;
  for (int i = 0; i < m_bundle.iEntryCount; ++i) {
    const BUNDLEVECENTRY& entry = m_bundle.pEntries[i];
    auto error = std::make_unique<SNBGError>();
    if (entry.iResult == 0) {
      CNBSTSSVC* operation = m_host.GetBundledOperation(i);
      if (operation != nullptr &&
          (!per_item ||
           operation->ProcessReplyRecord(0, static_cast<uint32_t>(-1), nullptr, 0) == 1)) {
        (void)operation->RunProcessOutput();
      }
    } else {
      if (on_vault && listed_failure) {
        continue;  // the vault stopped at the first failure: the rest failed with it
      }
      listed_failure = true;
      const std::string text = Utf8Of(entry.Message);
      error->Rc = ConvertClientMessageCode(
          bundle_text.empty() ? text.c_str() : bundle_text.c_str(), nullptr);
      error->Msg = MuscleString(text.c_str());
    }
    m_result->TSSVCResultss.push_back(error.release());
  }
  return 0;
}
