// Helpers of the log tests only: a temporary folder removed afterwards, a capture of what
// would reach syslog, and file reading.
#ifndef NIMBRAGENERIC_LOGTESTSUPPORT_H
#define NIMBRAGENERIC_LOGTESTSUPPORT_H

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "nimbrageneric/core/NBGEventLog.h"

namespace logtest {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nblogtest-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    m_path = made != nullptr ? made : "";
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

struct Event {
  int type;
  std::string source;
  std::string text;
};

// Replaces the syslog sink while it lives.
class EventCapture {
 public:
  EventCapture() {
    m_previous = nbos_set_report_event_sink(&Capture);
    Events().clear();
  }
  ~EventCapture() { nbos_set_report_event_sink(m_previous); }
  EventCapture(const EventCapture&) = delete;
  EventCapture& operator=(const EventCapture&) = delete;
  std::vector<Event> Take() {
    std::lock_guard<std::mutex> hold(Lock());
    std::vector<Event> taken;
    taken.swap(Events());
    return taken;
  }

 private:
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<Event>& Events() {
    static std::vector<Event> events;
    return events;
  }
  static void Capture(int type, int /*eventId*/, const char* source, const char* text) {
    std::lock_guard<std::mutex> hold(Lock());
    Events().push_back(Event{type, source, text});
  }
  NBGEventSink m_previous = nullptr;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The names of the files in `folder`, sorted.
inline std::vector<std::string> ListFiles(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace logtest

#endif  // NIMBRAGENERIC_LOGTESTSUPPORT_H
