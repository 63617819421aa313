// "BundleStart": the first request of a bundle that stands or falls together. The service
// itself only answers; VaultEmulator::Dispatch answers every request after a failed one of such
// a bundle with that failure, without running it (emulator/README.md).
#include "emulator/services/ServiceRegistry.h"

void HandleBundleStart(const ServiceCall&, ServiceResult&) {}
