// Shared by the CNBGCryptoSvcs*.cpp files only.
#ifndef NIMBRAGENERIC_CNBGCRYPTOSVCSINTERNAL_H_
#define NIMBRAGENERIC_CNBGCRYPTOSVCSINTERNAL_H_

#include "nimbrageneric/core/CNBGError.h"

// Records a catalogue code as the facade: component "Nimb", its class name, source file
// "CNBGCryptoSvcs", line log mask 1. Evaluates to the code's (negative) message number.
#define NBG_CRYPTO_RECORD(code, ...)                                         \
  NBGRecordError("Nimb", "class CNBGCryptoSvcs", "CNBGCryptoSvcs", __LINE__, \
                 code __VA_OPT__(, ) __VA_ARGS__)

#endif  // NIMBRAGENERIC_CNBGCRYPTOSVCSINTERNAL_H_
