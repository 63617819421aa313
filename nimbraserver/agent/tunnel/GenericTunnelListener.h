// The local tunnel's listener: accepts connections on a local port and runs each on a thread of
// its own through a connection handler, until its stop predicate says stop.
//
//   GenericTunnelListenerClient listener(port, "10.0.0.5", 4443, kTunnelTransportTls,
//                                        /*bind_all=*/0, &handler, &logger, 30, stop, state,
//                                        "10.0.0.5", "/etc/dorix/vault-ca.pem");
//   listener.Run();    // returns after a stop, once every connection has ended
//
// The state callback hears true once the socket listens and false when the accept loop has
// ended. With bind-all 0 the listener binds 127.0.0.1 only.
#ifndef NIMBRASERVER_AGENT_TUNNEL_GENERICTUNNELLISTENER_H_
#define NIMBRASERVER_AGENT_TUNNEL_GENERICTUNNELLISTENER_H_

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "nimbraserver/agent/tunnel/ITunnelLogger.h"

class ITunnelConnectionHandler;
class SSLException;

// What a connection thread is given; owned by that thread.
class TunnelHandlerParms {
 public:
  virtual ~TunnelHandlerParms();
  virtual bool IsClient() const = 0;
  virtual X509* GetCertificate() const { return nullptr; }
  virtual EVP_PKEY* GetPrivateKey() const { return nullptr; }
  virtual std::string GetServerName() const { return ""; }
  virtual std::string GetCAFile() const { return ""; }

  int socket = -1;  // the accepted socket; closed with the connection
  std::string dest_host;
  uint16_t dest_port = 0;
  int32_t transport = 0;
  int32_t timeout_seconds = 30;
  ITunnelConnectionHandler* handler = nullptr;
  ITunnelLogger* logger = nullptr;
};

class TunnelHandlerClientParms : public TunnelHandlerParms {
 public:
  bool IsClient() const override { return true; }
  std::string GetServerName() const override { return server_name; }
  std::string GetCAFile() const override { return ca_file; }

  std::string server_name;
  std::string ca_file;
};

// The server role (the vault's side of a TLS tunnel): the certificate and key belong to the
// listener's owner and outlive every connection.
class TunnelHandlerServerParms : public TunnelHandlerParms {
 public:
  bool IsClient() const override { return false; }
  X509* GetCertificate() const override { return certificate; }
  EVP_PKEY* GetPrivateKey() const override { return private_key; }

  X509* certificate = nullptr;
  EVP_PKEY* private_key = nullptr;
};

class ITunnelConnectionHandler {
 public:
  // Runs one connection to its end on the calling thread; never throws.
  virtual void HandleConnection(TunnelHandlerParms& parms) = 0;
  virtual ~ITunnelConnectionHandler() = default;
};

class GenericTunnelListener {
 public:
  GenericTunnelListener(uint16_t listen_port, std::string dest_host, uint16_t dest_port,
                        int32_t transport, int32_t bind_all, ITunnelConnectionHandler* handler,
                        ITunnelLogger* logger, int32_t timeout_seconds,
                        std::function<bool()> stop_requested,
                        std::function<void(bool)> state_callback);
  virtual ~GenericTunnelListener();
  GenericTunnelListener(const GenericTunnelListener&) = delete;
  GenericTunnelListener& operator=(const GenericTunnelListener&) = delete;

  // The accept loop, on the calling thread, until the stop predicate is true; then waits for
  // every connection thread. Throws TunnelBaseException when the socket cannot be set up or a
  // poll or accept fails.
  virtual void Run();
  // The port the socket is bound to (the listen port, or the one the system chose for 0); 0
  // before it is bound.
  uint16_t BoundPort() const { return bound_port_.load(); }
  // With bind-all 0, binds |address| (a dotted IPv4 loopback address) instead of 127.0.0.1.
  // Call before Run.
  void SetBindAddress(const std::string& address) { bind_address_ = address; }
  // From any thread: the accept loop looks at its stop predicate at once instead of at its next
  // poll, so that a stop gives the port up without delay.
  void Wake();

