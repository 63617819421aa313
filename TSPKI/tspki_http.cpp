// The HTTP/1.0 GET client that fetches CRLs into files.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "TSPKI/tspki_crl.h"
#include "TSPKI/tspki_message_internal.h"

namespace {

constexpr size_t kHostSize = 1999;
constexpr size_t kPathSize = 4999;
constexpr size_t kBufferSize = 20000;

std::atomic<int> g_connect_timeout_ms{HttpGetLimits{}.connect_timeout_ms};
std::atomic<int> g_receive_timeout_ms{HttpGetLimits{}.receive_timeout_ms};
std::atomic<size_t> g_max_body_bytes{HttpGetLimits{}.max_body_bytes};

using tspki_internal::Message;

struct Url {
  std::string host;
  int port = 80;
  std::string path;
};

int ParseUrl(const char* url, Url* out, char* msg, int msg_size) {
  if (url == nullptr || url[0] == '\0') {
    Message(msg, msg_size, "NBHTTP03S Empty URL was specified.\n");
    return -2;
  }
  static constexpr char kScheme[] = "http://";
  if (std::strncmp(url, kScheme, sizeof(kScheme) - 1) != 0) {
    Message(msg, msg_size, "NBHTTP04S Can't handle Non-HTTP URL: %s.\n", url);
    return -2;
  }
  const char* host = url + sizeof(kScheme) - 1;
  const size_t host_len = std::strcspn(host, ":/");
  // A host that cannot be held is refused rather than cut to another name.
  if (host_len == 0 || host_len >= kHostSize) {
    Message(msg, msg_size, "NBHTTP10S OpenClientSocket: Could not resolve host information - %s.\n",
            url);
    return -2;
  }
  out->host.assign(host, host_len);
  const char* rest = host + host_len;
  const char* path = nullptr;
  if (*rest == ':') {
    out->port = std::atoi(rest + 1);
    path = std::strchr(rest + 1, '/');
  } else {
    out->port = 80;
    path = *rest == '/' ? rest : nullptr;
  }
  out->path = path != nullptr ? path : "/";
  if (out->path.size() >= kPathSize) {
    out->path.resize(kPathSize - 1);
  }
  return 0;
}

// Connects with the connect time-out; the socket or -1 with the message written.
int OpenClientSocket(const Url& url, char* msg, int msg_size, int* out_rc) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(url.host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    Message(msg, msg_size, "NBHTTP10S OpenClientSocket: Could not resolve host information - %s.\n",
            url.host.c_str());
    *out_rc = -2;
    return -1;
  }
  sockaddr_in target{};
  std::memcpy(&target, found->ai_addr, sizeof(target));
  freeaddrinfo(found);
  target.sin_port = htons(static_cast<uint16_t>(url.port));
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool connected = false;
  if (fd >= 0) {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target));
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd waiter{fd, POLLOUT, 0};
      if (poll(&waiter, 1, g_connect_timeout_ms.load()) == 1) {
        int error = 0;
        socklen_t len = sizeof(error);
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
        rc = error == 0 ? 0 : -1;
      } else {
        rc = -1;
      }
    }
    fcntl(fd, F_SETFL, flags);
    connected = rc == 0;
  }
  if (!connected) {
    if (fd >= 0) {
      close(fd);
    }
    Message(msg, msg_size, "NBHTTP12S OpenClientSocket: Could not connect to target %s.\n",
            url.host.c_str());
    *out_rc = -3;
    return -1;
  }
  return fd;
}

// One receive under the receive time-out: the count, 0 at the end, -1 on error, -2 on time-out.
ssize_t Receive(int fd, char* buf, size_t size) {
  pollfd waiter{fd, POLLIN, 0};
  const int ready = poll(&waiter, 1, g_receive_timeout_ms.load());
  if (ready == 0) {
    return -2;
  }
  if (ready < 0) {
    return -1;
  }
  const ssize_t got = recv(fd, buf, size, 0);
  return got < 0 ? -1 : got;
}

bool WriteAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    const ssize_t put = write(fd, data, len);
    if (put <= 0) {
      return false;
    }
    data += put;
    len -= static_cast<size_t>(put);
  }
  return true;
}

// The header scanner: returns whether the header ended at this byte.
bool ScanHeader(char c, int* state, int* status) {
  const bool blank = c == ' ' || c == '\t';
  const bool digit = c >= '0' && c <= '9';
  const int s = *state;
  if (c == '\n') {
    if (s == 12 || s == 14 || s == 15) {
      return true;
    }
    *state = s == 13 ? 14 : 12;
    return false;
  }
  if (c == '\r') {
    if (s == 13 || s == 15) {
      return true;
    }
    *state = s == 14 ? 15 : 13;
    return false;
  }
  switch (s) {
    case 0:
      *state = blank ? 1 : 0;
      break;
    case 1:
    case 2:
      if (digit) {
        *status = (s == 1 ? 0 : *status * 10) + (c - '0');
        *state = 2;
      } else {
        *state = 11;
      }
      break;
    default:
      *state = 11;
      break;
  }
  return false;
}

