// The connect of a block's socket: directly, or through a SOCKS 4, SOCKS 5, HTTPS (CONNECT) or
// HTTP proxy. The byte send and receive of the same seam are in qelglbl/transport/HttpTunnel.cpp.
#include "qelglbl/transport/TSSessSessType.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/OsslPtr.h"
#include "platform/nbos_text.h"
#include "qelglbl/transport/ProxyAuth.h"
#include "qelglbl/transport/UICallbacks.h"
#include "qelglbl/transport/tcputil.h"

namespace {

constexpr char kConnectingToProxy[] = "Connecting to proxy server...";
constexpr char kProxyConnectingVault[] = "Proxy connecting Tessaly server...";
constexpr char kUserAgent[] = "User-agent: Tessaly (Mozilla 1.24b; Windows; I; 32-bit)\r\n";
// The answer to a CONNECT is read one byte at a time into this much room.
constexpr size_t kConnectAnswerSize = 1255;
// The answer to the NTLM negotiate: its header, and at most this much body that is skipped.
constexpr size_t kNegotiateAnswerSize = 2500;
constexpr size_t kMaxSkippedBody = 64 * 1024;
constexpr size_t kFailureLimit = 1024;  // 1023 characters and the zero

enum : int {
  kStatusSendFailed = -992,
  kStatusNoAnswer = -994,
  kStatusUnknown = -995,
  kStatusBadType = -996,
  kStatusBadAnswer = -997,
  kStatusProxyTimeout = -998,
  kStatusClosed = -999,
};

void SetStatus(PROXYSETTINGS& proxy, int status, const char* text) {
  proxy.iLastProxyStatus = status;
  if (text != nullptr) {
    nbos_strncpy(proxy.szLastProxyFailure, text, kFailureLimit);
  }
}

// Connects the non-blocking socket and waits until it is writable: 1 connected, 0 time-out,
// -1 failure (socket error recorded).
int ConnectAndWait(QelSocket socket, const sockaddr_in* address, socklen_t length, int seconds) {
  const int fd = static_cast<int>(socket);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(address), length) == 0) {
    return 1;
  }
  if (errno != EINPROGRESS && errno != EAGAIN) {
    RecordSocketError(errno);
    return -1;
  }
  const int ready = WaitSocketReady(socket, kSocketWaitWrite, seconds);
  if (ready <= 0) {
    return ready;
  }
  int pending = 0;
  socklen_t len = sizeof pending;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len) != 0) {
    RecordSocketError(errno);
    return -1;
  }
  if (pending != 0) {
    RecordSocketError(pending);
    return -1;
  }
  return 1;
}

// Sends every byte on the non-blocking socket; false on failure or time-out.
bool SendAll(QelSocket socket, const void* data, size_t length, int seconds) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t sent = 0;
  while (sent < length) {
    const ssize_t n = ::send(static_cast<int>(socket), bytes + sent, length - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (WaitSocketReady(socket, kSocketWaitWrite, seconds) != 1) {
        return false;
      }
      continue;
    }
    RecordSocketError(n < 0 ? errno : EPIPE);
    return false;
  }
  return true;
}