 protected:
  virtual int CreateListenSocket();
  // True when the listen socket has a connection; false when a stop was asked for meanwhile.
  virtual bool PollForTunnelRequests(int fd);
  virtual void StartHandlerThread(int accepted);
  virtual void ReapFinishedThreads();
  virtual std::unique_ptr<TunnelHandlerParms> CreateHandlerParms(int accepted) = 0;
  // Fills the members that every kind of parameters takes from the listener.
  void FillHandlerParms(TunnelHandlerParms& parms, int accepted) const;

  uint16_t listen_port_;
  std::string dest_host_;
  uint16_t dest_port_;
  int32_t bind_all_;
  int32_t transport_;
  ITunnelConnectionHandler* handler_;
  ITunnelLogger* logger_;
  int32_t timeout_seconds_;
  std::function<bool()> stop_requested_;
  std::function<void(bool)> state_callback_;
  std::atomic<uint16_t> bound_port_{0};
  std::string bind_address_ = "127.0.0.1";

 private:
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
    // A second descriptor of the connection's socket, kept until the thread is joined: a stop
    // shuts the socket down through it, so that a relay waiting in its select ends at once
    // (the thread's own descriptor may be closed and its number reused meanwhile).
    int wake_fd = -1;
  };
  // Joins the thread of |worker| and closes its second descriptor.
  static void Join(Worker& worker);
  std::list<std::unique_ptr<Worker>> workers_;
  StubLogger stub_;
  int wake_[2] = {-1, -1};  // a pipe: Wake writes a byte, the accept loop's poll hears it
};

class GenericTunnelListenerClient : public GenericTunnelListener {
 public:
  GenericTunnelListenerClient(uint16_t listen_port, std::string dest_host, uint16_t dest_port,
                              int32_t transport, int32_t bind_all,
                              ITunnelConnectionHandler* handler, ITunnelLogger* logger,
                              int32_t timeout_seconds, std::function<bool()> stop_requested,
                              std::function<void(bool)> state_callback, std::string server_name,
                              std::string ca_file);

 protected:
  std::unique_ptr<TunnelHandlerParms> CreateHandlerParms(int accepted) override;

 private:
  std::string server_name_;
  std::string ca_file_;
};

class GenericTunnelListenerServer : public GenericTunnelListener {
 public:
  GenericTunnelListenerServer(uint16_t listen_port, std::string dest_host, uint16_t dest_port,
                              int32_t transport, int32_t bind_all,
                              ITunnelConnectionHandler* handler, ITunnelLogger* logger,
                              int32_t timeout_seconds, std::function<bool()> stop_requested,
                              std::function<void(bool)> state_callback, X509* certificate,
                              EVP_PKEY* private_key);

 protected:
  std::unique_ptr<TunnelHandlerParms> CreateHandlerParms(int accepted) override;

 private:
  X509* certificate_;
  EVP_PKEY* private_key_;
};

// Runs each connection through a TunnelControllerBase. With |own_connections_only| a connection
// whose other end is no socket of this process is refused (logged at level 0, closed, nothing
// connected); |certificate_refused| is handed to each controller.
class BasicTunnelConnectionHandler : public ITunnelConnectionHandler {
 public:
  void HandleConnection(TunnelHandlerParms& parms) override;

  bool own_connections_only = false;
  std::function<void(int source_fd, const SSLException& failure)> certificate_refused;
  std::function<void(int source_fd, bool under_way)> handshake_under_way;
};

// True when the other end of the accepted TCP socket |accepted| is a socket of this process (one
// of its descriptors is bound where the connection comes from and connected to where it
// arrived).
bool IsConnectionOfThisProcess(int accepted);

#endif  // NIMBRASERVER_AGENT_TUNNEL_GENERICTUNNELLISTENER_H_
