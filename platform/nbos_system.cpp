// The program's path and environment. The queries of the user, the host and its address, and the
// look-up of loaded modules, live in files of their own (nbos_identity.cpp, nbos_module.cpp), so
// that a statically linked program that needs neither the name service nor the dynamic loader
// links neither.
#include "platform/nbos_system.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern char** environ;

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
