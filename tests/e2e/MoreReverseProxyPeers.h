// MoreReverseProxyPeers: Debian's apache2 (mod_proxy), lighttpd (mod_proxy), varnish, caddy and
// haproxy (with `option forwardfor`) as the web server before the emulator's web front end, for
// the end-to-end tests of the HTTP tunnel; each on a free loopback port with a configuration the
// test writes in the shape an operator gives it (the package's defaults and a bare pass to the
// front end).
//
//   Front apache(Front::Kind::kApache);
//   std::string why;
//   if (!apache.Start(folder, web_port, &why)) { ... }
//   ...the vault: 127.0.0.1:apache.port(), BEHINDFIREWALL=YES...
#ifndef TESTS_E2E_MOREREVERSEPROXYPEERS_H_
#define TESTS_E2E_MOREREVERSEPROXYPEERS_H_

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/SquidPeer.h"
#include "testsupport/LoopbackPort.h"

// One of the four before one port of the loopback; stopped when the object goes.
class Front {
 public:
  enum class Kind {
    kApache,            // Debian's apache2.conf shape, mpm_event, a bare ProxyPass
    kApacheKeepAlive,   // ...with keepalive=On on the ProxyPass
    kLighttpd,          // mod_proxy with its defaults
    kVarnish,           // varnishd -b with the built-in VCL
    kCaddy,             // a bare reverse_proxy
    kNginxBodyLimit,    // nginx's bare proxy_pass with client_max_body_size 100k
    kNginxReadTimeout,  // ...with proxy_read_timeout 2s
    kHaproxyForwardFor  // haproxy's defaults with option forwardfor (X-Forwarded-For)
  };

  explicit Front(Kind kind) : kind_(kind) {}
  Front(const Front&) = delete;
  Front& operator=(const Front&) = delete;
  ~Front() { Stop(); }

  const char* program() const {
    switch (kind_) {
      case Kind::kApache:
      case Kind::kApacheKeepAlive:
        return "/usr/sbin/apache2";
      case Kind::kLighttpd:
        return "/usr/sbin/lighttpd";
      case Kind::kVarnish:
        return "/usr/sbin/varnishd";
      case Kind::kCaddy:
        return "/usr/bin/caddy";
      case Kind::kNginxBodyLimit:
      case Kind::kNginxReadTimeout:
        return "/usr/sbin/nginx";
      case Kind::kHaproxyForwardFor:
        return "/usr/sbin/haproxy";
    }
    return "";
  }
  const char* name() const {
    switch (kind_) {
      case Kind::kApache:
        return "apache";
      case Kind::kApacheKeepAlive:
        return "apache with keepalive=On";
      case Kind::kLighttpd:
        return "lighttpd";
      case Kind::kVarnish:
        return "varnish";
      case Kind::kCaddy:
        return "caddy";
      case Kind::kNginxBodyLimit:
        return "nginx with client_max_body_size 100k";
      case Kind::kNginxReadTimeout:
        return "nginx with proxy_read_timeout 2s";
      case Kind::kHaproxyForwardFor:
        return "haproxy with option forwardfor";
    }
    return "";
  }

  // False with the reason when the front does not listen within ten seconds.
  bool Start(const std::string& folder, uint16_t web_port, std::string* why) {
    port_ = testsupport::UnusedLoopbackPort();
    std::vector<std::string> args = {program()};
    switch (kind_) {
      case Kind::kApache:
      case Kind::kApacheKeepAlive:
        WriteApache(folder, web_port);
        args.insert(args.end(), {"-f", folder + "/apache2.conf", "-D", "FOREGROUND"});
        break;
      case Kind::kLighttpd:
        WriteLighttpd(folder, web_port);
        args.insert(args.end(), {"-D", "-f", folder + "/lighttpd.conf"});
        break;
      case Kind::kVarnish:
        // -j none: no jail, so that it runs as whoever starts it; no management port, a small
        // cache and one small thread pool (its 2 x 100 threads are a load beside the tests).
        args.insert(args.end(), {"-F", "-j", "none", "-n", folder + "/varnish", "-a",
                                 "127.0.0.1:" + std::to_string(port_), "-b",
                                 "127.0.0.1:" + std::to_string(web_port), "-s", "malloc,16m",
                                 "-T", "none", "-p", "thread_pools=1", "-p",
                                 "thread_pool_min=10"});
        break;
      case Kind::kCaddy:
        WriteCaddy(folder, web_port);
        args.insert(args.end(),
                    {"run", "--config", folder + "/Caddyfile", "--adapter", "caddyfile"});
        break;
      case Kind::kNginxBodyLimit:
      case Kind::kNginxReadTimeout:
        WriteNginx(folder, web_port);
        args.insert(args.end(), {"-p", folder, "-c", folder + "/nginx.conf"});
        break;
      case Kind::kHaproxyForwardFor:
        WriteHaproxy(folder, web_port);
        args.insert(args.end(), {"-db", "-f", folder + "/haproxy.cfg"});
        break;
    }
    pid_ = SpawnPeer(args, folder + "/front.out",
                     {{"HOME", folder}, {"XDG_DATA_HOME", folder}, {"XDG_CONFIG_HOME", folder}});
    return ListensWithin10s(&pid_, port_, folder + "/front.out", name(), why);
  }
  // Each stops at once on TERM (apache's graceful stop is WINCH, not TERM).
  void Stop() { StopPeer(&pid_); }
  uint16_t port() const { return port_; }

