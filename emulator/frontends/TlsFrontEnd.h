// TlsFrontEnd: the vault's TLS port. It accepts TLS 1.2 on an address and port of its own with
// the vault's certificate and key (PEM files) and relays each connection's decrypted bytes to
// the emulator's ordinary port (on the address the vault listens on), on a connection of its own
// per client connection, with the server role of the session server's own tunnel.
//
//   TlsFrontEnd tls({.vault_port = vault.port(), .address = "127.0.0.2", .port = 4443,
//                    .cert_file = "vault.pem", .key_file = "vault.key"});
//   std::string why;
//   if (!tls.Start(&why)) { ... }
//   ...
//   tls.Stop();   // within the listener's 2-second poll, after the open relays end
#ifndef EMULATOR_FRONTENDS_TLSFRONTEND_H_
#define EMULATOR_FRONTENDS_TLSFRONTEND_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

class GenericTunnelListenerServer;
class BasicTunnelConnectionHandler;
class ITunnelLogger;

struct TlsFrontEndOptions {
  std::string vault_address = "127.0.0.1";  // where the emulator's ordinary port listens
  uint16_t vault_port = 0;                  // the emulator's ordinary port
  std::string address = "127.0.0.1";  // a loopback address to listen on
  uint16_t port = 0;                  // 0: a free port
  std::string cert_file;              // the vault's certificate (PEM)
  std::string key_file;               // its private key (PEM, unencrypted)
  int io_timeout_seconds = 30;
};

class TlsFrontEnd {
 public:
  explicit TlsFrontEnd(TlsFrontEndOptions options);
  TlsFrontEnd(const TlsFrontEnd&) = delete;
  TlsFrontEnd& operator=(const TlsFrontEnd&) = delete;
  ~TlsFrontEnd();

  // Loads the certificate and key and listens. False with the reason in |out_why|.
  bool Start(std::string* out_why);
  // Stops listening and waits for every relay. May run twice.
  void Stop();
  uint16_t port() const;

 private:
  struct Keys;

  TlsFrontEndOptions options_;
  std::unique_ptr<Keys> keys_;
  std::unique_ptr<ITunnelLogger> logger_;
  std::unique_ptr<BasicTunnelConnectionHandler> handler_;
  std::unique_ptr<GenericTunnelListenerServer> listener_;
  std::atomic<bool> stop_{false};
  std::atomic<int> state_{0};  // 0 starting, 1 listening, 2 ended
  std::string failure_;
  std::thread thread_;
};

#endif  // EMULATOR_FRONTENDS_TLSFRONTEND_H_
