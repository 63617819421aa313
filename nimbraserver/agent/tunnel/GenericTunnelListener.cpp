#include "nimbraserver/agent/tunnel/GenericTunnelListener.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "nimbraserver/agent/tunnel/SocketManager.h"
#include "nimbraserver/agent/tunnel/TunnelControllerBase.h"
#include "nimbraserver/agent/tunnel/TunnelExceptions.h"

namespace {

constexpr char kUnit[] = "GenericTunnelListener";
// The accept loop looks at its stop predicate this often while no connection arrives.
constexpr int kPollMilliseconds = 2000;

}  // namespace

bool IsConnectionOfThisProcess(int accepted) {
  sockaddr_in near{};
  sockaddr_in far{};
  socklen_t len = sizeof near;
  if (::getsockname(accepted, reinterpret_cast<sockaddr*>(&near), &len) != 0 ||
      near.sin_family != AF_INET) {
    return false;
  }
  len = sizeof far;
  if (::getpeername(accepted, reinterpret_cast<sockaddr*>(&far), &len) != 0) {
    return false;
  }
  // The other end is ours when one of this process's sockets is bound where the accepted one
  // comes from and connected to where it arrived.
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) {
    return false;
  }
  bool ours = false;
  while (const dirent* entry = ::readdir(fds)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == accepted || fd == ::dirfd(fds)) {
      continue;
    }
    sockaddr_in local{};
    sockaddr_in remote{};
    socklen_t local_len = sizeof local;
    socklen_t remote_len = sizeof remote;
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &local_len) == 0 &&
        local.sin_family == AF_INET && local.sin_port == far.sin_port &&
        local.sin_addr.s_addr == far.sin_addr.s_addr &&
        ::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&remote), &remote_len) ==
            0 &&
        remote.sin_port == near.sin_port && remote.sin_addr.s_addr == near.sin_addr.s_addr) {
      ours = true;
      break;
    }
  }
  ::closedir(fds);
  return ours;
}

TunnelHandlerParms::~TunnelHandlerParms() = default;

GenericTunnelListener::GenericTunnelListener(uint16_t listen_port, std::string dest_host,
                                             uint16_t dest_port, int32_t transport,
                                             int32_t bind_all, ITunnelConnectionHandler* handler,
                                             ITunnelLogger* logger, int32_t timeout_seconds,
                                             std::function<bool()> stop_requested,
                                             std::function<void(bool)> state_callback)
    : listen_port_(listen_port), dest_host_(std::move(dest_host)), dest_port_(dest_port),
      bind_all_(bind_all), transport_(transport), handler_(handler),
      logger_(logger != nullptr ? logger : &stub_), timeout_seconds_(timeout_seconds),
      stop_requested_(std::move(stop_requested)), state_callback_(std::move(state_callback)) {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    wake_[0] = wake_[1] = -1;  // the loop then sees a stop at its next poll only
  }
}

void GenericTunnelListener::Join(Worker& worker) {
  if (worker.thread.joinable()) {
    worker.thread.join();
  }
  if (worker.wake_fd >= 0) {
    ::close(worker.wake_fd);
    worker.wake_fd = -1;
  }
}

GenericTunnelListener::~GenericTunnelListener() {
  for (auto& worker : workers_) {
    Join(*worker);
  }
  for (const int fd : wake_) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
}

void GenericTunnelListener::Wake() {
  if (wake_[1] >= 0) {
    const char byte = 1;
    (void)!::write(wake_[1], &byte, 1);  // a full pipe has woken the loop already
  }
}