// Reads exactly |size| bytes of a SOCKS answer. False when the proxy closed, failed or stayed
// silent (then the thread's last communication error is 501).
bool ReadSocks(QelSocket socket, uint8_t* out, size_t size, int seconds) {
  size_t got = 0;
  while (got < size) {
    const int ready = WaitSocketReady(socket, kSocketWaitRead, seconds);
    if (ready == 0) {
      SetCommErrorCode(501);
      SetLastSocketError(kWsaETIMEDOUT);
      return false;
    }
    if (ready < 0) {
      return false;
    }
    const ssize_t n = ::recv(static_cast<int>(socket), out + got, size - got, 0);
    if (n == 0) {
      SetLastSocketError(kWsaECONNRESET);
      return false;
    }
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        continue;
      }
      RecordSocketError(errno);
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

int Socks4(QelSocket socket, const sockaddr_in* vault, int seconds, Comm_server_block* block) {
  uint8_t request[9] = {0x04, 0x01};
  std::memcpy(request + 2, &vault->sin_port, 2);
  std::memcpy(request + 4, &vault->sin_addr, 4);
  request[8] = 0;  // an empty user id
  if (!SendAll(socket, request, sizeof request, seconds)) {
    if (GetLastSocketError() == kWsaETIMEDOUT) {
      SetCommErrorCode(501);
    }
    return -1;
  }
  UISetStatusText(0, block, "%s", kProxyConnectingVault);
  uint8_t answer[8];
  if (!ReadSocks(socket, answer, sizeof answer, seconds)) {
    return -1;
  }
  if (answer[1] != 90) {
    SetLastSocketError(kWsaECONNREFUSED);
    return -1;
  }
  return 0;
}

int Socks5(QelSocket socket, const sockaddr_in* vault, int seconds, Comm_server_block* block) {
  PROXYSETTINGS& proxy = block->ProxySettings;
  static constexpr uint8_t kGreeting[4] = {0x05, 0x02, 0x00, 0x02};
  if (!SendAll(socket, kGreeting, sizeof kGreeting, seconds)) {
    return -1;
  }
  UISetStatusText(0, block, "%s", kProxyConnectingVault);
  uint8_t choice[2];
  if (!ReadSocks(socket, choice, sizeof choice, seconds)) {
    return -1;
  }
  if (choice[1] == 0x02) {
    // User and password (RFC 1929); an empty password goes as one zero byte.
    char user[sizeof proxy.szProxyUser];
    nbos_strncpy(user, proxy.szProxyUser, sizeof user);
    CleansedBytes password(sizeof proxy.szProxyPassword);
    nbos_strncpy(reinterpret_cast<char*>(password.data()), proxy.szProxyPassword,
                 password.size());
    const size_t userLength = std::strlen(user);
    size_t passwordLength = std::strlen(reinterpret_cast<const char*>(password.data()));
    if (passwordLength == 0) {
      passwordLength = 1;
    }
    CleansedBytes message(3 + userLength + passwordLength);
    uint8_t* m = message.data();
    m[0] = 0x01;
    m[1] = static_cast<uint8_t>(userLength);
    std::memcpy(m + 2, user, userLength);
    m[2 + userLength] = static_cast<uint8_t>(passwordLength);
    std::memcpy(m + 3 + userLength, password.data(), passwordLength);
    if (!SendAll(socket, m, message.size(), seconds)) {
      return -1;
    }
    uint8_t verdict[2];
    if (!ReadSocks(socket, verdict, sizeof verdict, seconds)) {
      return -1;
    }
    if (verdict[1] != 0) {
      proxy.iLastProxyStatus = 401;
      SetLastSocketError(kWsaEACCES);
      return -1;
    }
  } else if (choice[1] != 0x00) {
    SetLastSocketError(kWsaECONNREFUSED);
    return -1;
  }
  uint8_t request[10] = {0x05, 0x01, 0x00, 0x01};
  std::memcpy(request + 4, &vault->sin_addr, 4);
  std::memcpy(request + 8, &vault->sin_port, 2);
  if (!SendAll(socket, request, sizeof request, seconds)) {
    return -1;
  }
  // The reply's bound address is as long as its type says.
  uint8_t reply[5];
  if (!ReadSocks(socket, reply, sizeof reply, seconds)) {
    return -1;
  }
  if (reply[1] != 0) {
    SetLastSocketError(kWsaECONNREFUSED);
    return -1;
  }
  size_t rest = 0;
  switch (reply[3]) {
    case 0x01:
      rest = 4 - 1 + 2;
      break;
    case 0x04:
      rest = 16 - 1 + 2;
      break;
    case 0x03:
      rest = reply[4] + 2u;
      break;
    default:
      SetLastSocketError(kWsaECONNREFUSED);
      return -1;
  }
  uint8_t bound[260];
  return ReadSocks(socket, bound, rest, seconds) ? 0 : -1;
}

// Reads one answer header of a proxy (up to |limit| bytes) one byte at a time, ending it by
// the end-of-header state machine (CR LF CR LF, or two bare line feeds). 0, or the status of
// the failure (already in the block).
int ReadAnswerHeader(QelSocket socket, int seconds, size_t limit, PROXYSETTINGS& proxy,
                     std::string* answer) {
  answer->clear();
  int state = 0;
  while (answer->size() < limit) {
    const int ready = WaitSocketReady(socket, kSocketWaitRead, seconds);
    if (ready == 0) {
      SetStatus(proxy, kStatusNoAnswer,
                "Timeout : Proxy server could not connect to Tessaly server.\nTessaly server did "
                "not respond.");
      return kStatusNoAnswer;
    }
    if (ready < 0) {
      return -1;
    }
    char byte = 0;
    const ssize_t n = ::recv(static_cast<int>(socket), &byte, 1, 0);
    if (n == 0) {
      SetStatus(proxy, kStatusClosed, "Proxy server closed the connection unexpectedly");
      return kStatusClosed;
    }
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        continue;
      }
      const int e = RecordSocketError(errno);
      char text[kFailureLimit];
      nbos_snprintf(text, sizeof text,
                    "Unexpected response received from Proxy server.\nDiagnostic Information: %d "
                    "%s",
                    e, answer->c_str());
      SetStatus(proxy, kStatusClosed, text);
      return kStatusClosed;
    }
    answer->push_back(byte);
    switch (state) {
      case 0:
        state = byte == '\r' ? 1 : byte == '\n' ? 3 : 0;
        break;
      case 1:
        state = byte == '\n' ? 2 : 0;
        break;
      case 2:
        state = byte == '\r' ? 3 : 0;
        break;
      default:
        if (byte == '\n') {
          return 0;
        }
        state = 0;
        break;
    }
  }
  char text[kFailureLimit];
  nbos_snprintf(text, sizeof text,
                "Unexpected response code received from Proxy server.\nDiagnostic Information: %s",
                answer->c_str());
  SetStatus(proxy, kStatusBadAnswer, text);
  return kStatusBadAnswer;
}

