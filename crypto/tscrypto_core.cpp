// The algorithm registries: one singly linked list per class, newest first, with one lock per
// class and a global lock used only to freeze them.
#include "crypto/tscrypto_core.h"

#include <openssl/crypto.h>
#include <pthread.h>
#include <sched.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "crypto/tscrypto_core_internal.h"

namespace {

struct RegistryNode {
  RegistryNode* next = nullptr;
  tscrypto_alg_descriptor descriptor{};
  tscrypto_provider_shutdown_fn shutdown = nullptr;
};

struct ClassBlock {
  std::mutex lock;
  // Written under `lock`; read under it while registration is open and without it once the
  // registries are frozen, when it no longer changes.
  std::atomic<RegistryNode*> head{nullptr};
  std::atomic<uint32_t> preferred{0};
};

struct LibraryState {
  std::atomic<bool> initialized{false};
  std::mutex global_lock;
  // 1: registration open and the class locks in use; 0: frozen.
  std::atomic<int> dynamic_registration{0};
  std::array<ClassBlock, kTscryptoClassCount> classes;
  tscrypto_services services{};
  std::atomic<tscrypto_builtin_registrar> builtin_registrar{nullptr};
};

// Never destroyed: providers and objects may be shut down from other static destructors.
LibraryState& State() {
  static LibraryState* state = new LibraryState();
  return *state;
}

bool ValidClass(int alg_class) { return alg_class >= 0 && alg_class < kTscryptoClassCount; }

int Register(int alg_class, tscrypto_provider_init_fn init,
             tscrypto_provider_shutdown_fn shutdown) {
  LibraryState& state = State();
  if (state.dynamic_registration.load() == 0) {
    return TSCRYPTO_E_REGISTRY_FROZEN;
  }
  if (init == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  auto* node = new (std::nothrow) RegistryNode();
  if (node == nullptr) {
    return TSCRYPTO_E_NO_MEMORY;
  }
  node->shutdown = shutdown;
  int rc = init(&state.services, &node->descriptor);
  if (rc != TSCRYPTO_OK) {
    delete node;
    return rc;
  }
  ClassBlock& block = state.classes[alg_class];
  std::lock_guard<std::mutex> hold(block.lock);
  node->next = block.head.load(std::memory_order_relaxed);
  block.head.store(node, std::memory_order_release);
  return TSCRYPTO_OK;
}

const tscrypto_alg_descriptor* Find(int alg_class, uint32_t alg_id) {
  LibraryState& state = State();
  if (alg_id == 0 || !state.initialized.load(std::memory_order_acquire)) {
    return nullptr;
  }
  ClassBlock& block = state.classes[alg_class];
  RegistryNode* node;
  if (state.dynamic_registration.load(std::memory_order_acquire) != 0) {
    std::lock_guard<std::mutex> hold(block.lock);
    node = block.head.load(std::memory_order_acquire);
  } else {
    node = block.head.load(std::memory_order_acquire);
  }
  // Nodes are only removed by tscrypto_shutdown, so the walk needs no lock.
  for (; node != nullptr; node = node->next) {
    if (node->descriptor.alg_id == alg_id) {
      return &node->descriptor;
    }
  }
  return nullptr;
}

void ShutdownClass(int alg_class) {
  ClassBlock& block = State().classes[alg_class];
  RegistryNode* node = block.head.exchange(nullptr);
  while (node != nullptr) {
    RegistryNode* next = node->next;
    if (node->shutdown != nullptr) {
      void* context = nullptr;
      if (alg_class == TSCRYPTO_CLASS_ASYMMETRIC) {
        context = node->descriptor.asymmetric.provider_context;
      } else if (alg_class == TSCRYPTO_CLASS_RANDOM) {
        context = node->descriptor.random.provider_data;
      }
      node->shutdown(context);
    }
    delete node;
    node = next;
  }
}

// The thread of tscrypto_begin_openssl_start until the first wait joins it.
std::mutex g_opensslStartLock;
pthread_t g_opensslStart{};
bool g_opensslStarting = false;

void* LoadOpenSslConfiguration(void*) {
  // What OpenSSL's first use does by itself: read the configuration (which may name the FIPS
  // provider's settings) and load the error texts.
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
  return nullptr;
}

}  // namespace

void tscrypto_begin_openssl_start() {
  std::lock_guard<std::mutex> hold(g_opensslStartLock);
  if (g_opensslStarting) {
    return;
  }
  // On another processor than the caller's: a new thread is often placed on its creator's
  // processor, and the two would then take turns instead of running at once. With a single
  // processor nothing can run beside the caller, and tscrypto_init does the work itself.
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
    return;
  }
  const int here = sched_getcpu();
  if (here >= 0 && here < CPU_SETSIZE) {
    CPU_CLR(here, &allowed);
  }
  if (CPU_COUNT(&allowed) == 0) {
    return;
  }
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    return;
  }
  pthread_attr_setaffinity_np(&attributes, sizeof allowed, &allowed);
  g_opensslStarting =
      pthread_create(&g_opensslStart, &attributes, &LoadOpenSslConfiguration, nullptr) == 0;
  pthread_attr_destroy(&attributes);
}

