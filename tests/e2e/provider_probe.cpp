// Preloaded into dorix by the session tests: before the program's main it takes the SHA-1
// provider's entry points from the program's exported symbols, as a plug-in would, digests
// "abc" through the provider it gets and writes "<init status> <name> <digest hex>" to the
// file named by DORIX_PROVIDER_PROBE_OUT.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "tscpdef/tscpdef.h"

namespace {

__attribute__((constructor)) void ProbeProviderEntryPoints() {
  const char* out_path = std::getenv("DORIX_PROVIDER_PROBE_OUT");
  if (out_path == nullptr) {
    return;
  }
  auto init = reinterpret_cast<decltype(&init_tssha1_provider)>(
      dlsym(RTLD_DEFAULT, "init_tssha1_provider"));
  auto shutdown = reinterpret_cast<decltype(&shutdown_tssha1_provider)>(
      dlsym(RTLD_DEFAULT, "shutdown_tssha1_provider"));
  tscrypto_alg_descriptor alg{};
  const int rc = init != nullptr ? init(nullptr, &alg) : -2;
  unsigned char digest[64] = {};
  if (rc == 0) {
    void* state = nullptr;
    if (alg.hash.init(&state) == 0) {
      alg.hash.update(state, 3, reinterpret_cast<const unsigned char*>("abc"));
      alg.hash.final(state, digest);
      alg.hash.free_state(&state);
    }
  }
  if (shutdown != nullptr) {
    shutdown(nullptr);
  }
  FILE* out = std::fopen(out_path, "w");
  if (out == nullptr) {
    return;
  }
  std::fprintf(out, "%d %s ", rc, alg.name != nullptr ? alg.name : "-");
  for (unsigned i = 0; i < alg.hash.digest_size && i < sizeof(digest); ++i) {
    std::fprintf(out, "%02x", digest[i]);
  }
  std::fclose(out);
}

}  // namespace
