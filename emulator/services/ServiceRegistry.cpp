#include "emulator/services/ServiceRegistry.h"

#include <poll.h>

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

bool PeerHungUp(const ServiceCall& call) {
  if (call.peer_fd < 0) {
    return false;
  }
  pollfd peer{call.peer_fd, POLLRDHUP, 0};
  return poll(&peer, 1, 0) > 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}