void tscrypto_wait_for_openssl_start() {
  std::lock_guard<std::mutex> hold(g_opensslStartLock);
  if (g_opensslStarting) {
    pthread_join(g_opensslStart, nullptr);
    g_opensslStarting = false;
  }
}

int tscrypto_init(int fips) {
  tscrypto_wait_for_openssl_start();
  LibraryState& state = State();
  if (state.initialized.load()) {
    return TSCRYPTO_OK;
  }
  int rc = tscrypto_set_fips_mode(fips);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  for (ClassBlock& block : state.classes) {
    block.head.store(nullptr);
    block.preferred.store(0);
  }
  tscrypto_fill_services(&state.services);
  state.dynamic_registration.store(1);
  state.initialized.store(true, std::memory_order_release);
  tscrypto_connect_trace_hook();
  if (fips == 0) {
    return TSCRYPTO_OK;
  }
  char message[1024] = {0};
  rc = tscrypto_validate_fips_module(message, sizeof(message));
  if (rc != TSCRYPTO_OK) {
    tscrypto_set_last_error(message);
    tscrypto_trace("tscrypto_validate_fips_module error: %s.", message);
  }
  return rc;
}

void tscrypto_shutdown() {
  LibraryState& state = State();
  static constexpr int kShutdownOrder[] = {TSCRYPTO_CLASS_ASYMMETRIC, TSCRYPTO_CLASS_SYMMETRIC,
                                           TSCRYPTO_CLASS_RANDOM, TSCRYPTO_CLASS_HASH,
                                           TSCRYPTO_CLASS_MAC};
  static_assert(std::size(kShutdownOrder) == kTscryptoClassCount, "every class is shut down");
  for (int alg_class : kShutdownOrder) {
    ShutdownClass(alg_class);
  }
  state.dynamic_registration.store(0);
  std::memset(&state.services, 0, sizeof(state.services));
  state.initialized.store(false);
  if (tscrypto_get_fips_mode() != 0) {
    // Shutdown has no status; a failure to leave FIPS mode is left in the last error.
    (void)tscrypto_switch_fips_mode(false);
  }
}

bool tscrypto_is_initialized() { return State().initialized.load(); }

int tscrypto_enable_dynamic_alg_registration(int enable) {
  LibraryState& state = State();
  int current = state.dynamic_registration.load();
  if ((enable != 0) == (current != 0)) {
    return TSCRYPTO_OK;
  }
  if (current == 0) {
    state.dynamic_registration.store(1);
    return TSCRYPTO_OK;
  }
  // Freezing waits for every registration and lookup that holds a class lock. The order is
  // fixed (global, asymmetric, symmetric, random, hash, MAC) so that it cannot deadlock.
  static constexpr int kLockOrder[] = {TSCRYPTO_CLASS_ASYMMETRIC, TSCRYPTO_CLASS_SYMMETRIC,
                                       TSCRYPTO_CLASS_RANDOM, TSCRYPTO_CLASS_HASH,
                                       TSCRYPTO_CLASS_MAC};
  state.global_lock.lock();
  for (int alg_class : kLockOrder) {
    state.classes[alg_class].lock.lock();
  }
  state.dynamic_registration.store(0);
  state.global_lock.unlock();
  for (int alg_class : kLockOrder) {
    state.classes[alg_class].lock.unlock();
  }
  return TSCRYPTO_OK;
}

int tscrypto_register_symmetric_alg(tscrypto_provider_init_fn init,
                                    tscrypto_provider_shutdown_fn shutdown) {
  return Register(TSCRYPTO_CLASS_SYMMETRIC, init, shutdown);
}
int tscrypto_register_rng_alg(tscrypto_provider_init_fn init,
                              tscrypto_provider_shutdown_fn shutdown) {
  return Register(TSCRYPTO_CLASS_RANDOM, init, shutdown);
}
int tscrypto_register_hash_alg(tscrypto_provider_init_fn init,
                               tscrypto_provider_shutdown_fn shutdown) {
  return Register(TSCRYPTO_CLASS_HASH, init, shutdown);
}
int tscrypto_register_asymmetric_alg(tscrypto_provider_init_fn init,
                                     tscrypto_provider_shutdown_fn shutdown) {
  return Register(TSCRYPTO_CLASS_ASYMMETRIC, init, shutdown);
}
int tscrypto_register_mac_alg(tscrypto_provider_init_fn init,
                              tscrypto_provider_shutdown_fn shutdown) {
  return Register(TSCRYPTO_CLASS_MAC, init, shutdown);
}

