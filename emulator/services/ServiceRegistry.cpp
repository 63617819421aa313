#include "emulator/services/ServiceRegistry.h"

ServiceRegistry::ServiceRegistry() {
#define VAULT_SERVICE(NAME, HANDLER, NEEDS_SESSION) Add(NAME, HANDLER, NEEDS_SESSION);
#include "emulator/services/VaultServices.def"
}

void ServiceRegistry::Add(const std::string& name, ServiceHandler handler, bool needs_session) {
  services_[name] = ServiceEntry{std::move(handler), needs_session};
}

const ServiceEntry* ServiceRegistry::Find(std::string_view name) const {
  const auto it = services_.find(name);
  return it == services_.end() ? nullptr : &it->second;
}