// Skips the body that a kept-alive answer announces, so that the next request starts clean.
bool SkipAnswerBody(QelSocket socket, const std::string& header, int seconds) {
  std::string lower(header);
  for (char& c : lower) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  const size_t at = lower.find("\ncontent-length:");
  if (at == std::string::npos) {
    return true;
  }
  size_t i = at + 16;
  while (i < lower.size() && lower[i] == ' ') {
    ++i;
  }
  size_t length = 0;
  bool digits = false;
  while (i < lower.size() && std::isdigit(static_cast<unsigned char>(lower[i]))) {
    length = length * 10 + static_cast<size_t>(lower[i] - '0');
    digits = true;
    if (length > kMaxSkippedBody) {
      return false;
    }
    ++i;
  }
  if (!digits) {
    return false;
  }
  std::vector<uint8_t> body(length);
  size_t got = 0;
  while (got < length) {
    if (WaitSocketReady(socket, kSocketWaitRead, seconds) != 1) {
      return false;
    }
    const ssize_t n = ::recv(static_cast<int>(socket), body.data() + got, length - got, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
      return false;
    }
    if (n > 0) {
      got += static_cast<size_t>(n);
    }
  }
  return true;
}

void UpperCase(char* text) {
  for (; *text != '\0'; ++text) {
    *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
  }
}

