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
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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
    kHaproxyReuseAlways,  // ...with http-reuse always
    kHaproxyMarkersAnew   // ...that passes a "comm" marker on a new server connection once told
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
      case Kind::kHaproxyMarkersAnew:
        return "haproxy that passes the control socket's marker on a new server connection";
    }
    return "";
  }

  // False with the reason when the proxy does not listen within ten seconds.
  bool Start(const std::string& folder, uint16_t web_port, std::string* why) {
    port_ = testsupport::UnusedLoopbackPort();
    folder_ = folder;
    const std::string conf = folder + (IsNginx() ? "/nginx.conf" : "/haproxy.cfg");
    {
      std::ofstream text(conf);
      if (IsNginx()) {
        WriteNginx(text, folder, web_port);
      } else {
        WriteHaproxy(text, web_port);
      }
    }
    pid_ = SpawnPeer(IsNginx() ? std::vector<std::string>{kNginx, "-p", folder, "-c", conf}
                               : std::vector<std::string>{kHaproxy, "-db", "-f", conf},
                     folder + "/proxy.out");
    return ListensWithin10s(&pid_, port_, folder + "/proxy.out", name(), why);
  }
  // Both stop at once on TERM (haproxy's soft stop, USR1, would wait for the connections still
  // open, a request that a failed test left at the vault among them).
  void Stop() { StopPeer(&pid_); }
  uint16_t port() const { return port_; }

  // From now on haproxy passes a request whose body is the 4 bytes "comm" (the control socket's
  // marker before the vault's reply) on a new server connection, as it did once it had closed
  // its idle server connections and took a new one for the next request: the front end, which
  // knows the keep-alive form's vault connection by its TCP connection, refuses it with 400.
  // kHaproxyMarkersAnew only; false with the reason when haproxy's admin socket does not take it.
  bool PassMarkersAnew(std::string* why) const {
    const std::string path = folder_ + "/admin.sock";
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    if (path.size() >= sizeof to.sun_path) {
      *why = "the admin socket's path is too long: " + path;
      return false;
    }
    std::memcpy(to.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const std::string command = "add acl " + folder_ + "/markers-anew.acl 127.0.0.1\n";
    std::string answer;
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        send(fd, command.data(), command.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(command.size())) {
      char buf[256];
      for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) {
        answer.append(buf, static_cast<size_t>(n));
      }
    } else {
      answer = std::string("no connection: ") + strerror(errno);
    }
    if (fd >= 0) {
      close(fd);
    }
    // haproxy answers a command it carried out with an empty line.
    if (answer.find_first_not_of("\n") != std::string::npos) {
      *why = "haproxy's admin socket answered: " + answer;
      return false;
    }
    return true;
  }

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
    const bool anew = kind_ == Kind::kHaproxyMarkersAnew;
    text << "global\n  maxconn 256\n";
    if (anew) {
      text << "  stats socket " << folder_ << "/admin.sock mode 600 level admin\n";
      std::ofstream(folder_ + "/markers-anew.acl").flush();  // empty: no marker passes anew
    }
    text << "defaults\n  mode http\n  option dontlognull\n  timeout connect 5000\n"
         << "  timeout client 50000\n  timeout server 50000\n"
         << "frontend web\n  bind 127.0.0.1:" << port_ << "\n";
    if (anew) {
      text << "  option http-buffer-request\n  acl anew src -f " << folder_
           << "/markers-anew.acl\n  use_backend anew if anew { req.body -m str comm }\n";
    }
    text << "  default_backend vault\nbackend vault\n";
    if (kind_ == Kind::kHaproxyReuseAlways) {
      text << "  http-reuse always\n";
    }
    text << "  server front 127.0.0.1:" << web_port << "\n";
    if (anew) {
      // Another server, so another connection to the same front end.
      text << "backend anew\n  http-reuse never\n  server front 127.0.0.1:" << web_port << "\n";
    }
  }

  Kind kind_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string folder_;
};

#endif  // TESTS_E2E_REVERSEPROXYPEERS_H_
