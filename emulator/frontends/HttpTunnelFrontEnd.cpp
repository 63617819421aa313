// The web front end of the emulator for tunnelling clients.
#include "emulator/frontends/HttpTunnelFrontEnd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "emulator/process/LoopbackListener.h"
#include "nimbraserver/agent/tunnel/SocketManager.h"

namespace {

constexpr const char* kMarkers[] = {"stts", "comm", "recv", "peof"};
constexpr char kReauthenticateMarker[4] = {'*', '*', '*', '\0'};

bool IsMarker(const std::string& body) {
  if (body.size() != 4) {
    return false;
  }
  for (const char* marker : kMarkers) {
    if (body.compare(0, 4, marker, 4) == 0) {
      return true;
    }
  }
  return std::memcmp(body.data(), kReauthenticateMarker, 4) == 0;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteText(int fd, const std::string& text) { return WriteAll(fd, text.data(), text.size()); }

int ConnectLoopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return -1;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The value of header |name| (lower case, with its colon) in |header|, or npos-like empty.
bool HeaderValue(const std::string& header, const char* name, std::string* out) {
  std::string lower(header);
  for (char& c : lower) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  const std::string key = std::string("\r\n") + name;
  const size_t at = lower.find(key);
  if (at == std::string::npos) {
    return false;
  }
  size_t begin = at + key.size();
  const size_t end = header.find("\r\n", begin);
  while (begin < end && header[begin] == ' ') {
    ++begin;
  }
  *out = header.substr(begin, end - begin);
  return true;
}

}  // namespace

HttpTunnelFrontEnd::HttpTunnelFrontEnd(HttpTunnelOptions options) : options_(options) {}

HttpTunnelFrontEnd::~HttpTunnelFrontEnd() { Stop(); }

bool HttpTunnelFrontEnd::Start(std::string* out_why) {
  if (::pipe2(wake_fds_, O_CLOEXEC) != 0) {
    *out_why = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  listen_fd_ = ListenOnLoopback(options_.port, 32, &port_);
  if (listen_fd_ < 0) {
    *out_why = std::string("bind: ") + std::strerror(errno);
    return false;
  }
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void HttpTunnelFrontEnd::Stop() {
  if (stopping_.exchange(true)) {
    return;
  }
  if (wake_fds_[1] >= 0) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(wake_fds_[1], &byte, 1);
  }
  if (accept_thread_.joinable()) {
    accept_thread_.join();
  }
  std::list<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : open_fds_) {
      ::shutdown(fd, SHUT_RDWR);
    }
    workers.swap(workers_);
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  for (int* fd : {&listen_fd_, &wake_fds_[0], &wake_fds_[1]}) {
    if (*fd >= 0) {
      ::close(*fd);
      *fd = -1;
    }
  }
}

void HttpTunnelFrontEnd::AcceptLoop() {
  while (!stopping_.load()) {
    pollfd entries[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    if ((entries[1].revents & POLLIN) != 0) {
      return;
    }
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_.load()) {
      ::close(fd);
      return;
    }
    // Each piece goes as it is written (a response's header, then its body).
    TunnelSendPiecesAtOnce(fd);
    open_fds_.insert(fd);
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

bool HttpTunnelFrontEnd::Respond(int client_fd, const uint8_t* data, size_t size) {
  const int64_t cut = cut_after_.exchange(-1);
  if (cut >= 0) {
    // Announces the whole body, sends part of it and goes.
    char header[128];
    std::snprintf(header, sizeof header, "HTTP/1.1 200 OK\r\nContent-Length: %zu\r\n\r\n", size);
    WriteText(client_fd, header);
    WriteAll(client_fd, data, static_cast<size_t>(cut) < size ? static_cast<size_t>(cut) : size);
    return false;
  }
  const size_t chunk = chunk_size_.load();
  if (chunk == 0) {
    char header[128];
    std::snprintf(header, sizeof header, "HTTP/1.1 200 OK\r\nContent-Length: %zu\r\n\r\n", size);
    return WriteText(client_fd, header) && WriteAll(client_fd, data, size);
  }
  std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (size_t at = 0; at < size; at += chunk) {
    const size_t n = size - at < chunk ? size - at : chunk;
    char line[32];
    std::snprintf(line, sizeof line, "%zx\r\n", n);
    out += line;
    out.append(reinterpret_cast<const char*>(data + at), n);
    out += "\r\n";
  }
  out += "0\r\n\r\n";
  return WriteText(client_fd, out);
}

void HttpTunnelFrontEnd::Serve(int client_fd) {
  const int vault_fd = ConnectLoopback(options_.vault_port);
  if (vault_fd >= 0) {
    TunnelSendPiecesAtOnce(vault_fd);
    std::lock_guard<std::mutex> lock(mutex_);
    open_fds_.insert(vault_fd);
  }
  std::string in;          // request bytes not yet taken
  bool in_body = false;    // the header of the current request is taken
  size_t remaining = 0;    // its body bytes still to come
  std::string small_body;  // a 4-byte body is held back: it may be a marker
  bool held = false;
  std::vector<uint8_t> buffer(64 * 1024);
  bool open = vault_fd >= 0;
  while (open && !stopping_.load()) {
    pollfd entries[2] = {{client_fd, POLLIN, 0}, {vault_fd, POLLIN, 0}};
    const int ready = ::poll(entries, 2, options_.io_timeout_ms);
    if (ready <= 0) {
      if (ready < 0 && errno == EINTR) {
        continue;
      }
      break;
    }
    if ((entries[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = ::recv(vault_fd, buffer.data(), buffer.size(), 0);
      if (n <= 0 || !Respond(client_fd, buffer.data(), static_cast<size_t>(n))) {
        break;
      }
    }
    if ((entries[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
      continue;
    }
    const ssize_t n = ::recv(client_fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) {
      break;
    }
    in.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
    while (open) {
      if (!in_body) {
        const size_t end = in.find("\r\n\r\n");
        if (end == std::string::npos) {
          if (in.size() > kMaxRequestHeader) {
            WriteText(client_fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
            open = false;
          }
          break;
        }
        const std::string header = in.substr(0, end + 2);
        in.erase(0, end + 4);
        std::string length;
        if (end + 4 > kMaxRequestHeader || header.compare(0, 5, "POST ") != 0 ||
            !HeaderValue(header, "content-length:", &length) || length.empty() ||
            length.size() > 9 || length.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(length) > kMaxRequestBody) {
          WriteText(client_fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
          open = false;
          break;
        }
        ++requests_;
        remaining = std::stoul(length);
        in_body = remaining > 0;
        held = remaining == 4;
        small_body.clear();
        continue;
      }
      if (in.empty()) {
        break;
      }
      const size_t take = in.size() < remaining ? in.size() : remaining;
      if (held) {
        small_body.append(in, 0, take);
      } else if (!WriteAll(vault_fd, in.data(), take)) {
        open = false;
      }
      in.erase(0, take);
      remaining -= take;
      if (remaining == 0) {
        in_body = false;
        if (held && !IsMarker(small_body) && !WriteText(vault_fd, small_body)) {
          open = false;
        }
        held = false;
      }
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (int fd : {client_fd, vault_fd}) {
    if (fd >= 0) {
      open_fds_.erase(fd);
      ::close(fd);
    }
  }
}