int HttpsConnect(QelSocket socket, int seconds, Comm_server_block* block, const char* savedStatus) {
  PROXYSETTINGS& proxy = block->ProxySettings;
  char connectLine[512];
  nbos_snprintf(connectLine, sizeof connectLine, "CONNECT %s:%u HTTP/1.0\r\n%s",
                block->szVaultAddress, static_cast<unsigned>(block->usVaultPort), kUserAgent);
  std::string request = connectLine;
  // Both forms below hold credentials: the request is wiped when it goes.
  struct Wipe {
    std::string& text;
    ~Wipe() { OPENSSL_cleanse(text.data(), text.size()); }
  } wipeRequest{request};
  char user[sizeof proxy.szProxyUser];
  nbos_strncpy(user, proxy.szProxyUser, sizeof user);
  CleansedBytes password(sizeof proxy.szProxyPassword);
  char* pass = reinterpret_cast<char*>(password.data());
  nbos_strncpy(pass, proxy.szProxyPassword, password.size());
  char scheme[sizeof proxy.szProxyAuthScheme + 1] = {};
  std::memcpy(scheme, proxy.szProxyAuthScheme, sizeof proxy.szProxyAuthScheme);

  if (proxy.bProxyCredentials != 0 && std::strcmp(scheme, "NTLM") == 0) {
    char workstation[256] = {};
    if (::gethostname(workstation, sizeof workstation - 1) != 0) {
      workstation[0] = '\0';
    }
    UpperCase(workstation);
    char domain[sizeof proxy.szProxyAuthDomain + 1] = {};
    std::memcpy(domain, proxy.szProxyAuthDomain, sizeof proxy.szProxyAuthDomain);
    UpperCase(domain);
    char negotiate[kNtlmTextCapacity];
    BuildNTLMNegotiate(domain, workstation, negotiate, sizeof negotiate);
    request += "Proxy-Connection: Keep-Alive\r\nProxy-Authorization: NTLM ";
    request += negotiate;
    request += "\r\n\r\n";
    if (!SendAll(socket, request.data(), request.size(), seconds)) {
      char text[kFailureLimit];
      nbos_snprintf(text, sizeof text,
                    "Failed to send command to Proxy server.\nDiagnostic Information: %d", -1);
      SetStatus(proxy, kStatusSendFailed, text);
      return -1;
    }
    std::string answer;
    if (ReadAnswerHeader(socket, seconds, kNegotiateAnswerSize, proxy, &answer) != 0) {
      return -1;
    }
    const std::string key = "Authenticate: NTLM ";
    const size_t at = answer.find(key);
    if (at == std::string::npos) {
      SetStatus(proxy, 407, answer.c_str());
      return -1;
    }
    const size_t begin = at + key.size();
    const size_t end = answer.find_first_of("\r\n", begin);
    const std::string challenge = answer.substr(begin, end - begin);
    if (!SkipAnswerBody(socket, answer, seconds)) {
      SetStatus(proxy, kStatusClosed, "Proxy server closed the connection unexpectedly");
      return -1;
    }
    char authenticate[kNtlmTextCapacity];
    if (BuildNTLMAuthenticate(user, pass, domain, workstation, challenge.c_str(), authenticate,
                              sizeof authenticate) != 1) {
      char text[kFailureLimit];
      nbos_snprintf(text, sizeof text,
                    "Unexpected response code received from Proxy server.\nDiagnostic "
                    "Information: %s",
                    answer.c_str());
      SetStatus(proxy, kStatusBadAnswer, text);
      return -1;
    }
    OPENSSL_cleanse(request.data(), request.size());
    request = connectLine;
    request += "Proxy-Connection: Keep-Alive\r\nProxy-Authorization: NTLM ";
    request += authenticate;
    request += "\r\n";
    OPENSSL_cleanse(authenticate, sizeof authenticate);
  } else if (proxy.bProxyCredentials != 0 && std::strcmp(scheme, "Basic") == 0) {
    char basic[kProxyBasicHeaderCapacity];
    BuildBasicAuthHeader(user, pass, basic, sizeof basic);
    request += basic;
    OPENSSL_cleanse(basic, sizeof basic);
  }
  request += "\r\n";
  if (!SendAll(socket, request.data(), request.size(), seconds)) {
    char text[kFailureLimit];
    nbos_snprintf(text, sizeof text,
                  "Failed to send command to Proxy server.\nDiagnostic Information: %d", -1);
    SetStatus(proxy, kStatusSendFailed, text);
    return -1;
  }
  UISetStatusText(0, block, "%s", kProxyConnectingVault);
  std::string answer;
  if (ReadAnswerHeader(socket, seconds, kConnectAnswerSize, proxy, &answer) != 0) {
    return -1;
  }
  // The status code is the second word.
  const size_t blank = answer.find(' ');
  size_t codeEnd = blank == std::string::npos ? blank : answer.find_first_of(" \r\n", blank + 1);
  if (blank == std::string::npos || codeEnd == std::string::npos || codeEnd == blank + 1) {
    char text[kFailureLimit];
    nbos_snprintf(text, sizeof text,
                  "Unexpected response code received from Proxy server.\nDiagnostic Information: %s",
                  answer.c_str());
    SetStatus(proxy, kStatusBadAnswer, text);
    return -1;
  }
  const std::string code = answer.substr(blank + 1, codeEnd - blank - 1);
  if (code.size() > 3 || code.find_first_not_of("0123456789") != std::string::npos) {
    char text[kFailureLimit];
    nbos_snprintf(text, sizeof text,
                  "Unexpected response code received from Proxy server.\nDiagnostic Information: %s",
                  answer.c_str());
    SetStatus(proxy, kStatusBadAnswer, text);
    return -1;
  }
  const int status = std::stoi(code);
  if (status == 200) {
    proxy.iLastProxyStatus = 0;
    UISetStatusText(0, block, "%s", savedStatus);
    return 0;
  }
  const size_t after = answer[codeEnd] == ' ' ? codeEnd + 1 : codeEnd;
  SetStatus(proxy, status, answer.c_str() + after);
  if (status == 401 || status == 407) {
    UISetStatusText(0, block, "%s", kConnectingToProxy);
  }
  SetLastSocketError(kWsaECONNREFUSED);
  return -1;
}

}  // namespace

