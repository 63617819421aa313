// The user, the host and its address (nbos_system.h): the name service's queries, in a file of
// their own so that a program that needs none of them links none of them.
#include <arpa/inet.h>
#include <netdb.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/nbos_system.h"

namespace {

bool CopyFits(const std::string& text, char* dst, size_t size) {
  if (dst == nullptr || text.size() + 1 > size) {
    return false;
  }
  memcpy(dst, text.c_str(), text.size() + 1);
  return true;
}

bool UserName(std::string* out) {
  long buf_len = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(buf_len > 0 ? static_cast<size_t>(buf_len) : 16384);
  passwd pw;
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
      pw.pw_name == nullptr || pw.pw_name[0] == '\0') {
    return false;
  }
  *out = pw.pw_name;
  return true;
}

bool HostName(std::string* out) {
  char name[256];
  if (gethostname(name, sizeof name) != 0) {
    return false;
  }
  name[sizeof name - 1] = '\0';
  *out = name;
  return !out->empty();
}

}  // namespace

int nbos_get_user_name(int flags, char* dst, size_t size) {
  std::string user;
  if (!UserName(&user)) {
    return 0;
  }
  if ((flags & 1) == 0) {
    return CopyFits(user, dst, size);
  }
  std::string host;
  if (!HostName(&host)) {
    return 0;
  }
  std::string full = host.substr(0, host.find('.')) + "\\" + user;
  for (char& c : full) {
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  }
  return CopyFits(full, dst, size);
}

int nbos_get_host_name(char* dst, size_t size) {
  std::string host;
  return HostName(&host) && CopyFits(host, dst, size);
}

int nbos_get_local_ip(char* dst, size_t size) {
  std::string host;
  if (!HostName(&host)) {
    return 0;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) {
    return 0;
  }
  char text[INET_ADDRSTRLEN];
  const auto* in = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
  bool ok = inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr;
  freeaddrinfo(res);
  return ok && CopyFits(text, dst, size);
}
