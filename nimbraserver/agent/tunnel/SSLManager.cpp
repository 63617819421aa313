#include "nimbraserver/agent/tunnel/SSLManager.h"

#include <algorithm>
#include <vector>

#include "nimbraserver/agent/tunnel/TunnelExceptions.h"

namespace {
constexpr char kUnit[] = "SSLManager";
}  // namespace

int SSLManager::Read(unsigned char* buffer, int n) {
  if (n <= 0) {
    return 0;
  }
  try {
    std::vector<unsigned char> piece(static_cast<size_t>(n));
    const int got = Connection().Read(piece);
    std::copy(piece.begin(), piece.begin() + got, buffer);
    OPENSSL_cleanse(piece.data(), piece.size());
    return got;
  } catch (const TLSException&) {
    return -1;
  }
}

int SSLManager::Write(const unsigned char* data, int n) {
  if (n <= 0) {
    return 0;
  }
  try {
    std::vector<unsigned char> piece(data, data + n);
    const int sent = Connection().Write(piece);
    OPENSSL_cleanse(piece.data(), piece.size());
    return sent;
  } catch (const TLSException&) {
    return -1;
  }
}

void SSLManager::ShutDown() { Connection().TLSShutDown(); }

int SSLManager::GetPendingBytes() {
  try {
    return Connection().Pending();
  } catch (const TLSException&) {
    return -1;
  }
}

SSLClientManager::~SSLClientManager() { tls_->TLSShutDown(); }

void SSLClientManager::Accept(int, X509*, EVP_PKEY*) {
  throw SSLException(kUnit, 1, "Error: SSLClientManager::Accept is not implemented.");
}

void SSLClientManager::Connect(int fd, const std::string& server_name, const std::string& ca_file,
                               bool crl_check) {
  // A connection made before is dropped with its state.
  tls_->TLSShutDown();
  tls_ = std::make_unique<TLSClientConnection>();
  try {
    tls_->TLSInit(server_name, ca_file, crl_check);
    tls_->Connect(fd);
  } catch (const TLSException& e) {
    throw SSLException(kUnit, 2, e.what(), e.VerifyResult(), e.Reason());
  }
}

SSLServerManager::~SSLServerManager() { tls_.TLSShutDown(); }

void SSLServerManager::Accept(int fd, X509* certificate, EVP_PKEY* key) {
  try {
    tls_.TLSInit(certificate, key, 0);
    tls_.Accept(fd);
  } catch (const TLSException& e) {
    throw SSLException(kUnit, 3, e.what());
  }
}

void SSLServerManager::Connect(int, const std::string&, const std::string&, bool) {
  throw SSLException(kUnit, 4, "Error: SSLServerManager::Connect is not implemented.");
}
