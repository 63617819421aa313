#include "qelglbl/TransferCompression.h"

int DecodeRLEBlock(const uint8_t*, uint8_t*, uint32_t, uint32_t) { return -1; }
