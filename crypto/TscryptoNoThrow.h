// Keeps C++ exceptions inside the library: a function body that allocates through the standard
// library runs under tscrypto_no_throw, so that a failed allocation becomes status 10 instead
// of an exception crossing a caller that expects only int statuses (providers, C callers).
//
//   int tscrypto_thing(...) {
//     return tscrypto_no_throw([&] { CleansedBytes buffer(n); ...; return TSCRYPTO_OK; });
//   }
#ifndef CRYPTO_TSCRYPTONOTHROW_H
#define CRYPTO_TSCRYPTONOTHROW_H

#include <new>

#include "crypto/tscrypto_errors.h"

template <typename Fn>
int tscrypto_no_throw(Fn&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return TSCRYPTO_E_NO_MEMORY;
  } catch (...) {
    return TSCRYPTO_E_FAILURE;
  }
}

#endif  // CRYPTO_TSCRYPTONOTHROW_H
