// Test helper: a real DNS server (dnsmasq) on a free loopback port, serving the SRV records a
// test gives it, and made the name server of every query (CNBSDNSUtils::SetNameServer).
//
//   DnsTestPeer dns(files.Path("dns"));
//   if (!dns.Start({"_vault._tcp.a.test,hosta.test,1858,10,5"})) {
//     NB_PEER_UNAVAILABLE("dnsmasq", DnsTestPeer::Installed(), dns.Why());
//   }
//   dns.Restart({...});   // new records on the same port
//   dns.Stop();           // queries now fail
//
// Each record is the text of one "srv-host=" line: name,target,port,priority,weight.
#ifndef NIMBRASERVER_AGENT_DNSTESTPEER_H_
#define NIMBRASERVER_AGENT_DNSTESTPEER_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "nimbraserver/agent/CNBSDNSUtils.h"
#include "testsupport/LoopbackPort.h"
#include "testsupport/TestPeer.h"

class DnsTestPeer {
 public:
  // |conf_path|: where the configuration file is written.
  explicit DnsTestPeer(std::string conf_path) : m_confPath(std::move(conf_path)) {}
  DnsTestPeer(const DnsTestPeer&) = delete;
  DnsTestPeer& operator=(const DnsTestPeer&) = delete;
  ~DnsTestPeer() {
    Stop();
    CNBSDNSUtils::ClearNameServer();
  }

  // Whether the server's program is installed.
  static bool Installed() { return access(kProgram, X_OK) == 0; }

  // Starts the server with |records| and makes it the name server: false (see Why, which
  // quotes what the server wrote) when it cannot run here.
  bool Start(const std::vector<std::string>& records) {
    // A port found free can be taken by another test before the server binds it: a server that
    // had picked its port itself tries again on another one.
    const bool own_port = m_port == 0;
    for (int attempt = 0;; ++attempt) {
      if (own_port) {
        m_port = testsupport::UnusedLoopbackPort();
      }
      if (StartOnPort(records) || !own_port || attempt == 4 ||
          m_why.find("Address already in use") == std::string::npos) {
        return m_pid > 0;
      }
    }
  }

  // Stops the server and starts it again on the same port with |records|.
  bool Restart(const std::vector<std::string>& records) {
    Stop();
    return Start(records);
  }

  // Stops the server; queries to its port are refused from now on.
  void Stop() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
      m_pid = -1;
    }
  }

  const std::string& Why() const { return m_why; }

 private:
  static constexpr const char* kProgram = "/usr/sbin/dnsmasq";

  bool StartOnPort(const std::vector<std::string>& records) {
    CNBSDNSUtils::SetNameServer("127.0.0.1", m_port);
    std::ofstream conf(m_confPath, std::ios::trunc);
    for (const std::string& record : records) {
      conf << "srv-host=" << record << "\n";
    }
    conf.close();
    const std::string port_option = "--port=" + std::to_string(m_port);
    const std::string conf_option = "--conf-file=" + m_confPath;
    std::vector<std::string> arguments = {
        "dnsmasq", "--keep-in-foreground", port_option, "--listen-address=127.0.0.1",
        "--bind-interfaces", "--no-resolv", "--no-hosts", "--pid-file=", "--cache-size=0",
        "--log-facility=-", conf_option};
    if (geteuid() == 0) {
      arguments.push_back("--user=root");
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
      const int log = open(LogPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (log >= 0) {
        dup2(log, STDERR_FILENO);
        dup2(log, STDOUT_FILENO);
      }
      execv(kProgram, argv.data());
      _exit(127);
    }
    if (m_pid < 0) {
      m_why = "fork failed";
      return false;
    }
    // Ready once it accepts a TCP connection on its port.
    for (int attempt = 0; attempt < 100; ++attempt) {
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        m_why = "dnsmasq (/usr/sbin/dnsmasq) did not start on 127.0.0.1:" +
                std::to_string(m_port) + " (exit status " + std::to_string(status) + "): " +
                Log();
        return false;
      }
      if (Answers()) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_why = "dnsmasq did not answer on 127.0.0.1:" + std::to_string(m_port) + ": " + Log();
    Stop();
    return false;
  }

  std::string LogPath() const { return m_confPath + ".log"; }
  std::string Log() const {
    std::ifstream in(LogPath());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.substr(0, 2000);
  }

  bool Answers() const {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    if (fd >= 0) {
      close(fd);
    }
    return connected;
  }

  std::string m_confPath;
  uint16_t m_port = 0;
  pid_t m_pid = -1;
  std::string m_why;
};

#endif  // NIMBRASERVER_AGENT_DNSTESTPEER_H_
