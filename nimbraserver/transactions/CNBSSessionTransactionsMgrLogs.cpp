// The summary log (SumLog): a long list of object identifiers goes to the vault in parts, one
// request each, as long as a request may be; the parts' records are joined in the caller's
// list, and a limit on the records is spent across the parts.
#include <string>

#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbraserver/transactions/CNBSTransactionEntry.h"

namespace {

// The longest request text a vault takes.
constexpr int64_t kRequestRoom = 19770;

}  // namespace

int CNBSSessionTransactionsMgr::RunSplitList(const char* name, SNBGSumLogParms& copy,
                                             SNBGLogOutputList& result) {
  (void)name;
  const int32_t limit = copy.GetSplitIndex();
  CNBGI18NSplitProperty* split = copy.GetSplitProperty();
  if (split == nullptr || !split->HasMoreParts()) {
    CNBSTSSVCSumLog operation(*this, copy, &result);
    return RunOperation(operation);
  }
  result.Reset();
  size_t composed = 0;
  {
    CNBSTSSVCSumLog probe(*this, copy, nullptr);
    if (const int rc = ComposeLogSumRequest(probe, &composed); rc != 0) {
      return rc;
    }
  }
  CNBGI18NString full(split->GetFullValue());
  const int64_t full_length = full.GetLength();
  const int64_t budget =
      kRequestRoom - (static_cast<int64_t>(composed) - full_length);
  const int group = copy.GetSplitIntegralSize();
  if (group == 0) {
    throw CNBGExceptionAssertion(
        MuscleString("GetSplitIntegralSize was not implemented for SNBGSumLogParms."), -1, -1,
        MuscleString("class CNBSSessionTransactionsMgr"), MuscleString("Nimb"),
        CNBGWinFSFileName("CNBSSessionTransactionsMgrLogs"), __LINE__);
  }
  int status = 0;
  while (split->HasMoreParts() && status == 0) {
    const uint32_t before = split->GetNextPart();
    split->NextChunk(static_cast<uint32_t>(budget > 0 ? budget : 0),
                     static_cast<uint32_t>(group));
    if (split->GetNextPart() == before) {
      // One identifier is longer than a request may carry: no part would ever be sent.
      status = Record(__LINE__, "NBS8N057E", static_cast<int>(kRequestRoom));
      break;
    }
    SNBGLogOutputList chunk;
    CNBSTSSVCSumLog operation(*this, copy, &chunk);
    size_t length = 0;
    status = ComposeLogSumRequest(operation, &length);
    if (status != 0) {
      break;
    }
    status = RunOperation(operation);
    if (status == 0) {
      result.CopyFrom(chunk, true);
    }
    if (limit != -1) {
      const int32_t remaining = limit - static_cast<int32_t>(result.LogOutputs.size());
      copy.SetSplitIndex(remaining);
      if (remaining <= 0) {
        break;
      }
    }
  }
  if (status != 0) {
    result.Reset();
  }
  return status;
}
