#include "services/VaultServiceStubs.h"

const StubServiceInfo* FindServiceStub(std::string_view stub) {
  for (const StubServiceInfo* info : kVaultServiceStubs) {
    if (stub == info->stub) {
      return info;
    }
  }
  return nullptr;
}
