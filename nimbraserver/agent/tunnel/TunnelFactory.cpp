#include "nimbraserver/agent/tunnel/TunnelFactory.h"

#include "nimbrageneric/crypto/CryptoManager.h"
#include "nimbraserver/agent/tunnel/NBDataTransport.h"
#include "nimbraserver/agent/tunnel/StandardDataReceiver.h"
#include "nimbraserver/agent/tunnel/StandardDataSender.h"
#include "nimbraserver/agent/tunnel/TunnelExceptions.h"

namespace {

constexpr char kUnit[] = "TunnelFactory";

std::unique_ptr<ITunnelLogic> Logic(ITunnelLogger& logger, std::unique_ptr<IDataReceiver> receiver,
                                    std::unique_ptr<IDataDecrypter> decrypter,
                                    std::unique_ptr<IDataEncrypter> encrypter,
                                    std::unique_ptr<IDataSender> sender) {
  return std::make_unique<DirectTunnelLogic>(std::move(receiver), std::move(sender),
                                             std::move(decrypter), std::move(encrypter), logger);
}

void BuildPlain(const TunnelContainerParms& p, TunnelContainer& c) {
  ITunnelLogger& log = c.Logger();
  ISocketManager& s = *p.sockets;
  c.source_to_dest = Logic(log, std::make_unique<NaiveDataReceiver>(log, p.source_fd, s), nullptr,
                           nullptr, std::make_unique<NaiveDataSender>(log, p.dest_fd, s));
  c.dest_to_source = Logic(log, std::make_unique<NaiveDataReceiver>(log, p.dest_fd, s), nullptr,
                           nullptr, std::make_unique<NaiveDataSender>(log, p.source_fd, s));
  c.selector =
      std::make_unique<TunnelSocketSelector>(p.source_fd, p.dest_fd, p.selector_timeout_seconds, s);
}

void BuildFramed(const TunnelContainerParms& p, TunnelContainer& c) {
  ITunnelLogger& log = c.Logger();
  if (p.crypto_handler == nullptr) {
    log.Log(0, "Error: Orvane protocol cannot work without cryptographic handler.");
    throw TunnelBaseException(kUnit, 1, -1, -1);
  }
  auto manager = std::make_unique<CryptoManager>(p.crypto_handler);
  if (!manager->HasSeal()) {
    log.Log(0, "Error: Orvane protocol cannot work without cryptographic handler.");
    throw TunnelBaseException(kUnit, 2, -1, -1);
  }
  ICryptoManager& crypto = *manager;
  c.crypto = std::move(manager);
  ISocketManager& s = *p.sockets;
  // The framed side is the destination for a client, the source for a server.
  const int plain_fd = p.client ? p.source_fd : p.dest_fd;
  const int framed_fd = p.client ? p.dest_fd : p.source_fd;
  auto outward = Logic(log, std::make_unique<NaiveDataReceiver>(log, plain_fd, s), nullptr,
                       std::make_unique<NBDataEncrypter>(log, crypto),
                       std::make_unique<NBDataSender>(log, framed_fd, s, crypto));
  auto inward = Logic(log, std::make_unique<NBDataReceiver>(log, framed_fd, s, crypto),
                      std::make_unique<NBDataDecrypter>(log, crypto), nullptr,
                      std::make_unique<NaiveDataSender>(log, plain_fd, s));
  c.source_to_dest = p.client ? std::move(outward) : std::move(inward);
  c.dest_to_source = p.client ? std::move(inward) : std::move(outward);
  c.selector =
      std::make_unique<TunnelSocketSelector>(p.source_fd, p.dest_fd, p.selector_timeout_seconds, s);
}

void BuildTls(const TunnelContainerParms& p, TunnelContainer& c) {
  ITunnelLogger& log = c.Logger();
  ISocketManager& s = *p.sockets;
  std::unique_ptr<SSLManager> tls;
  try {
    if (p.client) {
      tls = std::make_unique<SSLClientManager>();
      tls->Connect(p.dest_fd, p.server_name, p.ca_file, true);
    } else {
      tls = std::make_unique<SSLServerManager>();
      tls->Accept(p.source_fd, p.certificate, p.private_key);
    }
  } catch (const SSLException& e) {
    const std::string line =
        p.client ? "TLS connection to " + p.server_name + " failed: " + e.Details() : e.Details();
    log.Log(0, line.c_str());
    throw;
  }
  SSLManager& t = *tls;
  c.tls = std::move(tls);
  const int tls_fd = p.client ? p.dest_fd : p.source_fd;
  const int plain_fd = p.client ? p.source_fd : p.dest_fd;
  auto outward = Logic(log, std::make_unique<NaiveDataReceiver>(log, plain_fd, s), nullptr,
                       nullptr, std::make_unique<SSLDataSender>(log, tls_fd, s, t));
  auto inward = Logic(log, std::make_unique<SSLDataReceiver>(log, tls_fd, s, t), nullptr, nullptr,
                      std::make_unique<NaiveDataSender>(log, plain_fd, s));
  c.source_to_dest = p.client ? std::move(outward) : std::move(inward);
  c.dest_to_source = p.client ? std::move(inward) : std::move(outward);
  c.selector = std::make_unique<SSLTunnelSelector>(p.source_fd, p.dest_fd,
                                                   p.selector_timeout_seconds, s, t);
}

}  // namespace

std::unique_ptr<TunnelContainer> TunnelFactory::CreateContainer(const TunnelContainerParms& parms) {
  auto container = std::make_unique<TunnelContainer>(parms.logger);
  switch (parms.transport) {
    case kTunnelTransportPlain:
      BuildPlain(parms, *container);
      break;
    case kTunnelTransportFramed:
      BuildFramed(parms, *container);
      break;
    case kTunnelTransportTls:
      BuildTls(parms, *container);
      break;
    default:
      container->Logger().Log(0, "Error: Unsupported protocol type.");
      throw TunnelBaseException(kUnit, 3, -1, -1);
  }
  return container;
}
