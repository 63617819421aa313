#include "nimbrageneric/core/CNBGComponentLoggerBase.h"

#include <mutex>
#include <shared_mutex>

#include "nimbrageneric/core/CNBGLogMessageInfo.h"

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
    uint32_t target = 0;
    for (const auto& [key, value] : m_maskMap) {
      if ((key & message.GetMask()) != 0) {
        target |= value;
      }
    }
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

void CNBGComponentLoggerBase::Reset() {
  std::unique_lock<CNBGRWLock> hold(m_lock);
  m_hook = nullptr;
  m_maskMap.clear();
  m_firstPrefix.clear();
  m_secondPrefix.clear();
}