void CloseSocket(int fd, int* rc, char* msg, int msg_size) {
  // Closing resets the connection rather than lingering in TIME_WAIT.
  linger option{1, 0};
  if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof(option)) != 0) {
    Message(msg, msg_size, "NBHTTP14S Could not set socket options.\n");
    *rc = -3;
  }
  if (close(fd) != 0) {
    Message(msg, msg_size, "NBHTTP09S Failed to close socket.\n");
    *rc = -3;
  }
}

// The request and the answer: the status, or a negative code.
int HttpGet(const Url& url, const char* out_path, char* msg, int msg_size) {
  int rc = 0;
  const int fd = OpenClientSocket(url, msg, msg_size, &rc);
  if (fd < 0) {
    return rc;
  }
  char request[kBufferSize];
  const int request_len = std::snprintf(
      request, sizeof(request),
      "GET %s HTTP/1.0\r\nHost: %s\r\nUser-Agent: http_get\r\nAccept: */*\r\n"
      "Accept-Encoding: \r\nAccept-Language: en, *\r\nAccept-Charset: iso-8859-1,*,utf-8\r\n\r\n",
      url.path.c_str(), url.host.c_str());
  if (request_len < 0 || static_cast<size_t>(request_len) >= sizeof(request) ||
      send(fd, request, static_cast<size_t>(request_len), MSG_NOSIGNAL) != request_len) {
    close(fd);
    Message(msg, msg_size, "NBHTTP08S Failed to write data to target - Socket error.\n");
    return -3;
  }
  char buffer[kBufferSize];
  int state = 0;
  int status = 0;
  size_t body_at = 0;
  ssize_t got = 0;
  bool header_done = false;
  while (!header_done) {
    got = Receive(fd, buffer, sizeof(buffer));
    if (got == -2) {
      Message(msg, msg_size, "NBHTTP16S Timed out waiting for the HTTP response from %s.\n",
              url.host.c_str());
      CloseSocket(fd, &rc, msg, msg_size);
      return -3;
    }
    if (got <= 0) {
      // The server closed or failed before the header ended: no status can be trusted.
      status = 0;
      break;
    }
    for (ssize_t i = 0; i < got; ++i) {
      if (ScanHeader(buffer[i], &state, &status)) {
        header_done = true;
        body_at = static_cast<size_t>(i) + 1;
        break;
      }
    }
  }
  if (header_done && status == 200) {
    const int out = open(out_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
      Message(msg, msg_size, "NBHTTP15S Could not open output file %s.\n", out_path);
      close(fd);
      return -4;
    }
    const size_t cap = g_max_body_bytes.load();
    size_t stored = 0;
    const char* piece = buffer + body_at;
    size_t piece_len = static_cast<size_t>(got) - body_at;
    for (;;) {
      if (stored + piece_len > cap) {
        Message(msg, msg_size, "NBHTTP17S The HTTP response from %s exceeds %zu bytes.\n",
                url.host.c_str(), cap);
        status = -3;
        break;
      }
      if (!WriteAll(out, piece, piece_len)) {
        Message(msg, msg_size, "NBHTTP06S Could not write to output file %s.\n", out_path);
        status = -4;
        break;
      }
      stored += piece_len;
      got = Receive(fd, buffer, sizeof(buffer));
      if (got == 0) {
        break;
      }
      if (got == -2) {
        Message(msg, msg_size, "NBHTTP16S Timed out waiting for the HTTP response from %s.\n",
                url.host.c_str());
        status = -3;
        break;
      }
      if (got < 0) {
        Message(msg, msg_size, "NBHTTP07S Failed to read data from HTTP response - Socket error.\n");
        status = -3;
        break;
      }
      piece = buffer;
      piece_len = static_cast<size_t>(got);
    }
    close(out);
  }
  CloseSocket(fd, &rc, msg, msg_size);
  return rc != 0 ? rc : status;
}

}  // namespace

HttpGetLimits HttpGetGetLimits() {
  HttpGetLimits limits;
  limits.connect_timeout_ms = g_connect_timeout_ms.load();
  limits.receive_timeout_ms = g_receive_timeout_ms.load();
  limits.max_body_bytes = g_max_body_bytes.load();
  return limits;
}

void HttpGetSetLimits(const HttpGetLimits& limits) {
  g_connect_timeout_ms = limits.connect_timeout_ms;
  g_receive_timeout_ms = limits.receive_timeout_ms;
  g_max_body_bytes = limits.max_body_bytes;
}

int HttpGetToFile(const char* url, const char* out_path, char* msg, int msg_size) {
  if (msg != nullptr && msg_size > 0) {
    msg[0] = '\0';
  }
  Url parsed;
  int rc = ParseUrl(url, &parsed, msg, msg_size);
  if (rc != 0) {
    return rc;
  }
  if (out_path == nullptr || out_path[0] == '\0') {
    Message(msg, msg_size, "NBHTTP15S Could not open output file %s.\n", "");
    return -4;
  }
  rc = HttpGet(parsed, out_path, msg, msg_size);
  if (rc == 200) {
    return 0;
  }
  if (rc == 0) {
    Message(msg, msg_size, "NBHTTP01S Could not resolve HTTP response status from url %s.\n", url);
    return -1;
  }
  if (rc > 0 && (msg == nullptr || msg_size < 1 || msg[0] == '\0')) {
    Message(msg, msg_size,
            "NBHTTP02S Could not get HTTP url requested. Url was %s, status returned was %d.\n",
            url, rc);
  }
  return rc;
}
