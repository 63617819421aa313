// CNBGTokenGen: a token that fills itself with random bytes of the crypto services.
//
//   CNBGTokenGen token;                  // 32 zero bytes
//   if (token.Generate() != 0 || !token.IsValid()) { ... }
#ifndef NIMBRAGENERIC_CNBGTOKENGEN_H_
#define NIMBRAGENERIC_CNBGTOKENGEN_H_

#include <cstdint>

#include "nimbrageneric/crypto/CNBGToken.h"

class CNBGTokenGen : public CNBGToken {
 public:
  CNBGTokenGen() = default;
  explicit CNBGTokenGen(uint32_t size) : CNBGToken(size) {}

  // Fills every byte from the process generator (starting the crypto services when needed):
  // the library's status. Throws CNBGExceptionAssertion when the services cannot start.
  int Generate();
  // True when the token has bytes and at least one is not zero.
  bool IsValid() const { return GetSize() != 0 && !IsZero(); }
};

#endif  // NIMBRAGENERIC_CNBGTOKENGEN_H_
