// One tunnel connection: the accepted socket and the socket to the destination, owned from
// construction and closed by the destructor, and the settings of its transport.
//
//   TunnelControllerBase controller(dest_fd, accepted_fd, 4443, "10.0.0.5", 30,
//                                   kTunnelTransportTls, true, nullptr, nullptr, "10.0.0.5",
//                                   "/etc/dorix/vault-ca.pem");
//   TunnelThreadRunner(controller);   // relays until a side closes; failures are logged
#ifndef NIMBRASERVER_AGENT_TUNNEL_TUNNELCONTROLLERBASE_H_
#define NIMBRASERVER_AGENT_TUNNEL_TUNNELCONTROLLERBASE_H_

#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <functional>
#include <string>

#include "nimbrageneric/crypto/ISymmetricSeal.h"
#include "nimbraserver/agent/tunnel/ITunnelLogger.h"

class SSLException;

class TunnelControllerBase {
 public:
  TunnelControllerBase(int dest_fd, int source_fd, uint16_t dest_port, std::string dest_host,
                       int32_t timeout_seconds, int32_t transport, bool client, X509* certificate,
                       EVP_PKEY* private_key, std::string server_name, std::string ca_file);
  virtual ~TunnelControllerBase();
  TunnelControllerBase(const TunnelControllerBase&) = delete;
  TunnelControllerBase& operator=(const TunnelControllerBase&) = delete;

  // Connects the destination socket to the destination. Throws TunnelBaseException.
  virtual void Connect();
  virtual bool IsClient() const { return client_; }
  // The destination's IPv4 address: a dotted text as it is, a name through getaddrinfo (the
  // first IPv4 answer). Throws TunnelBaseException.
  in_addr ResolveAddress() const;

  void SetLogger(ITunnelLogger* logger) { logger_ = logger; }
  ITunnelLogger* Logger() const { return logger_; }

  int dest_fd;
  int source_fd;
  uint16_t dest_port;
  std::string dest_host;
  // A seal for the framed transport; never given by the session server.
  ISymmetricSeal* crypto_handler = nullptr;
  int32_t transport;
  X509* certificate;
  EVP_PKEY* private_key;
  std::string server_name;
  std::string ca_file;
  int32_t max_transfer_size = -1;
  int32_t timeout_seconds;
  // Told, on the connection's thread and before the accepted socket is closed, when the TLS
  // client refused the destination's certificate, or its handshake failed otherwise with a
  // reason from the TLS layer (VerifyResult() 0): the accepted socket and the failure.
  std::function<void(int source_fd, const SSLException& failure)> certificate_refused;
  // Told, on the connection's thread, when the TLS client's handshake with the destination
  // begins (true), and when the destination first answered it or it is over (false; before
  // certificate_refused when it failed): the accepted socket.
  std::function<void(int source_fd, bool under_way)> handshake_under_way;

 private:
  ITunnelLogger* logger_ = nullptr;
  bool client_;
};

// Runs |controller|'s connection on the calling thread: connect, build the relay, relay, destroy
// it. A tunnel failure is logged at level 0 and ends only this connection; never throws.
void TunnelThreadRunner(TunnelControllerBase& controller);

#endif  // NIMBRASERVER_AGENT_TUNNEL_TUNNELCONTROLLERBASE_H_
