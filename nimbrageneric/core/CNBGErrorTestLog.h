// Test helper: collects every line the logs manager writes while it is alive.
#ifndef NIMBRAGENERIC_CNBGERRORTESTLOG_H_
#define NIMBRAGENERIC_CNBGERRORTESTLOG_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "nimbrageneric/core/CNBGLogsMgr.h"

struct LoggedLine {
  uint32_t mask;
  std::string text;
};

class CapturedLog {
 public:
  CapturedLog() {
    Lines().clear();
    CNBGLogsMgr::GetInstance()->SetLineObserver(&Observe);
  }
  ~CapturedLog() { CNBGLogsMgr::GetInstance()->SetLineObserver(nullptr); }

  static std::vector<LoggedLine>& Lines() {
    static std::vector<LoggedLine> lines;
    return lines;
  }
  // The lines so far, while other threads (background jobs) may still log.
  static std::vector<LoggedLine> Copy() {
    std::lock_guard<std::mutex> hold(Mutex());
    return Lines();
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static void Observe(uint32_t mask, const MuscleString& text, const MuscleString&) {
    std::lock_guard<std::mutex> hold(Mutex());
    Lines().push_back({mask, text.Cstr()});
  }
};

#endif  // NIMBRAGENERIC_CNBGERRORTESTLOG_H_
