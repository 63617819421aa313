#include "qelglbl/transport/ProtocolRandom.h"

namespace {

// Written at start-up, before other threads use the protocol client; read afterwards.
tscrypto_rng* g_protocolRng = nullptr;

}  // namespace

void SetProtocolRandomGenerator(tscrypto_rng* generator) { g_protocolRng = generator; }
tscrypto_rng* GetProtocolRandomGenerator() { return g_protocolRng; }
