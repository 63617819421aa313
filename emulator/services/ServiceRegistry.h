// ServiceRegistry: the emulator's services by name. It starts with the rows of
// VaultServices.def; tests may add services of their own.
//
//   const ServiceEntry* service = registry.Find(request.ServiceName());
//   if (service == nullptr) { ...QELTS801E... }
//   service->handler(call, result);
#ifndef EMULATOR_SERVICEREGISTRY_H_
#define EMULATOR_SERVICEREGISTRY_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/frame/EmuStream.h"
#include "emulator/frame/ReplyWriter.h"
#include "emulator/frame/ServiceRequest.h"
#include "nimbrageneric/util/BINVERSIONINFO.h"

class VaultEmulator;
class VaultSession;

// What the vault is, as its services tell it.
struct VaultIdentity {
  BINVERSIONINFO version = {12, 1, 0, 0};
  int32_t cipher_id = 2;  // AES-256
  int32_t hash_id = 1;    // SHA-1
  uint8_t seal_kind = 1;  // hash-and-encrypt
  std::string state_dir;

  // The vault's certificate (DER), made in the state folder on first use; null with the reason
  // in |out_why| when that fails.
  const std::vector<uint8_t>* Certificate(std::string* out_why) const;

 private:
  mutable std::mutex certificate_mutex_;
  mutable std::vector<uint8_t> certificate_;
};

// One request as a service sees it.
struct ServiceCall {
  const ServiceRequest& request;
  VaultSession* session;          // null on a frame without a session
  const BINVERSIONINFO& version;  // the version the client reads the reply with
  const VaultIdentity& vault;
  VaultEmulator* emulator;  // for the services that open and close sessions
  int peer_fd = -1;         // the control connection, for a service that holds its reply back
};

// True once the client of |call| has hung up (or the vault is stopping and shut its connection):
// a service that waits gives up then.
bool PeerHungUp(const ServiceCall& call);

// What a data phase changes for the rest of its frame; written by the data phase, applied to
// the frame after it ended.
struct DataPhaseOutcome {
  bool vault_layout = false;              // the rest is answered in the vault's own layouts
  bool replace_session = false;           // the rest is answered under |session|'s seal
  std::shared_ptr<VaultSession> session;  // null: plain
  int32_t rc = 0;                         // not 0: the entry fails with "|code| |text|"
  std::string code;
  std::string text;
  EntryReply records;  // reply records the phase adds after the service's own
};

// What a service answers. A service that needs the data connection sets |data_phase|: the
// vault then sends the 316 header, waits for the data connection and runs it there; false
// from it fails the entry with QELTS805E.
struct ServiceResult {
  EntryReply reply;
  std::function<bool(EmuStream& data)> data_phase;
  std::shared_ptr<DataPhaseOutcome> outcome;
};

using ServiceHandler = std::function<void(const ServiceCall& call, ServiceResult& result)>;
using ServiceHandlerFn = void (*)(const ServiceCall& call, ServiceResult& result);

#define VAULT_SERVICE(NAME, HANDLER, NEEDS_SESSION) \
  void HANDLER(const ServiceCall& call, ServiceResult& result);
#include "emulator/services/VaultServices.def"

struct ServiceEntry {
  ServiceHandler handler;
  bool needs_session = true;
};

class ServiceRegistry {
 public:
  // The services of VaultServices.def.
  ServiceRegistry();
  // Adds or replaces a service.
  void Add(const std::string& name, ServiceHandler handler, bool needs_session);
  // The service called exactly |name|, or null.
  const ServiceEntry* Find(std::string_view name) const;

 private:
  std::map<std::string, ServiceEntry, std::less<>> services_;
};

#endif  // EMULATOR_SERVICEREGISTRY_H_
