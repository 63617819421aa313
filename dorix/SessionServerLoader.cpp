// The server program's side of the session server module (SessionServerModule.cpp), in
// dorix-server, the dynamically linked build of the program: the module lies beside the program
// and is loaded, by its full path, the first time the server role or a crypto provider entry
// point is needed. The program exports the providers' twenty entry points for modules it loads;
// each forwards to the module's own.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <mutex>
#include <string>

#include "crypto/tscrypto_errors.h"
#include "dorix/SessionChannel.h"
#include "tscpdef/tscpdef.h"

namespace {

struct LoadedModule {
  void* handle = nullptr;
  std::string error;
};

// The folder of the running program, from /proc/self/exe (never the library search path).
std::string ModulePath() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) {
    return "";
  }
  std::string program(path, static_cast<size_t>(n));
  return program.substr(0, program.rfind('/') + 1) + DORIX_SESSION_MODULE;
}

const LoadedModule& Module() {
  static LoadedModule module;
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string path = ModulePath();
    if (path.empty()) {
      module.error = "the program's own path cannot be read";
      return;
    }
    // Its functions bind on their first call: binding all of the module's calls into its
    // libraries at load costs a server's start about half a millisecond, for many calls that a
    // session never makes. The libraries' symbol versions are still checked here, at load.
    module.handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (module.handle == nullptr) {
      const char* why = dlerror();
      module.error = why != nullptr ? why : path + " cannot be loaded";
    }
  });
  return module;
}

void* ModuleSymbol(const char* name) {
  const LoadedModule& module = Module();
  return module.handle != nullptr ? dlsym(module.handle, name) : nullptr;
}

}  // namespace

int run_session_server(const char* session_id, const char* ctl_file_name) {
  using Main = int (*)(const char*, const char*);
  auto main = reinterpret_cast<Main>(ModuleSymbol("dorix_session_server_main"));
  if (main == nullptr) {
    const std::string& error = Module().error;
    std::fprintf(stderr, "The session server cannot start: %s.\n",
                 error.empty() ? "its module has no entry point" : error.c_str());
    return -1;
  }
  return main(session_id, ctl_file_name);
}

// The providers whose entry points the program exports (tscpdef_exports.list).
#define DORIX_FORWARDED_PROVIDERS(X) \
  X(ecdsa256_r1)                     \
  X(opensslrng)                      \
  X(rsa1024_ts1_60)                  \
  X(rsa2048)                         \
  X(rsa4096)                         \
  X(tshmac_sha2_512)                 \
  X(tsmd5)                           \
  X(tssha1)                          \
  X(tssha2_256)                      \
  X(tssha2_512)

#define DORIX_FORWARD_PROVIDER(name)                                                        \
  extern "C" int init_##name##_provider(const tscrypto_services* services,                  \
                                        tscrypto_alg_descriptor* out) {                     \
    auto init = reinterpret_cast<decltype(&init_##name##_provider)>(                        \
        ModuleSymbol("init_" #name "_provider"));                                           \
    return init != nullptr ? init(services, out) : TSCRYPTO_E_MODULE_NOT_LOADED;            \
  }                                                                                         \
  extern "C" void shutdown_##name##_provider(void* context) {                               \
    auto shutdown = reinterpret_cast<decltype(&shutdown_##name##_provider)>(                \
        ModuleSymbol("shutdown_" #name "_provider"));                                       \
    if (shutdown != nullptr) {                                                              \
      shutdown(context);                                                                    \
    }                                                                                       \
  }

DORIX_FORWARDED_PROVIDERS(DORIX_FORWARD_PROVIDER)
