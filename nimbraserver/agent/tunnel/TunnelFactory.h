// Builds the relay of one tunnel connection for its transport:
//
//   transport       source to destination                 destination to source
//   0 plain         socket -> socket                      socket -> socket
//   1 framed client socket -> seal -> frame               frame -> unseal -> socket
//   1 framed server frame -> unseal -> socket              socket -> seal -> frame
//   2 TLS client    socket -> TLS (connected here)        TLS -> socket
//   2 TLS server    TLS (accepted here) -> socket         socket -> TLS
//
//   std::unique_ptr<TunnelContainer> relay = TunnelFactory::CreateContainer({...});
//   relay->Run();
#ifndef NIMBRASERVER_AGENT_TUNNEL_TUNNELFACTORY_H_
#define NIMBRASERVER_AGENT_TUNNEL_TUNNELFACTORY_H_

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>

#include "nimbrageneric/crypto/ISymmetricSeal.h"
#include "nimbraserver/agent/tunnel/ITunnelLogger.h"
#include "nimbraserver/agent/tunnel/SocketManager.h"
#include "nimbraserver/agent/tunnel/TunnelContainer.h"

enum TunnelTransport : int32_t {
  kTunnelTransportPlain = 0,
  kTunnelTransportFramed = 1,
  kTunnelTransportTls = 2,
};

struct TunnelContainerParms {
  int source_fd = -1;
  int dest_fd = -1;
  int selector_timeout_seconds = 5;
  ITunnelLogger* logger = nullptr;  // null: the container's own StubLogger
  ISocketManager* sockets = nullptr;
  ISymmetricSeal* crypto_handler = nullptr;  // transport 1: the seal, copied by the container
  bool client = true;
  int32_t transport = kTunnelTransportPlain;
  X509* certificate = nullptr;  // transport 2, server: kept by the caller
  EVP_PKEY* private_key = nullptr;
  std::string server_name;  // transport 2, client: the name or address the vault must carry
  std::string ca_file;      // transport 2, client: the trust list
};

class TunnelFactory {
 public:
  // Throws TunnelBaseException for an unknown transport or transport 1 without a seal, and
  // SSLException when the TLS side cannot be set up (each logged at level 0 first).
  static std::unique_ptr<TunnelContainer> CreateContainer(const TunnelContainerParms& parms);
};

#endif  // NIMBRASERVER_AGENT_TUNNEL_TUNNELFACTORY_H_
