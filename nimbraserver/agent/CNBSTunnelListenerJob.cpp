#include "nimbraserver/agent/CNBSTunnelListenerJob.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "TSPKI/TLSConnection.h"
#include "nimbraserver/agent/NBSAgentLog.h"
#include "nimbraserver/agent/tunnel/GenericTunnelListener.h"
#include "nimbraserver/agent/tunnel/TunnelContainer.h"
#include "nimbraserver/agent/tunnel/TunnelExceptions.h"
#include "nimbraserver/agent/tunnel/TunnelFactory.h"
#include "qelglbl/transport/TSSessTcputil.h"

namespace {

constexpr char kClassName[] = "class CNBSTunnelListenerJob";

// The first IPv4 address of |name| in dotted form; empty when the name does not resolve.
std::string FirstAddressOf(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return "";
  }
  char text[INET_ADDRSTRLEN] = {};
  const in_addr address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  ::freeaddrinfo(found);
  return text;
}

// The listener of the running tunnel, for StopTunnel to wake; null while none runs.
std::mutex g_listenerLock;
GenericTunnelListener* g_listener = nullptr;

}  // namespace

std::atomic<bool> CNBSTunnelListenerJob::s_stopRequested{false};
std::atomic<bool> CNBSTunnelListenerJob::s_listening{false};
std::atomic<uint16_t> CNBSTunnelListenerJob::s_listenPort{0};

void CNBSTunnelLogger::Log(int32_t level, const char* text) {
  static constexpr char kNormalEnd[] = "TunnelContainer is shutting down";
  if (level == 0 && std::strncmp(text, kNormalEnd, sizeof kNormalEnd - 1) != 0) {
    NBSLogLine("CNBSTunnelLogger", "CNBSTunnelLogger", 0, 9, "%s", text);
    return;
  }
  ITunnelLogger::Log(level, text);
}

void CNBSTunnelLogger::Write(const char* text) {
  NBSLogLine("CNBSTunnelLogger", "CNBSTunnelLogger", 0, 8, "%s", text);
}

CNBSTunnelListenerJob::CNBSTunnelListenerJob(const Stringic& registered_name,
                                             const SNBGVaultDetails& vault, const CNBGIP& address)
    : m_registeredName(registered_name), m_vault(vault), m_address(address) {
  s_stopRequested = false;
  s_listening = false;
  // A tunnel of an agent started again after a full teardown relays anew.
  ResetAllTunnelsStop();
  NBS_LOG(kClassName, 8, " Tunnel Listener Job object created (TLS port = %d ).",
          static_cast<int>(m_vault.TLSPort));
}

CNBSTunnelListenerJob::~CNBSTunnelListenerJob() {
  NBS_LOG(kClassName, 8, "Listener Job ended successfully.");
}

void CNBSTunnelListenerJob::Execute() {
  const uint16_t listen_port = static_cast<uint16_t>(m_vault.Port & 0xFFFF);
  const uint16_t dest_port = static_cast<uint16_t>(m_vault.TLSPort & 0xFFFF);
  std::string dest_host = m_address.GetAddress().Cstr();
  if (m_address.IsValid() && m_address.IsHostName()) {
    const std::string resolved = FirstAddressOf(dest_host);
    if (resolved.empty()) {
      NBS_LOG(kClassName, 8, "Tunnel Job cannot resolve DNS name %s", dest_host.c_str());
    } else {
      dest_host = resolved;
    }
  }
  // The certificate must name the vault as it was given: by its host name (also sent as the
  // server name) or by its address.
  const std::string server_name = m_address.GetAddress().Cstr();
  s_listenPort = listen_port;
  BasicTunnelConnectionHandler handler;
  // Only the session server's own blocks reach the vault through the tunnel: a connection of any
  // other process on this machine is refused.
  handler.own_connections_only = true;
  // What the block of a connection tells when the vault does not answer the handshake: the
  // tunnel's wait for it is the vault's Timeout.
  const std::string silence = "the TLS handshake with the vault's TLS port " + dest_host + ":" +
                              std::to_string(dest_port) + " got no answer within " +
                              std::to_string(m_vault.Timeout) + " seconds";
  handler.certificate_refused = [silence](int source_fd, const SSLException& failure) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(source_fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
      return;
    }
    // The block that reads this connection reports why it ended.
    const bool unanswered = failure.Refusal() == kTLSHandshakeNoAnswer;
    NoteLocalTunnelRefusal(ntohs(peer.sin_port),
                           unanswered ? silence.c_str() : failure.Refusal().c_str(),
                           static_cast<int>(failure.VerifyResult()));
  };
  handler.handshake_under_way = [silence](int source_fd, bool under_way) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(source_fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0) {
      NoteLocalTunnelHandshake(ntohs(peer.sin_port), under_way ? silence.c_str() : nullptr);
    }
  };
  GenericTunnelListenerClient listener(
      listen_port, dest_host, dest_port, kTunnelTransportTls, 0, &handler, &m_logger,
      static_cast<int32_t>(m_vault.Timeout), &CNBSTunnelListenerJob::IsStopRequested,
      [this](bool listening) {
        m_listened = m_listened || listening;
        SetListening(listening);
      },
      server_name, m_vault.CTLFileName.Cstr());
  // Known to StopTunnel while it runs (the guard lets go of it before the listener goes).
  struct Registered {
    explicit Registered(GenericTunnelListener* listener) {
      std::lock_guard<std::mutex> hold(g_listenerLock);
      g_listener = listener;
    }
    ~Registered() {
      std::lock_guard<std::mutex> hold(g_listenerLock);
      g_listener = nullptr;
    }
  } registered(&listener);
  try {
    listener.Run();
  } catch (const GenericException& e) {
    // The listener could not start, or its accept loop failed: the port is given up and no
    // block of this vault connects any more, until a logon to the vault starts the tunnel
    // again.
    if (!m_listened) {
      m_listenError = e.Code();
    }
    NBS_LOG(kClassName, 1, "Tunnel listener on 127.0.0.1:%u failed: %s%s",
            static_cast<unsigned>(listen_port), e.Message().c_str(),
            e.Code() == EADDRINUSE ? " (another process holds the port)" : "");
  }
  SetListening(false);
  NBS_LOG(kClassName, 8, "Tunnel Job stopped execution successfully.");
  {
    std::lock_guard<std::mutex> hold(m_endMutex);
    m_ended = true;
  }
  m_endEvent.notify_all();
}

void CNBSTunnelListenerJob::WaitForEnd() {
  std::unique_lock<std::mutex> hold(m_endMutex);
  m_endEvent.wait(hold, [this] { return m_ended.load(); });
}

void CNBSTunnelListenerJob::StopTunnel() {
  StopAllTunnels();
  s_stopRequested = true;
  std::lock_guard<std::mutex> hold(g_listenerLock);
  if (g_listener != nullptr) {
    g_listener->Wake();
  }
}

bool CNBSTunnelListenerJob::IsStopRequested() { return s_stopRequested.load(); }

void CNBSTunnelListenerJob::SetListening(bool listening) {
  s_listening = listening;
  SetLocalTunnelPort(listening ? s_listenPort.load() : 0);
}

bool CNBSTunnelListenerJob::IsListening() { return s_listening.load(); }
