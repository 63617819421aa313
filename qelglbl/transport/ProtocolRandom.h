// The process-wide random generator that every seal, seed, challenge block and secret of the
// protocol client draws from. It is the caller's: the agent's start-up sets it (and the
// password-generating command), and it must outlive every seal made with it.
//
//   SetProtocolRandomGenerator(rng);
//   tscrypto_rng_generate(GetProtocolRandomGenerator(), sizeof(block), block);
#ifndef QELGLBL_PROTOCOLRANDOM_H_
#define QELGLBL_PROTOCOLRANDOM_H_

#include "crypto/tscrypto_rng.h"

void SetProtocolRandomGenerator(tscrypto_rng* generator);
// Null until set.
tscrypto_rng* GetProtocolRandomGenerator();

#endif  // QELGLBL_PROTOCOLRANDOM_H_
