#include "emulator/frontends/TlsFrontEnd.h"

#include <openssl/pem.h>

#include <chrono>
#include <cstdio>

#include "nimbraserver/agent/tunnel/GenericTunnelListener.h"
#include "nimbraserver/agent/tunnel/TunnelExceptions.h"
#include "nimbraserver/agent/tunnel/TunnelFactory.h"

namespace {

// The relay's failure lines (level 0) go to standard error: standard output is the line the
// tests read. The trace of every transfer (level 1) is left out.
class StderrLogger : public ITunnelLogger {
 public:
  void Log(int32_t level, const char* text) override {
    if (level == 0) {
      Write(text);
    }
  }
  void Write(const char* text) override { std::fprintf(stderr, "vaultemu tls: %s\n", text); }
};

}  // namespace

struct TlsFrontEnd::Keys {
  ~Keys() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
};

TlsFrontEnd::TlsFrontEnd(TlsFrontEndOptions options) : options_(std::move(options)) {}

TlsFrontEnd::~TlsFrontEnd() { Stop(); }

uint16_t TlsFrontEnd::port() const { return listener_ ? listener_->BoundPort() : 0; }

bool TlsFrontEnd::Start(std::string* out_why) {
  keys_ = std::make_unique<Keys>();
  if (FILE* f = std::fopen(options_.cert_file.c_str(), "r")) {
    keys_->cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
  }
  if (FILE* f = std::fopen(options_.key_file.c_str(), "r")) {
    keys_->key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
  }
  if (keys_->cert == nullptr || keys_->key == nullptr) {
    *out_why = "the TLS port's certificate or key cannot be read";
    return false;
  }
  logger_ = std::make_unique<StderrLogger>();
  handler_ = std::make_unique<BasicTunnelConnectionHandler>();
  listener_ = std::make_unique<GenericTunnelListenerServer>(
      options_.port, options_.vault_address.c_str(), options_.vault_port, kTunnelTransportTls, 0,
      handler_.get(), logger_.get(), options_.io_timeout_seconds, [this] { return stop_.load(); },
      [this](bool listening) { state_ = listening ? 1 : 2; }, keys_->cert, keys_->key);
  listener_->SetBindAddress(options_.address);
  thread_ = std::thread([this] {
    try {
      listener_->Run();
    } catch (const GenericException& e) {
      failure_ = e.Message();
      state_ = 2;
    }
  });
  while (state_.load() == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (state_.load() != 1) {
    thread_.join();
    *out_why = "the TLS port does not listen: " + failure_;
    return false;
  }
  return true;
}

void TlsFrontEnd::Stop() {
  stop_ = true;
  if (thread_.joinable()) {
    thread_.join();
  }
}
