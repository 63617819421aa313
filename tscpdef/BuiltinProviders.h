// The built-in provider table and its registration walk. Internal to tscpdef (tests use it
// to drive the walk over a table of their own).
#ifndef TSCPDEF_BUILTINPROVIDERS_H
#define TSCPDEF_BUILTINPROVIDERS_H

#include <cstddef>

#include "crypto/tscrypto_alg.h"

struct TscpdefBuiltinRow {
  int alg_class;
  tscrypto_provider_init_fn init;  // null: an empty entry, skipped
  tscrypto_provider_shutdown_fn shutdown;
};

// Registers every row through the core's registration of its class and goes on after
// failures: 0 when all registered, 190 when one registered after a failure, else the first
// failure's code.
int tscpdef_register_rows(const TscpdefBuiltinRow* rows, size_t count);

#endif  // TSCPDEF_BUILTINPROVIDERS_H
