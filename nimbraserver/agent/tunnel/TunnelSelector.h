// Which side of a tunnel connection has data: a select over the two sockets, and for a TLS side
// the decrypted bytes its connection holds.
#ifndef NIMBRASERVER_AGENT_TUNNEL_TUNNELSELECTOR_H_
#define NIMBRASERVER_AGENT_TUNNEL_TUNNELSELECTOR_H_

#include <sys/time.h>

#include "nimbraserver/agent/tunnel/SSLManager.h"
#include "nimbraserver/agent/tunnel/SocketManager.h"

// The numbers appear in no wire format; the names appear in log lines.
enum TunnelSelectorResult : int {
  SELECTOR_SOURCE_TO_DEST = 0,
  SELECTOR_DEST_TO_SOURCE = 1,
  SELECTOR_BOTH = 2,
  SELECTOR_TIMEOUT = 3,
  SELECTOR_ERROR = 4,
};

// "SELECTOR_SOURCE_TO_DEST" ... "SELECTOR_ERROR"; "**CORRUPTED!**" for any other value.
const char* TunnelSelectorResultName(int result);

class ITunnelSelector {
 public:
  virtual ~ITunnelSelector() = default;
  virtual int Select() = 0;
};

class TunnelSocketSelector : public ITunnelSelector {
 public:
  TunnelSocketSelector(int source_fd, int dest_fd, int timeout_seconds, ISocketManager& sockets);
  int Select() override;

 protected:
  // select over both sockets: -1 failed, 0 timed out, else the ready count with the flags set.
  int Wait(bool* out_source_ready, bool* out_dest_ready);

  int source_fd_;
  int dest_fd_;
  timeval timeout_;
  ISocketManager& sockets_;
};

class SSLTunnelSelector : public TunnelSocketSelector {
 public:
  SSLTunnelSelector(int source_fd, int dest_fd, int timeout_seconds, ISocketManager& sockets,
                    SSLManager& tls)
      : TunnelSocketSelector(source_fd, dest_fd, timeout_seconds, sockets), tls_(tls) {}
  int Select() override;

 private:
  SSLManager& tls_;
};

#endif  // NIMBRASERVER_AGENT_TUNNEL_TUNNELSELECTOR_H_
