#include "nimbraserver/agent/NBSTransactionsLayer.h"

namespace {

NBSTransactionsLayer g_layer;

}  // namespace

void NBSSetTransactionsLayer(const NBSTransactionsLayer& layer) { g_layer = layer; }

const NBSTransactionsLayer& NBSGetTransactionsLayer() { return g_layer; }
