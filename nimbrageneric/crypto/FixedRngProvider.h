// FixedRngProvider: for tests only. A random-class provider whose "random" bytes are the ones
// the test queued, so that IVs and SRP secrets are known and sealed bytes can be compared
// with vectors made elsewhere.
//
//   FixedRngProvider::Register(FixedRngProvider::kAlgId);   // after the built-in providers
//   FixedRngProvider::Queue(iv_bytes);
//   tscrypto_rng* rng = nullptr;
//   tscrypto_rng_init(FixedRngProvider::kAlgId, &rng);
//
// Registering it under TSCRYPTO_RNG_OPENSSL replaces the built-in generator for objects made
// afterwards (the newest registration of an id is the one found). Generating more bytes than
// are queued fails with 100.
#ifndef NIMBRAGENERIC_FIXEDRNGPROVIDER_H_
#define NIMBRAGENERIC_FIXEDRNGPROVIDER_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "crypto/tscrypto_alg.h"
#include "crypto/tscrypto_core.h"
#include "crypto/tscrypto_errors.h"

class FixedRngProvider {
 public:
  static constexpr uint32_t kAlgId = 250;

  static int Register(uint32_t alg_id) {
    Id() = alg_id;
    Bytes().clear();
    return tscrypto_register_rng_alg(&Init, nullptr);
  }
  static void Queue(const std::vector<unsigned char>& bytes) {
    Bytes().insert(Bytes().end(), bytes.begin(), bytes.end());
  }
  static size_t Left() { return Bytes().size(); }

 private:
  static uint32_t& Id() {
    static uint32_t id = kAlgId;
    return id;
  }
  static std::deque<unsigned char>& Bytes() {
    static std::deque<unsigned char> bytes;
    return bytes;
  }
  static int Generate(void* /*data*/, size_t len, unsigned char* out) {
    if (Bytes().size() < len) {
      return TSCRYPTO_E_RNG_FAILED;
    }
    for (size_t i = 0; i < len; ++i) {
      out[i] = Bytes().front();
      Bytes().pop_front();
    }
    return TSCRYPTO_OK;
  }
  static uint64_t QueryValue(void* /*data*/) { return 0; }
  static int Control(void* /*data*/, intptr_t /*a*/, intptr_t /*b*/) {
    return TSCRYPTO_E_NOT_SUPPORTED;
  }
  static int Zero(void* /*data*/) { return 0; }
  static int Seed(void* /*data*/, size_t /*len*/, const unsigned char* /*in*/) { return 0; }
  static int Init(const tscrypto_services* /*services*/, tscrypto_alg_descriptor* out) {
    out->alg_id = Id();
    out->name = "fixed";
    out->description = "queued test bytes";
    out->random =
        tscrypto_random_ops{nullptr, &Generate, &QueryValue, &Control, &Zero, &Zero, &Seed};
    return TSCRYPTO_OK;
  }
};

#endif  // NIMBRAGENERIC_FIXEDRNGPROVIDER_H_
