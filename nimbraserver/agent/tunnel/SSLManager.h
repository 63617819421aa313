// The TLS side of a tunnel connection over one TLS connection of the PKI library: the client
// (the vault side of the session server's tunnel) connects, the server accepts.
//
//   SSLClientManager tls;
//   tls.Connect(fd, "10.0.0.5", "/etc/dorix/vault-ca.pem", true);   // SSLException on failure
//   int n = tls.Write(data, len);  n = tls.Read(buffer, size);       // -1 on a TLS failure
#ifndef NIMBRASERVER_AGENT_TUNNEL_SSLMANAGER_H_
#define NIMBRASERVER_AGENT_TUNNEL_SSLMANAGER_H_

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "TSPKI/TLSConnection.h"

class SSLManager {
 public:
  virtual ~SSLManager() = default;
  // Server role: installs |certificate| and |key| (the caller keeps them) and accepts TLS on
  // |fd|. Throws SSLException.
  virtual void Accept(int fd, X509* certificate, EVP_PKEY* key) = 0;
  // Client role: verifies the chain against |ca_file| (with CRL checks when |crl_check|) and the
  // certificate's name or address against |server_name|, then connects on |fd|. Throws
  // SSLException with the TLS layer's reason.
  virtual void Connect(int fd, const std::string& server_name, const std::string& ca_file,
                       bool crl_check) = 0;
  // The count moved, or -1 on a TLS failure (a closed peer included).
  int Read(unsigned char* buffer, int n);
  int Write(const unsigned char* data, int n);
  void ShutDown();
  // Lets the connection process what has arrived and returns the decrypted bytes waiting.
  int GetPendingBytes();
  virtual bool IsServer() const = 0;

 protected:
  virtual TLSConnection& Connection() = 0;
};

class SSLClientManager : public SSLManager {
 public:
  ~SSLClientManager() override;
  void Accept(int fd, X509* certificate, EVP_PKEY* key) override;
  void Connect(int fd, const std::string& server_name, const std::string& ca_file,
               bool crl_check) override;
  bool IsServer() const override { return false; }

 protected:
  TLSConnection& Connection() override { return *tls_; }

 private:
  std::unique_ptr<TLSClientConnection> tls_ = std::make_unique<TLSClientConnection>();
};

class SSLServerManager : public SSLManager {
 public:
  ~SSLServerManager() override;
  void Accept(int fd, X509* certificate, EVP_PKEY* key) override;
  void Connect(int fd, const std::string& server_name, const std::string& ca_file,
               bool crl_check) override;
  bool IsServer() const override { return true; }

 protected:
  TLSConnection& Connection() override { return tls_; }

 private:
  TLSServerConnection tls_;
};

#endif  // NIMBRASERVER_AGENT_TUNNEL_SSLMANAGER_H_
