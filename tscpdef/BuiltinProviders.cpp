#include "tscpdef/BuiltinProviders.h"

#include <iterator>

#include "crypto/tscrypto_core.h"
#include "tscpdef/tscpdef.h"

namespace {

struct Entry {
  tscrypto_provider_init_fn init;
  tscrypto_provider_shutdown_fn shutdown;
};

// One array per class, indexed by algorithm id; entry 0 is empty. The symmetric providers
// share the hash providers' shutdown body.
constexpr Entry kSymmetric[] = {{nullptr, nullptr},
                                {&init_aes128_provider, &shutdown_tssha1_provider},
                                {&init_aes256_provider, &shutdown_tssha1_provider},
                                {&init_3des112_provider, &shutdown_tssha1_provider}};
constexpr Entry kRandom[] = {{nullptr, nullptr},
                             {&init_opensslrng_provider, &shutdown_opensslrng_provider}};
constexpr Entry kHash[] = {{nullptr, nullptr},
                           {&init_tssha1_provider, &shutdown_tssha1_provider},
                           {&init_tsmd5_provider, &shutdown_tsmd5_provider},
                           {&init_tssha2_512_provider, &shutdown_tssha2_512_provider},
                           {&init_tssha2_256_provider, &shutdown_tssha2_256_provider}};
constexpr Entry kAsymmetric[] = {{nullptr, nullptr},
                                 {&init_rsa2048_provider, &shutdown_rsa2048_provider},
                                 {&init_rsa1024_ts1_60_provider, &shutdown_rsa1024_ts1_60_provider},
                                 {&init_rsa4096_provider, &shutdown_rsa4096_provider},
                                 {&init_ecdsa256_r1_provider, &shutdown_ecdsa256_r1_provider}};
constexpr Entry kMac[] = {{nullptr, nullptr},
                          {&init_tshmac_sha2_512_provider, &shutdown_tshmac_sha2_512_provider}};

static_assert(std::size(kSymmetric) == 4 && std::size(kRandom) == 2 && std::size(kHash) == 5 &&
                  std::size(kAsymmetric) == 5 && std::size(kMac) == 2,
              "the built-in table is indexed by algorithm id");

struct ClassTable {
  const Entry* entries;
  size_t count;
};

constexpr ClassTable kTables[kTscryptoClassCount] = {{kSymmetric, std::size(kSymmetric)},
                                                     {kRandom, std::size(kRandom)},
                                                     {kHash, std::size(kHash)},
                                                     {kAsymmetric, std::size(kAsymmetric)},
                                                     {kMac, std::size(kMac)}};

int RegisterInClass(int alg_class, tscrypto_provider_init_fn init,
                    tscrypto_provider_shutdown_fn shutdown) {
  switch (alg_class) {
    case TSCRYPTO_CLASS_SYMMETRIC:
      return tscrypto_register_symmetric_alg(init, shutdown);
    case TSCRYPTO_CLASS_RANDOM:
      return tscrypto_register_rng_alg(init, shutdown);
    case TSCRYPTO_CLASS_HASH:
      return tscrypto_register_hash_alg(init, shutdown);
    case TSCRYPTO_CLASS_ASYMMETRIC:
      return tscrypto_register_asymmetric_alg(init, shutdown);
    case TSCRYPTO_CLASS_MAC:
      return tscrypto_register_mac_alg(init, shutdown);
  }
  return TSCRYPTO_E_BAD_ARGUMENT;
}

}  // namespace

int tscpdef_register_rows(const TscpdefBuiltinRow* rows, size_t count) {
  int result = TSCRYPTO_OK;
  for (size_t i = 0; i < count; ++i) {
    if (rows[i].init == nullptr) {
      continue;
    }
    int rc = RegisterInClass(rows[i].alg_class, rows[i].init, rows[i].shutdown);
    if (rc != TSCRYPTO_OK) {
      if (result == TSCRYPTO_OK) {
        result = rc;
      }
    } else if (result != TSCRYPTO_OK) {
      result = TSCRYPTO_E_BUILTIN_PARTIAL;
    }
  }
  return result;
}

int tscrypto_register_builtin_algs() {
  tscrypto_set_builtin_registrar(&tscrypto_register_builtin_alg);
  // Class order of the walk: symmetric, asymmetric, random, hash, MAC.
  static constexpr int kOrder[] = {TSCRYPTO_CLASS_SYMMETRIC, TSCRYPTO_CLASS_ASYMMETRIC,
                                   TSCRYPTO_CLASS_RANDOM, TSCRYPTO_CLASS_HASH, TSCRYPTO_CLASS_MAC};
  TscpdefBuiltinRow rows[4 + 5 + 2 + 5 + 2];
  size_t count = 0;
  for (int alg_class : kOrder) {
    const ClassTable& table = kTables[alg_class];
    for (size_t id = 0; id < table.count; ++id) {
      rows[count++] = {alg_class, table.entries[id].init, table.entries[id].shutdown};
    }
  }
  return tscpdef_register_rows(rows, count);
}

int tscrypto_register_builtin_alg(int alg_class, uint32_t alg_id) {
  if (alg_class < 0 || alg_class >= kTscryptoClassCount) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  const ClassTable& table = kTables[alg_class];
  if (alg_id >= table.count || table.entries[alg_id].init == nullptr) {
    return TSCRYPTO_E_UNKNOWN_ALG;
  }
  return RegisterInClass(alg_class, table.entries[alg_id].init, table.entries[alg_id].shutdown);
}
