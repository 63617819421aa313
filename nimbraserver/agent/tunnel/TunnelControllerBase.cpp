#include "nimbraserver/agent/tunnel/TunnelControllerBase.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "TSPKI/TLSConnection.h"
#include "nimbraserver/agent/tunnel/SocketManager.h"
#include "nimbraserver/agent/tunnel/TunnelExceptions.h"
#include "nimbraserver/agent/tunnel/TunnelFactory.h"

namespace {

constexpr char kUnit[] = "TunnelControllerBase";
// How long the selector of a relay waits before it looks at the stop flags again.
constexpr int kSelectorSeconds = 5;

// Bounds every blocking send and receive on |fd| to |seconds| (0: no bound).
void BoundSocketWaits(int fd, int32_t seconds) {
  const timeval bound{seconds > 0 ? seconds : 0, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
}

}  // namespace

TunnelControllerBase::TunnelControllerBase(int dest_fd_in, int source_fd_in, uint16_t dest_port_in,
                                           std::string dest_host_in, int32_t timeout_in,
                                           int32_t transport_in, bool client, X509* certificate_in,
                                           EVP_PKEY* private_key_in, std::string server_name_in,
                                           std::string ca_file_in)
    : dest_fd(dest_fd_in), source_fd(source_fd_in), dest_port(dest_port_in),
      dest_host(std::move(dest_host_in)), transport(transport_in), certificate(certificate_in),
      private_key(private_key_in), server_name(std::move(server_name_in)),
      ca_file(std::move(ca_file_in)), timeout_seconds(timeout_in), client_(client) {}

TunnelControllerBase::~TunnelControllerBase() {
  TunnelCloseConnection(dest_fd);
  TunnelCloseConnection(source_fd);
}

in_addr TunnelControllerBase::ResolveAddress() const {
  in_addr address{};
  if (::inet_pton(AF_INET, dest_host.c_str(), &address) == 1) {
    return address;
  }
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(dest_host.c_str(), nullptr, nullptr, &found);
  if (rc != 0 || found == nullptr) {
    throw TunnelBaseException(kUnit, 1, rc, LastSocketError());
  }
  bool have = false;
  for (const addrinfo* a = found; a != nullptr && !have; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
      have = true;
    }
  }
  ::freeaddrinfo(found);
  if (!have || address.s_addr == INADDR_NONE) {
    throw TunnelBaseException(kUnit, 2, 0, LastSocketError());
  }
  return address;
}

void TunnelControllerBase::Connect() {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(dest_port);
  where.sin_addr = ResolveAddress();
  // The connection and the TLS handshake on it wait no longer than the vault's timeout: a peer
  // that takes the connection and never answers would hold this thread, and the stop that
  // joins it, for ever. The relay lifts the bound once it runs (it reads what select found).
  BoundSocketWaits(dest_fd, timeout_seconds);
  const int rc = ::connect(dest_fd, reinterpret_cast<const sockaddr*>(&where), sizeof where);
  if (rc != 0) {
    throw TunnelBaseException(kUnit, 3, rc, LastSocketError());
  }
}

void TunnelThreadRunner(TunnelControllerBase& controller) {
  ITunnelLogger* logger = controller.Logger();
  SocketManager sockets(controller.max_transfer_size, controller.timeout_seconds);
  try {
    controller.Connect();
    TunnelSendPiecesAtOnce(controller.source_fd);
    TunnelSendPiecesAtOnce(controller.dest_fd);
    TunnelContainerParms parms;
    parms.source_fd = controller.source_fd;
    parms.dest_fd = controller.dest_fd;
    parms.selector_timeout_seconds = kSelectorSeconds;
    parms.logger = logger;
    parms.sockets = &sockets;
    parms.crypto_handler = controller.crypto_handler;
    parms.client = controller.IsClient();
    parms.transport = controller.transport;
    parms.certificate = controller.certificate;
    parms.private_key = controller.private_key;
    parms.server_name = controller.server_name;
    parms.ca_file = controller.ca_file;
    // The TLS client's handshake runs while the container is made.
    struct Handshake {
      Handshake(const TunnelControllerBase& c, bool tls_client)
          : controller(c), told(tls_client && c.handshake_under_way) {
        if (told) {
          controller.handshake_under_way(controller.source_fd, true);
          // What follows the destination's first answer (the certificate's checks) is no
          // silence of the destination.
          SetTLSPeerAnsweredHook(
              [this] { controller.handshake_under_way(controller.source_fd, false); });
        }
      }
      ~Handshake() {
        if (told) {
          SetTLSPeerAnsweredHook(nullptr);
          controller.handshake_under_way(controller.source_fd, false);
        }
      }
      const TunnelControllerBase& controller;
      const bool told;
    };
    std::unique_ptr<TunnelContainer> relay;
    {
      const Handshake handshake(
          controller, controller.IsClient() && controller.transport == kTunnelTransportTls);
      relay = TunnelFactory::CreateContainer(parms);
    }
    BoundSocketWaits(controller.dest_fd, 0);
    // The logger is shared by every connection of a listener: from the first relay on, its
    // level-1 lines are written.
    relay->Logger().SetThreshold(1);
    relay->Run();
  } catch (const SSLException& e) {
    if (logger != nullptr) {
      logger->Log(0, e.Message().c_str());
    }
    if ((e.CertificateRefused() || !e.Refusal().empty()) && controller.certificate_refused) {
      controller.certificate_refused(controller.source_fd, e);
    }
  } catch (const GenericException& e) {
    if (logger != nullptr) {
      logger->Log(0, e.Message().c_str());
    }
  } catch (const std::exception& e) {
    // Nothing may leave a connection thread.
    if (logger != nullptr) {
      logger->Log(0, e.what());
    }
  }
}
