#include "dorix/SessionSubsystems.h"

#include "nimbrageneric/core/CNBGException.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/core/CNBGExceptionHandler.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "nimbrageneric/threads/CNBGCrashHandlerStore.h"
#include "nimbrageneric/threads/NBGCrashReporter.h"

namespace {

void LogText(uint32_t mask, int line, const std::string& text) {
  CNBGLogsMgr* logs = CNBGLogsMgr::GetInstance();
  logs->SetLineInfo("Nimb", "class SessionSubsystems", __FILE__, line);
  logs->Log(mask, "%s", text.c_str());
}

// "<code> <catalogue text>", then the reason of the exception that stopped the step.
std::string Coded(const char* code, const char* reason) {
  std::string text = CNBGMessages::GetInstance().GetText(code).Cstr();
  if (reason != nullptr && reason[0] != '\0') {
    text += std::string(" (") + reason + ")";
  }
  return text;
}

}  // namespace

void SessionSubsystems::CrashHandler(int signal_number, siginfo_t* /*info*/, void* /*context*/) {
  // Nothing here may take a lock: the signal may have stopped a thread that holds one.
  nbos_reraise_signal(signal_number);
}

int SessionSubsystems::Start(const char* session_id, std::string* out_error) {
  End();
  // A session server is ended by TERM, but also by a crash or a kill: no line may wait in a
  // buffer then.
  CNBGLogsMgr::GetInstance()->SetFlushEveryLine(true);
  if (logs_.Open(session_id, /*debug=*/false, out_error) != 0) {
    return -1;
  }
  started_ = kLogs;

  CNBGExceptionHandler::Init();
  CNBGCrashHandlerStore::Set(&CrashHandler);
  nbos_init_crash_reporter(0, nullptr, logs_.folder().c_str());
  nbos_set_signal_handlers(1, &CrashHandler);
  started_ = kCrashReporter;

  out_error->clear();
  try {
    SNBGI18NGlobal::Start(SNBGI18NGlobal());
  } catch (const CNBGExceptionAssertion& e) {
    *out_error = Coded("NBS8N012E", e.GetReason().Cstr());
  } catch (const CNBGException& e) {
    *out_error = Coded("NBS8N012E", e.GetReason().c_str());
  } catch (...) {
    *out_error = Coded("NBS8N012E", nullptr);
  }
  if (!SNBGI18NGlobal::IsStarted()) {
    if (out_error->empty()) {
      *out_error = Coded("NBS8N012E", nullptr);
    }
    LogText(1, __LINE__, *out_error);
    End();
    return -1;
  }
  started_ = kUnicode;

  try {
    // In dorix FIPS mode always follows the environment, whatever a setting stored.
    CNBGCryptoSvcs::EnableFIPSFromEnvironment(true);
    if (CNBGCryptoSvcs::GetInstance() == nullptr) {
      *out_error = Coded("GXRPT011E", "the crypto library refused its key lengths");
    }
  } catch (const CNBGExceptionAssertion& e) {
    *out_error = Coded("GXRPT011E", e.GetReason().Cstr());
  } catch (const CNBGException& e) {
    *out_error = Coded("GXRPT011E", e.GetReason().c_str());
  } catch (...) {
    *out_error = Coded("GXRPT011E", nullptr);
  }
  if (!out_error->empty()) {
    LogText(1, __LINE__, *out_error);
    // A start that failed part-way may leave the library initialised.
    CNBGCryptoSvcs::Shutdown();
    End();
    return -1;
  }
  started_ = kCrypto;
  LogText(2, __LINE__,
          "Initialized cryptographic library (" +
              std::to_string(CNBGCryptoSvcs::IsFIPSMode() ? 1 : 0) + ")");
  return 0;
}

void SessionSubsystems::End() noexcept {
  if (started_ >= kCrypto) {
    CNBGCryptoSvcs::Shutdown();
  }
  if (started_ >= kCrashReporter) {
    nbos_end_crash_reporter();
  }
  if (started_ >= kUnicode) {
    try {
      CNBGI18NString::StopI18N();
    } catch (...) {
      // Nothing can be done this late; the process is ending.
    }
  }
  if (started_ >= kCrashReporter) {
    // Workers started from now on install nothing; the process's signals get their default.
    CNBGCrashHandlerStore::Set(nullptr);
    for (int signal_number : {SIGSEGV, SIGINT, SIGTERM, SIGABRT}) {
      signal(signal_number, SIG_DFL);
    }
  }
  if (started_ >= kLogs) {
    logs_.Close();
  }
  started_ = kNone;
}
