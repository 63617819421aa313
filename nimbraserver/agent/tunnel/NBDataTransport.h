// The framed encrypted transport (TunnelFrame.h): the encrypter seals one transfer, the sender
// writes the sealed header and the sealed data, the receiver reads and checks one message (its
// counter and its digest), the decrypter unseals the data. The counters are per direction of one
// connection, 64 bits wide, from 0.
#ifndef NIMBRASERVER_AGENT_TUNNEL_NBDATATRANSPORT_H_
#define NIMBRASERVER_AGENT_TUNNEL_NBDATATRANSPORT_H_

#include <cstdint>

#include "nimbrageneric/crypto/ICryptoManager.h"
#include "nimbraserver/agent/tunnel/ITunnelLogger.h"
#include "nimbraserver/agent/tunnel/SocketManager.h"
#include "nimbraserver/agent/tunnel/TunnelComponents.h"

class NBDataEncrypter : public IDataEncrypter {
 public:
  NBDataEncrypter(ITunnelLogger& logger, ICryptoManager& crypto)
      : logger_(logger), crypto_(crypto) {}
  void Encrypt(TunnelDataContext& context) override;

 private:
  ITunnelLogger& logger_;
  ICryptoManager& crypto_;
};

class NBDataDecrypter : public IDataDecrypter {
 public:
  NBDataDecrypter(ITunnelLogger& logger, ICryptoManager& crypto)
      : logger_(logger), crypto_(crypto) {}
  void Decrypt(TunnelDataContext& context) override;

 private:
  ITunnelLogger& logger_;
  ICryptoManager& crypto_;
};

class NBDataSender : public IDataSender {
 public:
  NBDataSender(ITunnelLogger& logger, int fd, ISocketManager& sockets, ICryptoManager& crypto)
      : logger_(logger), fd_(fd), sockets_(sockets), crypto_(crypto) {}
  void Send(TunnelDataContext& context) override;

 private:
  ITunnelLogger& logger_;
  int fd_;
  ISocketManager& sockets_;
  ICryptoManager& crypto_;
  uint64_t counter_ = 0;
};

class NBDataReceiver : public IDataReceiver {
 public:
  // Sets the socket's receive time-out to the socket layer's time-out.
  NBDataReceiver(ITunnelLogger& logger, int fd, ISocketManager& sockets, ICryptoManager& crypto);
  // One message into the context (its sealed data). Throws TunnelBaseException: code 100 for a
  // counter other than the one expected, 101 for a digest that does not match, 102 or 103 for a
  // header that does not decode or announces too much, or a crypto library code.
  void Receive(TunnelDataContext& context) override;

 private:
  ITunnelLogger& logger_;
  int fd_;
  ISocketManager& sockets_;
  ICryptoManager& crypto_;
  uint64_t expected_ = 0;
};

#endif  // NIMBRASERVER_AGENT_TUNNEL_NBDATATRANSPORT_H_