int GenericTunnelListener::CreateListenSocket() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    logger_->Log(1, "Tunnel listener failed to create source socket");
    throw TunnelBaseException(kUnit, 1, LastSocketError(), -1);
  }
  const int one = 1;
  int rc = ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (rc != 0) {
    const int32_t error = LastSocketError();
    TunnelCloseSocket(fd);
    logger_->Log(1, "Failed to set socket option ");
    throw TunnelBaseException(kUnit, 2, error, rc);
  }
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(listen_port_);
  where.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind_all_ == 0 && ::inet_pton(AF_INET, bind_address_.c_str(), &where.sin_addr) != 1) {
    TunnelCloseSocket(fd);
    logger_->Log(1, "Failed binding to source address");
    throw TunnelBaseException(kUnit, 9, EINVAL, -1);
  }
  rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where);
  if (rc != 0) {
    const int32_t error = LastSocketError();
    TunnelCloseSocket(fd);
    logger_->Log(1, "Failed binding to source address");
    throw TunnelBaseException(kUnit, 3, error, rc);
  }
  int blocking = 0;
  rc = ::ioctl(fd, FIONBIO, &blocking);
  if (rc != 0) {
    const int32_t error = LastSocketError();
    TunnelCloseSocket(fd);
    logger_->Log(1, "set blocking mode on listen socket failed.");
    throw TunnelBaseException(kUnit, 4, error, rc);
  }
  socklen_t len = sizeof where;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &len) == 0) {
    bound_port_.store(ntohs(where.sin_port));
  }
  return fd;
}

