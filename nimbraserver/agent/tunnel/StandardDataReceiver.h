// The receivers of plain bytes: from a socket (NaiveDataReceiver) or from a TLS connection
// (SSLDataReceiver). One Receive takes everything pending at that moment, reading again while a
// read brought a whole receive buffer's worth.
#ifndef NIMBRASERVER_AGENT_TUNNEL_STANDARDDATARECEIVER_H_
#define NIMBRASERVER_AGENT_TUNNEL_STANDARDDATARECEIVER_H_

#include <cstddef>

#include "nimbraserver/agent/tunnel/ITunnelLogger.h"
#include "nimbraserver/agent/tunnel/SSLManager.h"
#include "nimbraserver/agent/tunnel/SocketManager.h"
#include "nimbraserver/agent/tunnel/TunnelComponents.h"

// One transfer never grows past this, whatever the maximum transfer size: bytes still pending
// wait for the next turn of the relay.
inline constexpr size_t kTunnelTransferCap = 16u << 20;

class StandardDataReceiver : public IDataReceiver {
 public:
  StandardDataReceiver(ITunnelLogger& logger, int fd, ISocketManager& sockets);
  // Throws TunnelBaseException when nothing is pending (the peer closed) or a read falls short.
  void Receive(TunnelDataContext& context) override;

 protected:
  virtual int ReadBytes(unsigned char* buffer, int n) = 0;
  // The bytes waiting, or negative when the query failed.
  virtual long GetPendingBytes() = 0;

  ITunnelLogger& logger_;
  int fd_;
  ISocketManager& sockets_;
  int receive_buffer_size_;
};

class NaiveDataReceiver : public StandardDataReceiver {
 public:
  using StandardDataReceiver::StandardDataReceiver;

 protected:
  int ReadBytes(unsigned char* buffer, int n) override;
  long GetPendingBytes() override;
};

class SSLDataReceiver : public StandardDataReceiver {
 public:
  SSLDataReceiver(ITunnelLogger& logger, int fd, ISocketManager& sockets, SSLManager& tls)
      : StandardDataReceiver(logger, fd, sockets), tls_(tls) {}

 protected:
  int ReadBytes(unsigned char* buffer, int n) override;
  long GetPendingBytes() override;

 private:
  SSLManager& tls_;
};

#endif  // NIMBRASERVER_AGENT_TUNNEL_STANDARDDATARECEIVER_H_
