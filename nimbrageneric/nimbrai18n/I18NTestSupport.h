// Helpers of the Unicode-string tests only: a fixture that runs with the layer started, a
// capture of what the layer logs, and checks of thrown codes.
#ifndef NIMBRAGENERIC_NIMBRAI18N_I18NTESTSUPPORT_H_
#define NIMBRAGENERIC_NIMBRAI18N_I18NTESTSUPPORT_H_

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "nimbrageneric/core/CNBGLogMessageInfo.h"
#include "nimbrageneric/core/CNBGenGplLogger.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NBaseException.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"

namespace i18ntest {

struct LoggedMessage {
  uint32_t mask;
  std::string text;
};

// Routes the generic library's component messages here while it lives.
class LogCapture {
 public:
  LogCapture() {
    Messages().clear();
    CNBGenGplLogger::GetInstance()->Configure(&Capture, {{16, 16}, {128, 128}}, "", "");
  }
  ~LogCapture() { CNBGenGplLogger::GetInstance()->Reset(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LoggedMessage> Take() {
    std::lock_guard<std::mutex> hold(Lock());
    std::vector<LoggedMessage> taken;
    taken.swap(Messages());
    return taken;
  }
  // True when a taken message begins with |code|.
  static bool Has(const std::vector<LoggedMessage>& messages, const std::string& code) {
    for (const LoggedMessage& message : messages) {
      if (message.text.compare(0, code.size(), code) == 0) {
        return true;
      }
    }
    return false;
  }

 private:
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<LoggedMessage>& Messages() {
    static std::vector<LoggedMessage> messages;
    return messages;
  }
  static void Capture(CNBGLogMessageInfo& message) {
    std::lock_guard<std::mutex> hold(Lock());
    Messages().push_back({message.GetMask(), message.GetText()});
  }
};

// Starts the layer (UTF-8 operative code page) for each test that needs it.
class I18NTest : public ::testing::Test {
 protected:
  void SetUp() override { SNBGI18NGlobal::Start(SNBGI18NGlobal()); }
};

// The message code of the I18N exception |action| throws, or "" when it throws none.
inline std::string ThrownCode(const std::function<void()>& action) {
  try {
    action();
  } catch (const CNBGI18NBaseException& e) {
    return e.GetMessageCode();
  }
  return "";
}

// Restarts the layer with |settings| for the life of the object, then with the defaults.
class ScopedRestart {
 public:
  explicit ScopedRestart(const SNBGI18NGlobal& settings) {
    if (SNBGI18NGlobal::IsStarted()) {
      CNBGI18NString::StopI18N();
    }
    SNBGI18NGlobal::Start(settings);
  }
  ~ScopedRestart() {
    if (SNBGI18NGlobal::IsStarted()) {
      CNBGI18NString::StopI18N();
    }
    SNBGI18NGlobal::Start(SNBGI18NGlobal());
  }
  ScopedRestart(const ScopedRestart&) = delete;
  ScopedRestart& operator=(const ScopedRestart&) = delete;
};

inline std::string Utf8(CNBGI18NString& s) { return s.GetUTF8(); }

}  // namespace i18ntest

#endif  // NIMBRAGENERIC_NIMBRAI18N_I18NTESTSUPPORT_H_
