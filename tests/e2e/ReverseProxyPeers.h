// ReverseProxyPeers: a real nginx and a real haproxy as the web server before the emulator's web
// front end, for the end-to-end tests of the HTTP tunnel, each on a free loopback port with a
// configuration the test writes in the shape an operator gives it.
//
//   ReverseProxy nginx(ReverseProxy::Kind::kNginxTuned);
//   std::string why;
//   if (!nginx.Start(folder, web_port, &why)) { ... }
//   ...the vault: 127.0.0.1:nginx.port(), BEHINDFIREWALL=YES...
#ifndef TESTS_E2E_REVERSEPROXYPEERS_H_
#define TESTS_E2E_REVERSEPROXYPEERS_H_

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/e2e/SquidPeer.h"
#include "testsupport/LoopbackPort.h"

// nginx or haproxy before one port of the loopback; stopped when the object goes.
class ReverseProxy {
 public:
  static constexpr char kNginx[] = "/usr/sbin/nginx";
  static constexpr char kHaproxy[] = "/usr/sbin/haproxy";
  enum class Kind {
    kNginxPlain,         // Debian's nginx.conf shape with a bare proxy_pass
    kNginxTuned,         // kept server connections, HTTP/1.1, no buffering
    kHaproxyDefaults,    // Debian's defaults section
    kHaproxyReuseAlways  // ...with http-reuse always
  };

  explicit ReverseProxy(Kind kind) : kind_(kind) {}
  ReverseProxy(const ReverseProxy&) = delete;
  ReverseProxy& operator=(const ReverseProxy&) = delete;
  ~ReverseProxy() { Stop(); }

  const char* program() const { return IsNginx() ? kNginx : kHaproxy; }
  const char* name() const {
    switch (kind_) {
      case Kind::kNginxPlain:
        return "nginx";
      case Kind::kNginxTuned:
        return "nginx with kept server connections";
      case Kind::kHaproxyDefaults:
        return "haproxy";
      case Kind::kHaproxyReuseAlways:
        return "haproxy with http-reuse always";
    }
    return "";
  }

  // False with the reason when the proxy does not listen within ten seconds.
  bool Start(const std::string& folder, uint16_t web_port, std::string* why) {
    port_ = testsupport::UnusedLoopbackPort();
    const std::string conf = folder + (IsNginx() ? "/nginx.conf" : "/haproxy.cfg");
    {
      std::ofstream text(conf);
      if (IsNginx()) {
        WriteNginx(text, folder, web_port);
      } else {
        WriteHaproxy(text, web_port);
      }
    }
    pid_ = fork();
    if (pid_ == 0) {
      const int out = open((folder + "/proxy.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(out, 2);
      if (IsNginx()) {
        execl(kNginx, kNginx, "-p", folder.c_str(), "-c", conf.c_str(),
              static_cast<char*>(nullptr));
      } else {
        execl(kHaproxy, kHaproxy, "-db", "-f", conf.c_str(), static_cast<char*>(nullptr));
      }
      _exit(127);
    }
    return ListensWithin10s(&pid_, port_, folder + "/proxy.out", name(), why);
  }
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, IsNginx() ? SIGTERM : SIGUSR1);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }
  uint16_t port() const { return port_; }

 private:
  bool IsNginx() const { return kind_ == Kind::kNginxPlain || kind_ == Kind::kNginxTuned; }

  void WriteNginx(std::ofstream& text, const std::string& folder, uint16_t web_port) const {
    const bool tuned = kind_ == Kind::kNginxTuned;
    // Started by root, nginx's workers would work as nobody, who may not write the folder.
    text << (geteuid() == 0 ? "user root;\n" : "") << "daemon off;\nworker_processes 1;\npid "
         << folder << "/nginx.pid;\nerror_log " << folder
         << "/error.log;\nevents {\n  worker_connections 768;\n}\nhttp {\n"
         << "  sendfile on;\n  tcp_nopush on;\n  types_hash_max_size 2048;\n"
         << "  default_type application/octet-stream;\n  access_log off;\n"
         << "  client_body_temp_path " << folder << "/body;\n  proxy_temp_path " << folder
         << "/proxy;\n  fastcgi_temp_path " << folder << "/fastcgi;\n  uwsgi_temp_path " << folder
         << "/uwsgi;\n  scgi_temp_path " << folder << "/scgi;\n";
    if (tuned) {
      text << "  upstream vault {\n    server 127.0.0.1:" << web_port
           << ";\n    keepalive 16;\n  }\n";
    }
    text << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    location / {\n";
    if (tuned) {
      text << "      proxy_pass http://vault;\n      proxy_http_version 1.1;\n"
           << "      proxy_set_header Connection \"\";\n      proxy_buffering off;\n"
           << "      proxy_request_buffering off;\n";
    } else {
      text << "      proxy_pass http://127.0.0.1:" << web_port << ";\n";
    }
    text << "    }\n  }\n}\n";
  }

  void WriteHaproxy(std::ofstream& text, uint16_t web_port) const {
    text << "global\n  maxconn 256\n"
         << "defaults\n  mode http\n  option dontlognull\n  timeout connect 5000\n"
         << "  timeout client 50000\n  timeout server 50000\n"
         << "frontend web\n  bind 127.0.0.1:" << port_ << "\n  default_backend vault\n"
         << "backend vault\n";
    if (kind_ == Kind::kHaproxyReuseAlways) {
      text << "  http-reuse always\n";
    }
    text << "  server front 127.0.0.1:" << web_port << "\n";
  }

  Kind kind_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

#endif  // TESTS_E2E_REVERSEPROXYPEERS_H_
