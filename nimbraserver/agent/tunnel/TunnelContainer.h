// One tunnel connection's relay: two one-way logics (source to destination and back), each a
// receiver, an optional decrypter, an optional encrypter and a sender, and the selector that
// says which side has data. TunnelFactory builds it; Run relays until a side closes or every
// relay is told to stop.
#ifndef NIMBRASERVER_AGENT_TUNNEL_TUNNELCONTAINER_H_
#define NIMBRASERVER_AGENT_TUNNEL_TUNNELCONTAINER_H_

#include <atomic>
#include <memory>

#include "nimbrageneric/crypto/ICryptoManager.h"
#include "nimbraserver/agent/tunnel/ITunnelLogger.h"
#include "nimbraserver/agent/tunnel/SSLManager.h"
#include "nimbraserver/agent/tunnel/TunnelComponents.h"
#include "nimbraserver/agent/tunnel/TunnelSelector.h"

class ITunnelLogic {
 public:
  virtual ~ITunnelLogic() = default;
  // One transfer: receive, decrypt, encrypt, send. Throws TunnelBaseException.
  virtual void Transfer() = 0;
};

// Owns its components; an absent one is replaced by a stub.
class DirectTunnelLogic : public ITunnelLogic {
 public:
  DirectTunnelLogic(std::unique_ptr<IDataReceiver> receiver, std::unique_ptr<IDataSender> sender,
                    std::unique_ptr<IDataDecrypter> decrypter,
                    std::unique_ptr<IDataEncrypter> encrypter, ITunnelLogger& logger);
  ~DirectTunnelLogic() override;
  void Transfer() override;

 private:
  std::unique_ptr<IDataReceiver> receiver_;
  std::unique_ptr<IDataSender> sender_;
  std::unique_ptr<IDataDecrypter> decrypter_;
  std::unique_ptr<IDataEncrypter> encrypter_;
  bool has_encrypter_;
  ITunnelLogger& logger_;
};

class TunnelContainer {
 public:
  // |logger| null: the container's own StubLogger (threshold 0).
  explicit TunnelContainer(ITunnelLogger* logger);
  virtual ~TunnelContainer();
  TunnelContainer(const TunnelContainer&) = delete;
  TunnelContainer& operator=(const TunnelContainer&) = delete;

  // Relays until a transfer or the selector fails (a closed peer is the normal case) or a stop
  // flag is set; never throws a tunnel exception outward.
  void Run();
  void Stop() { stop_.store(true); }
  ITunnelLogger& Logger() { return *logger_; }

  // Filled by the factory, destroyed in reverse of the order they are needed: the selector, the
  // logics (with their components), the crypto manager, the TLS manager.
  std::unique_ptr<ITunnelLogic> source_to_dest;
  std::unique_ptr<ITunnelLogic> dest_to_source;
  std::unique_ptr<ITunnelSelector> selector;
  std::unique_ptr<ICryptoManager> crypto;
  std::unique_ptr<SSLManager> tls;

 private:
  StubLogger stub_;
  ITunnelLogger* logger_;
  std::atomic<bool> stop_{false};
};

// Sets the process-wide stop flag: every relay ends at its next turn.
void StopAllTunnels();
bool AreAllTunnelsStopped();
// Clears it, for the tunnel of an agent started again in the same process.
void ResetAllTunnelsStop();

#endif  // NIMBRASERVER_AGENT_TUNNEL_TUNNELCONTAINER_H_
