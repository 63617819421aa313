// Test helpers of the agent's tests: a private temporary folder for vault parameter files,
// removed with what it holds, and a quiet event log (errors recorded while no log file is
// registered would otherwise go to syslog).
//
//   AgentTestFiles files;
//   std::string path = files.Write("prod.conf", "Vault=Prod\nAddress=10.0.0.1\n");
#ifndef NIMBRASERVER_AGENT_AGENTTESTFILES_H_
#define NIMBRASERVER_AGENT_AGENTTESTFILES_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "nimbrageneric/core/NBGEventLog.h"

class AgentTestFiles {
 public:
  AgentTestFiles() {
    std::string templ = (std::filesystem::temp_directory_path() / "nbsagent-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed";
    }
    m_folder = templ;
    m_previousSink = nbos_set_report_event_sink(&Discard);
  }
  AgentTestFiles(const AgentTestFiles&) = delete;
  AgentTestFiles& operator=(const AgentTestFiles&) = delete;
  ~AgentTestFiles() {
    nbos_set_report_event_sink(m_previousSink);
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
  }

  // Writes |text| as it is (no line-end translation) and returns the file's path.
  std::string Write(const std::string& name, const std::string& text) const {
    const std::string path = Path(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return path;
  }
  std::string Path(const std::string& name) const { return m_folder + "/" + name; }

 private:
  static void Discard(int, int, const char*, const char*) {}

  std::string m_folder;
  NBGEventSink m_previousSink = nullptr;
};

#endif  // NIMBRASERVER_AGENT_AGENTTESTFILES_H_