int ConnectThroughProxy(Comm_server_block* block, QelSocket socket, const sockaddr_in* vaultAddress,
                        socklen_t addressLength) {
  if (block != nullptr) {
    block->ProxySettings.iLastProxyStatus = 0;
    block->ProxySettings.szLastProxyFailure[0] = '\0';
  }
  SetCommErrorCode(0);
  if (vaultAddress == nullptr) {
    SetLastSocketError(kWsaEFAULT);
    return -1;
  }
  const int seconds = GetCommTimeout() / 1000;
  if (block == nullptr || block->ProxySettings.bUseProxy == 0) {
    const int rc = ConnectAndWait(socket, vaultAddress, addressLength, seconds);
    if (rc == 0) {
      SetCommErrorCode(501);
      SetLastSocketError(kWsaETIMEDOUT);
    }
    return rc == 1 ? 0 : -1;
  }
  PROXYSETTINGS& proxy = block->ProxySettings;
  const uint8_t type = proxy.ucProxyType;
  if (type > kProxyTypeHttp) {
    proxy.iLastProxyStatus = kStatusBadType;
    SetLastSocketError(kWsaEOPNOTSUPP);
    return -1;
  }
  char saved[255];
  nbos_strncpy(saved, UIGetStatusText() != nullptr ? UIGetStatusText() : "", sizeof saved);
  UISetStatusText(0, block, "%s", kConnectingToProxy);
  sockaddr_in proxyAddress{};
  std::memcpy(&proxyAddress, &proxy.ProxySocketAddress, sizeof proxyAddress);
  const int connected = ConnectAndWait(socket, &proxyAddress, sizeof proxyAddress, seconds);
  if (connected == 0) {
    SetStatus(proxy, kStatusProxyTimeout, "Timeout : Proxy server did not respond");
    SetCommErrorCode(501);
    return -1;
  }
  if (connected < 0) {
    // A proxy that refused the connection: reported as the socket error it gave.
    return -1;
  }
  switch (type) {
    case kProxyTypeHttp:
      return 0;
    case kProxyTypeHttps:
      return HttpsConnect(socket, seconds, block, saved);
    case kProxyTypeSocks5:
      return Socks5(socket, vaultAddress, seconds, block);
    default:
      return Socks4(socket, vaultAddress, seconds, block);
  }
}
