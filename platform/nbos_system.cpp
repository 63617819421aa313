#include "platform/nbos_system.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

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

int nbos_get_exe_path(char* dst, size_t size) {
  return nbos_get_module_file_name(nullptr, dst, size) > 0;
}

char* nbos_get_environment_strings() {
  size_t total = 1;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    total += strlen(*e) + 1;
  }
  auto* block = static_cast<char*>(malloc(total + 1));
  if (block == nullptr) {
    return nullptr;
  }
  char* p = block;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    size_t len = strlen(*e) + 1;
    memcpy(p, *e, len);
    p += len;
  }
  *p++ = '\0';
  *p = '\0';  // an empty environment still ends with two zeros
  return block;
}

void nbos_free_environment_strings(char* block) { free(block); }

size_t nbos_get_environment_variable(const char* name, char* dst, size_t size) {
  const char* value = name != nullptr ? getenv(name) : nullptr;
  if (value == nullptr) {
    return 0;
  }
  size_t len = strlen(value);
  if (dst == nullptr || len + 1 > size) {
    return len + 1;
  }
  memcpy(dst, value, len + 1);
  return len;
}

size_t nbos_get_module_file_name(void* /*module*/, char* dst, size_t size) {
  if (dst == nullptr || size < 2) {
    return 0;
  }
  ssize_t n = readlink("/proc/self/exe", dst, size - 1);
  if (n <= 0 || static_cast<size_t>(n) >= size - 1) {
    dst[0] = '\0';
    return 0;  // failed, or possibly cut
  }
  dst[n] = '\0';
  return static_cast<size_t>(n);
}

void* nbos_get_module_handle(const char* name) {
  void* h = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
  if (h != nullptr) {
    dlclose(h);  // RTLD_NOLOAD took a reference of its own
  }
  return h;
}