 private:
  void WriteApache(const std::string& folder, uint16_t web_port) const {
    const std::string modules = "/usr/lib/apache2/modules/";
    std::ofstream text(folder + "/apache2.conf");
    text << "ServerRoot " << folder << "\nDefaultRuntimeDir " << folder << "\nPidFile " << folder
         << "/apache2.pid\nErrorLog " << folder << "/error.log\nLogLevel warn\n"
         << "ServerName 127.0.0.1\nListen 127.0.0.1:" << port_ << "\n";
    for (const char* m : {"mpm_event", "authz_core", "proxy", "proxy_http"}) {
      text << "LoadModule " << m << "_module " << modules << "mod_" << m << ".so\n";
    }
    if (geteuid() == 0) {
      // Started by root, its children would work as nobody: that needs nothing of the folder.
      text << "User nobody\nGroup nogroup\n";
    }
    // Debian's apache2.conf.
    text << "Timeout 300\nKeepAlive On\nMaxKeepAliveRequests 100\nKeepAliveTimeout 5\n"
         << "ProxyPass / http://127.0.0.1:" << web_port << "/"
         << (kind_ == Kind::kApacheKeepAlive ? " keepalive=On" : "") << "\n";
  }

  void WriteLighttpd(const std::string& folder, uint16_t web_port) const {
    std::ofstream text(folder + "/lighttpd.conf");
    text << "server.document-root = \"" << folder << "\"\nserver.bind = \"127.0.0.1\"\n"
         << "server.port = " << port_ << "\nserver.errorlog = \"" << folder << "/error.log\"\n"
         << "server.modules = (\"mod_proxy\")\n"
         << "proxy.server = (\"\" => ((\"host\" => \"127.0.0.1\", \"port\" => " << web_port
         << ")))\n";
  }

  void WriteCaddy(const std::string& folder, uint16_t web_port) const {
    std::ofstream text(folder + "/Caddyfile");
    text << "{\n  admin off\n  auto_https off\n  storage file_system " << folder
         << "/caddy\n}\nhttp://127.0.0.1:" << port_ << " {\n  reverse_proxy 127.0.0.1:" << web_port
         << "\n}\n";
  }

  void WriteNginx(const std::string& folder, uint16_t web_port) const {
    std::ofstream text(folder + "/nginx.conf");
    // Started by root, nginx's workers would work as nobody, who may not write the folder.
    text << (geteuid() == 0 ? "user root;\n" : "") << "daemon off;\nworker_processes 1;\npid "
         << folder << "/nginx.pid;\nerror_log " << folder
         << "/error.log;\nevents {\n  worker_connections 768;\n}\nhttp {\n"
         << "  access_log off;\n  client_body_temp_path " << folder << "/body;\n"
         << "  proxy_temp_path " << folder << "/proxy;\n  fastcgi_temp_path " << folder
         << "/fastcgi;\n  uwsgi_temp_path " << folder << "/uwsgi;\n  scgi_temp_path " << folder
         << "/scgi;\n"
         << (kind_ == Kind::kNginxBodyLimit ? "  client_max_body_size 100k;\n" : "")
         << "  server {\n    listen 127.0.0.1:" << port_
         << ";\n    location / {\n      proxy_pass http://127.0.0.1:" << web_port << ";\n"
         << (kind_ == Kind::kNginxReadTimeout ? "      proxy_read_timeout 2s;\n" : "")
         << "    }\n  }\n}\n";
  }

  void WriteHaproxy(const std::string& folder, uint16_t web_port) const {
    std::ofstream text(folder + "/haproxy.cfg");
    text << "global\n  maxconn 256\ndefaults\n  mode http\n  option dontlognull\n"
         << "  option forwardfor\n  timeout connect 5000\n  timeout client 50000\n"
         << "  timeout server 50000\nfrontend web\n  bind 127.0.0.1:" << port_
         << "\n  default_backend vault\nbackend vault\n  server front 127.0.0.1:" << web_port
         << "\n";
  }

  Kind kind_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

#endif  // TESTS_E2E_MOREREVERSEPROXYPEERS_H_
