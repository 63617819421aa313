// What the summary log's transaction asks of its operation besides a run: the length of the
// request the operation would send (the budget of a long identifier list is what is left of a
// request beside the rest of it).
#include <string>

#include "nimbraserver/operations/CNBSTSSVCOperations.h"

int ComposeLogSumRequest(CNBSTSSVCSumLog& op, size_t* length) {
  Comm_server_block* block = op.GetCommBlock();
  if (block == nullptr) {
    return -1;
  }
  std::string text;
  const int rc = BuildStubRequest(
      *block, kStub_LogSum,
      [&](StubRequestWriter& w) { return BuildLogSumRequest(w, op.GetInput()); }, &text);
  if (rc == 0 && length != nullptr) {
    *length = text.size();
  }
  return rc;
}