const tscrypto_alg_descriptor* tscrypto_find_symmetric_alg(uint32_t alg_id) {
  return Find(TSCRYPTO_CLASS_SYMMETRIC, alg_id);
}
const tscrypto_alg_descriptor* tscrypto_find_rng_alg(uint32_t alg_id) {
  return Find(TSCRYPTO_CLASS_RANDOM, alg_id);
}
const tscrypto_alg_descriptor* tscrypto_find_hash_alg(uint32_t alg_id) {
  return Find(TSCRYPTO_CLASS_HASH, alg_id);
}
const tscrypto_alg_descriptor* tscrypto_find_asymmetric_alg(uint32_t alg_id) {
  return Find(TSCRYPTO_CLASS_ASYMMETRIC, alg_id);
}
const tscrypto_alg_descriptor* tscrypto_find_mac_alg(uint32_t alg_id) {
  return Find(TSCRYPTO_CLASS_MAC, alg_id);
}
const tscrypto_alg_descriptor* tscrypto_find_alg(int alg_class, uint32_t alg_id) {
  return ValidClass(alg_class) ? Find(alg_class, alg_id) : nullptr;
}

const tscrypto_services* tscrypto_get_services() { return &State().services; }

void tscrypto_set_builtin_registrar(tscrypto_builtin_registrar registrar) {
  State().builtin_registrar.store(registrar);
}

int tscrypto_register_builtin_through_registrar(int alg_class, uint32_t alg_id) {
  tscrypto_builtin_registrar registrar = State().builtin_registrar.load();
  return registrar != nullptr ? registrar(alg_class, alg_id) : TSCRYPTO_E_UNKNOWN_ALG;
}

namespace {

// The class's descriptor for the information queries: 11 unknown class, 12 unknown id.
int FindForQuery(int alg_class, uint32_t alg_id, const tscrypto_alg_descriptor** out) {
  if (!ValidClass(alg_class)) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  *out = Find(alg_class, alg_id);
  return *out != nullptr ? TSCRYPTO_OK : TSCRYPTO_E_UNKNOWN_ALG;
}

size_t TextSize(const char* text) { return (text != nullptr ? std::strlen(text) : 0) + 1; }

void CopyText(const char* text, char* out) {
  size_t size = TextSize(text);
  if (text != nullptr) {
    std::memcpy(out, text, size);
  } else {
    out[0] = '\0';
  }
}

// The size, with its terminator, of one of the descriptor's texts.
int GetTextSize(int alg_class, uint32_t alg_id, const char* tscrypto_alg_descriptor::*text,
                size_t* out_size) {
  const tscrypto_alg_descriptor* alg = nullptr;
  int rc = FindForQuery(alg_class, alg_id, &alg);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  if (out_size == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  *out_size = TextSize(alg->*text);
  return TSCRYPTO_OK;
}

}  // namespace

int tscrypto_alg_get_info(int alg_class, uint32_t alg_id, size_t name_size, size_t description_size,
                          char* out_name, char* out_description, uint32_t* out_versions) {
  const tscrypto_alg_descriptor* alg = nullptr;
  int rc = FindForQuery(alg_class, alg_id, &alg);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  if (out_name == nullptr || out_description == nullptr || out_versions == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  if (name_size < TextSize(alg->name) || description_size < TextSize(alg->description)) {
    return TSCRYPTO_E_BUFFER_TOO_SMALL;
  }
  CopyText(alg->name, out_name);
  CopyText(alg->description, out_description);
  out_versions[0] = alg->interface_version;
  out_versions[1] = alg->provider_version;
  return TSCRYPTO_OK;
}

int tscrypto_alg_get_name_size(int alg_class, uint32_t alg_id, size_t* out_size) {
  return GetTextSize(alg_class, alg_id, &tscrypto_alg_descriptor::name, out_size);
}

int tscrypto_alg_get_description_size(int alg_class, uint32_t alg_id, size_t* out_size) {
  return GetTextSize(alg_class, alg_id, &tscrypto_alg_descriptor::description, out_size);
}

int tscrypto_set_preferred_alg(int alg_class, uint32_t alg_id) {
  if (!ValidClass(alg_class)) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  State().classes[alg_class].preferred.store(alg_id);
  return TSCRYPTO_OK;
}

uint32_t tscrypto_get_preferred_alg(int alg_class) {
  return ValidClass(alg_class) ? State().classes[alg_class].preferred.load() : 0;
}
