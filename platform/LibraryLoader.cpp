#include "platform/LibraryLoader.h"

#include <dlfcn.h>

void* nbos_load_library(const char* name) {
  return name != nullptr ? ::dlopen(name, RTLD_NOW | RTLD_LOCAL) : nullptr;
}

void* nbos_get_proc_address(void* library, const char* function_name) {
  if (library == nullptr || function_name == nullptr) {
    return nullptr;
  }
  return ::dlsym(library, function_name);
}

int nbos_free_library(void* library) {
  return library != nullptr && ::dlclose(library) == 0 ? 1 : 0;
}
