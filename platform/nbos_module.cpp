// The look-up of loaded modules (nbos_system.h), in a file of its own so that a static program
// links no dynamic loading.
#include <dlfcn.h>

#include "platform/nbos_system.h"

void* nbos_get_module_handle(const char* name) {
  void* h = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
  if (h != nullptr) {
    dlclose(h);  // RTLD_NOLOAD took a reference of its own
  }
  return h;
}