bool GenericTunnelListener::PollForTunnelRequests(int fd) {
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int rc = ::poll(p, wake_[0] >= 0 ? 2 : 1, kPollMilliseconds);
    if (rc > 0 && (p[1].revents & POLLIN) != 0) {
      char drained[64];
      while (::read(wake_[0], drained, sizeof drained) > 0) {
      }
    }
    if (rc > 0 && (p[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
      return true;
    }
    if (rc < 0 && errno != EINTR) {
      const int32_t error = LastSocketError();
      logger_->Log(1, "TunnelListener::PollForTunnelRequests Failed to select for tunnel requests.");
      throw TunnelBaseException(kUnit, 5, error, rc);
    }
    if (stop_requested_()) {
      return false;
    }
  }
}

void GenericTunnelListener::FillHandlerParms(TunnelHandlerParms& parms, int accepted) const {
  parms.socket = accepted;
  parms.dest_host = dest_host_;
  parms.dest_port = dest_port_;
  parms.transport = transport_;
  parms.timeout_seconds = timeout_seconds_;
  parms.handler = handler_;
  parms.logger = logger_;
}

void GenericTunnelListener::StartHandlerThread(int accepted) {
  std::unique_ptr<TunnelHandlerParms> parms = CreateHandlerParms(accepted);
  auto worker = std::make_unique<Worker>();
  Worker* mine = worker.get();
  mine->wake_fd = ::fcntl(accepted, F_DUPFD_CLOEXEC, 0);
  TunnelHandlerParms* owned = parms.release();
  try {
    mine->thread = std::thread([owned, mine] {
      std::unique_ptr<TunnelHandlerParms> held(owned);
      if (held->handler != nullptr) {
        held->handler->HandleConnection(*held);
      } else {
        TunnelCloseConnection(held->socket);
      }
      held.reset();
      mine->done.store(true);
    });
  } catch (const std::system_error&) {
    delete owned;
    if (mine->wake_fd >= 0) {
      ::close(mine->wake_fd);
    }
    TunnelCloseConnection(accepted);
    logger_->Log(1, "Failed to create tunnel handler thread");
    throw TunnelBaseException(kUnit, 6, -1, -1);
  }
  workers_.push_back(std::move(worker));
}

void GenericTunnelListener::ReapFinishedThreads() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if ((*it)->done.load()) {
      Join(**it);
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void GenericTunnelListener::Run() {
  const int fd = CreateListenSocket();
  const int rc = ::listen(fd, SOMAXCONN);
  if (rc != 0) {
    const int32_t error = LastSocketError();
    TunnelCloseSocket(fd);
    logger_->Log(1, "Failed performing listen on socket");
    throw TunnelBaseException(kUnit, 7, error, rc);
  }
  if (state_callback_) {
    state_callback_(true);
  }
  try {
    while (!stop_requested_()) {
      if (!PollForTunnelRequests(fd) || stop_requested_()) {
        break;
      }
      const int accepted = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (accepted < 0) {
        const int32_t error = LastSocketError();
        logger_->Log(1, "Accepting connection failed on socket.");
        throw TunnelBaseException(kUnit, 8, error, -1);
      }
      logger_->LogFormat(1, "Tunnel listener accepted socket on port  (%d). ", listen_port_);
      StartHandlerThread(accepted);
      ReapFinishedThreads();
    }
  } catch (...) {
    // The port is given up at once, and so it is no longer reported as listening: another
    // process could take it. The connections already running go on.
    TunnelCloseSocket(fd);
    bound_port_.store(0);
    if (state_callback_) {
      state_callback_(false);
    }
    throw;
  }
  TunnelCloseSocket(fd);
  bound_port_.store(0);
  if (state_callback_) {
    state_callback_(false);
  }
  // A stop ends the connections still relayed as well: each would see it only when its wait
  // for data times out, and the stop (a TERM) would wait that long for them.
  for (auto& worker : workers_) {
    if (worker->wake_fd >= 0 && !worker->done.load()) {
      ::shutdown(worker->wake_fd, SHUT_RDWR);
    }
    Join(*worker);
  }
  workers_.clear();
}

GenericTunnelListenerClient::GenericTunnelListenerClient(
    uint16_t listen_port, std::string dest_host, uint16_t dest_port, int32_t transport,
    int32_t bind_all, ITunnelConnectionHandler* handler, ITunnelLogger* logger,
    int32_t timeout_seconds, std::function<bool()> stop_requested,
    std::function<void(bool)> state_callback, std::string server_name, std::string ca_file)
    : GenericTunnelListener(listen_port, std::move(dest_host), dest_port, transport, bind_all,
                            handler, logger, timeout_seconds, std::move(stop_requested),
                            std::move(state_callback)),
      server_name_(std::move(server_name)), ca_file_(std::move(ca_file)) {}

std::unique_ptr<TunnelHandlerParms> GenericTunnelListenerClient::CreateHandlerParms(int accepted) {
  auto parms = std::make_unique<TunnelHandlerClientParms>();
  FillHandlerParms(*parms, accepted);
  parms->server_name = server_name_;
  parms->ca_file = ca_file_;
  return parms;
}

GenericTunnelListenerServer::GenericTunnelListenerServer(
    uint16_t listen_port, std::string dest_host, uint16_t dest_port, int32_t transport,
    int32_t bind_all, ITunnelConnectionHandler* handler, ITunnelLogger* logger,
    int32_t timeout_seconds, std::function<bool()> stop_requested,
    std::function<void(bool)> state_callback, X509* certificate, EVP_PKEY* private_key)
    : GenericTunnelListener(listen_port, std::move(dest_host), dest_port, transport, bind_all,
                            handler, logger, timeout_seconds, std::move(stop_requested),
                            std::move(state_callback)),
      certificate_(certificate), private_key_(private_key) {}

std::unique_ptr<TunnelHandlerParms> GenericTunnelListenerServer::CreateHandlerParms(int accepted) {
  auto parms = std::make_unique<TunnelHandlerServerParms>();
  FillHandlerParms(*parms, accepted);
  parms->certificate = certificate_;
  parms->private_key = private_key_;
  return parms;
}

void BasicTunnelConnectionHandler::HandleConnection(TunnelHandlerParms& parms) {
  if (own_connections_only && !IsConnectionOfThisProcess(parms.socket)) {
    if (parms.logger != nullptr) {
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      char address[INET_ADDRSTRLEN] = "?";
      if (::getpeername(parms.socket, reinterpret_cast<sockaddr*>(&peer), &len) == 0) {
        ::inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
      }
      parms.logger->LogFormat(0,
                              "Tunnel refused the connection from %s:%u: it is not one of this "
                              "process's own; nothing was relayed.",
                              address, static_cast<unsigned>(ntohs(peer.sin_port)));
    }
    TunnelCloseSocket(parms.socket);
    parms.socket = -1;
    return;
  }
  const int dest = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  TunnelControllerBase controller(dest, parms.socket, parms.dest_port, parms.dest_host,
                                  parms.timeout_seconds, parms.transport, parms.IsClient(),
                                  parms.GetCertificate(), parms.GetPrivateKey(),
                                  parms.GetServerName(), parms.GetCAFile());
  // The controller owns the accepted socket from here on.
  parms.socket = -1;
  controller.SetLogger(parms.logger);
  controller.certificate_refused = certificate_refused;
  controller.handshake_under_way = handshake_under_way;
  TunnelThreadRunner(controller);
}
