#include "nimbraserver/agent/CNBSAgentJobs.h"

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbraserver/agent/NBSAgentLog.h"
#include "records/SNBGInfraRecords.h"

namespace {

constexpr const char* kClassName = "class CNBSAgentJob";

}  // namespace

CNBSAgentJob::CNBSAgentJob(int32_t interval, const char* started_text, const char* ended_text)
    : m_interval(interval), m_endedText(ended_text) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  NBS_LOG(kClassName, 8, started_text, interval);
#pragma GCC diagnostic pop
}

CNBSAgentJob::~CNBSAgentJob() { NBS_LOG(kClassName, 8, "%s", m_endedText); }

int32_t CNBSAgentJob::CheckIntervalWith(int32_t interval, const char* zero_code, int32_t fallback) {
  if (interval != 0 || zero_code == nullptr) {
    return interval;
  }
  CNBGLogsMgr::GetInstance()->SetLineLogMask(1);
  CNBGError::Current().SetError(zero_code, fallback);
  return fallback;
}

#define NB_AGENT_JOB(CLASS, STARTED, ENDED, ZERO_CODE, DEFAULT_MEMBER)                     \
  CLASS::CLASS(int32_t interval) : CNBSAgentJob(interval, STARTED, ENDED) {}               \
  int32_t CLASS::CheckInterval(int32_t interval) {                                         \
    return CheckIntervalWith(interval, ZERO_CODE, SNBGServerInfraGlobal().DEFAULT_MEMBER); \
  }
#include "nimbraserver/agent/CNBSAgentJobs.def"
