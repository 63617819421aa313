// The senders of plain bytes: to a socket (NaiveDataSender) or into a TLS connection
// (SSLDataSender).
#ifndef NIMBRASERVER_AGENT_TUNNEL_STANDARDDATASENDER_H_
#define NIMBRASERVER_AGENT_TUNNEL_STANDARDDATASENDER_H_

#include "nimbraserver/agent/tunnel/ITunnelLogger.h"
#include "nimbraserver/agent/tunnel/SSLManager.h"
#include "nimbraserver/agent/tunnel/SocketManager.h"
#include "nimbraserver/agent/tunnel/TunnelComponents.h"

class StandardDataSender : public IDataSender {
 public:
  StandardDataSender(ITunnelLogger& logger, int fd, ISocketManager& sockets)
      : logger_(logger), fd_(fd), sockets_(sockets) {}
  // Throws TunnelBaseException unless the whole context went out.
  void Send(TunnelDataContext& context) override;

 protected:
  virtual int WriteBytes(const unsigned char* data, int n) = 0;

  ITunnelLogger& logger_;
  int fd_;
  ISocketManager& sockets_;
};

class NaiveDataSender : public StandardDataSender {
 public:
  using StandardDataSender::StandardDataSender;

 protected:
  int WriteBytes(const unsigned char* data, int n) override;
};

class SSLDataSender : public StandardDataSender {
 public:
  SSLDataSender(ITunnelLogger& logger, int fd, ISocketManager& sockets, SSLManager& tls)
      : StandardDataSender(logger, fd, sockets), tls_(tls) {}

 protected:
  int WriteBytes(const unsigned char* data, int n) override;

 private:
  SSLManager& tls_;
};

#endif  // NIMBRASERVER_AGENT_TUNNEL_STANDARDDATASENDER_H_
