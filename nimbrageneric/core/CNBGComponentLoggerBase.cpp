#include "nimbrageneric/core/CNBGComponentLoggerBase.h"

#include <mutex>
#include <shared_mutex>

#include "nimbrageneric/core/CNBGLogMessageInfo.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"

CNBGComponentLoggerBase::CNBGComponentLoggerBase() = default;

CNBGComponentLoggerBase::~CNBGComponentLoggerBase() = default;

void CNBGComponentLoggerBase::Configure(RoutingHook hook, const MaskMap& maskMap,
                                        const std::string& firstPrefix,
                                        const std::string& secondPrefix) {
  std::unique_lock<CNBGRWLock> hold(m_lock);
  m_hook = hook;
  m_maskMap = maskMap;
  m_firstPrefix = firstPrefix;
  m_secondPrefix = secondPrefix;
}

void CNBGComponentLoggerBase::Log(CNBGLogMessageInfo& message) {
  try {
    std::shared_lock<CNBGRWLock> hold(m_lock);
    const uint32_t target = TargetMask(message.GetMask());
    message.SetTargetMask(target);
    if (target == 0) {
      return;
    }
    std::string text;
    if (message.GetUseFirstPrefix()) {
      text += m_firstPrefix;
    }
    if (message.GetUseSecondPrefix()) {
      text += m_secondPrefix;
    }
    text += message.GetText();
    message.SetTextValue(text);
    if (m_hook != nullptr) {
      m_hook(message);
    }
  } catch (...) {
    // Component messages are best effort: a log call never fails its caller.
  }
}

bool CNBGComponentLoggerBase::Takes(uint32_t mask) {
  try {
    std::shared_lock<CNBGRWLock> hold(m_lock);
    const uint32_t target = TargetMask(mask);
    if (target == 0 || m_hook == nullptr) {
      return false;
    }
    return m_hook != &CNBGLogsMgr::LogComponentMessage || CNBGLogsMgr::GetInstance()->Takes(target);
  } catch (...) {
    return true;  // Log decides then
  }
}

uint32_t CNBGComponentLoggerBase::TargetMask(uint32_t mask) const {
  uint32_t target = 0;
  for (const auto& [key, value] : m_maskMap) {
    if ((key & mask) != 0) {
      target |= value;
    }
  }
  return target;
}

void CNBGComponentLoggerBase::Reset() {
  std::unique_lock<CNBGRWLock> hold(m_lock);
  m_hook = nullptr;
  m_maskMap.clear();
  m_firstPrefix.clear();
  m_secondPrefix.clear();
}
