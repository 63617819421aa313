#include "client/CNBCInfra.h"

#include "nimbrageneric/core/CNBGError.h"
#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "records/SNBGRecord.h"

namespace {

constexpr const char* kClassName = "class CNBCInfra";

}  // namespace

CNBCInfra::CNBCInfra() { SetRecordsUnicodeOnly(false); }

CNBCInfra::~CNBCInfra() {
  if (m_started) {
    StopServer();
  }
}

int CNBCInfra::StartServer(const SNBGServerInfraGlobal& settings,
                           nbos_signal_handler_t crash_handler) {
  if (m_started) {
    // The agent would only count this start; the object would then owe it two stops.
    return NBG_RECORD(kClassName, "NBSAS012E");
  }
  const int count = CNBSVaultAgentMgr::Initialize(settings, crash_handler, nullptr);
  if (count < 0) {
    return count;
  }
  m_started = true;
  return 0;
}

int CNBCInfra::StopServer() {
  if (!m_started) {
    return NBG_RECORD(kClassName, "NBSSR001E");
  }
  m_started = false;
  return NBGBoundary([] { return CNBSVaultAgentMgr::GetInstance()->Terminate(); });
}
