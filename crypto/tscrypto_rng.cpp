#include "crypto/tscrypto_rng.h"

#include <time.h>

#include <cstdint>
#include <new>

#include "crypto/tscrypto_core.h"

namespace {

// Writes v least significant byte first.
void PutLe16(unsigned char* out, unsigned v) {
  out[0] = static_cast<unsigned char>(v & 0xFF);
  out[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

}  // namespace

int tscrypto_rng_init(uint32_t alg_id, tscrypto_rng** out_rng) {
  if (out_rng == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  const tscrypto_alg_descriptor* alg = tscrypto_find_rng_alg(alg_id);
  if (alg == nullptr) {
    return TSCRYPTO_E_UNKNOWN_ALG;
  }
  auto* rng = new (std::nothrow) tscrypto_rng{alg};
  if (rng == nullptr) {
    return TSCRYPTO_E_NO_MEMORY;
  }
  *out_rng = rng;
  return TSCRYPTO_OK;
}

int tscrypto_rng_free(tscrypto_rng** rng) {
  if (rng != nullptr) {
    delete *rng;
    *rng = nullptr;
  }
  return TSCRYPTO_OK;
}

int tscrypto_rng_generate(tscrypto_rng* rng, size_t len, unsigned char* out) {
  if (rng == nullptr || (out == nullptr && len != 0)) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  const tscrypto_random_ops& ops = rng->alg->random;
  return ops.generate(ops.provider_data, len, out);
}

int tscrypto_rng_add_seed(tscrypto_rng* rng, size_t len, const unsigned char* data) {
  if (rng == nullptr || (data == nullptr && len != 0)) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  const tscrypto_random_ops& ops = rng->alg->random;
  return ops.seed(ops.provider_data, len, data);
}

int tscrypto_rng_add_time_seed(tscrypto_rng* rng) {
  if (rng == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm utc{};
  gmtime_r(&now.tv_sec, &utc);
  const unsigned fields[8] = {
      static_cast<unsigned>(utc.tm_year + 1900), static_cast<unsigned>(utc.tm_mon + 1),
      static_cast<unsigned>(utc.tm_wday),        static_cast<unsigned>(utc.tm_mday),
      static_cast<unsigned>(utc.tm_hour),        static_cast<unsigned>(utc.tm_min),
      static_cast<unsigned>(utc.tm_sec),         static_cast<unsigned>(now.tv_nsec / 1000000)};
  unsigned char record[16];
  for (int i = 0; i < 8; ++i) {
    PutLe16(record + 2 * i, fields[i]);
  }
  // Microseconds since 1970, the value the platform's microsecond clock gives.
  uint64_t usec =
      static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec / 1000);
  unsigned char clock_bytes[8];
  for (int i = 0; i < 8; ++i) {
    clock_bytes[i] = static_cast<unsigned char>(usec >> (8 * i));
  }
  int rc = tscrypto_rng_add_seed(rng, sizeof(record), record);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  return tscrypto_rng_add_seed(rng, sizeof(clock_bytes), clock_bytes);
}

int tscrypto_rng_query_value(tscrypto_rng* rng, uint64_t* out_value) {
  if (rng == nullptr || out_value == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  const tscrypto_random_ops& ops = rng->alg->random;
  *out_value = ops.query_value(ops.provider_data);
  return TSCRYPTO_OK;
}

int tscrypto_rng_control(tscrypto_rng* rng, intptr_t arg1, intptr_t arg2) {
  if (rng == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  const tscrypto_random_ops& ops = rng->alg->random;
  return ops.control(ops.provider_data, arg1, arg2);
}

int tscrypto_rng_query_status(tscrypto_rng* rng, int* out_status) {
  if (rng == nullptr || out_status == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  const tscrypto_random_ops& ops = rng->alg->random;
  *out_status = ops.query_status(ops.provider_data);
  return TSCRYPTO_OK;
}

int tscrypto_rng_query_level(tscrypto_rng* rng, int* out_level) {
  if (rng == nullptr || out_level == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  const tscrypto_random_ops& ops = rng->alg->random;
  if (ops.query_status(ops.provider_data) != 0) {
    return TSCRYPTO_E_RNG_STATUS;
  }
  *out_level = ops.query_level(ops.provider_data);
  return TSCRYPTO_OK;
}

int tscrypto_key_get_alg(const void* object, uint32_t* out_alg_id) {
  if (object == nullptr || out_alg_id == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  // Every library object begins with its descriptor pointer.
  const auto* alg = *static_cast<const tscrypto_alg_descriptor* const*>(object);
  *out_alg_id = alg->alg_id;
  return TSCRYPTO_OK;
}
