// AuditTrail: the audit records the emulator keeps of what its users do. The services that act
// (logon, store, retrieve, delete) add one record each to the catalogue's audit log, beside the
// records clients write themselves ("WriteAuditLogServ"); the log services (AuditLogService.cpp)
// answer from the same table.
//
//   RecordAuditAction(t, me.name, kAuditActionStore, safe.name, "Root\\a.txt");
//   RecordAuditAction(*call.emulator, user, kAuditActionLogon, "", "");  // its own transaction
//
// A record of a safe (a file action) goes into the safe's log and the user's; a logon into the
// user's only. Its packed text is "U=<user>/S=<safe>/F=<path>" ("U=<user>" for a logon).
#ifndef EMULATOR_AUDITTRAIL_H_
#define EMULATOR_AUDITTRAIL_H_

#include <cstdint>
#include <string>

#include "emulator/process/VaultCatalogue.h"

class VaultEmulator;

// The emulator's own action codes (emulator/README.md lists them).
inline constexpr int32_t kAuditActionLogon = 901;
inline constexpr int32_t kAuditActionStore = 902;
inline constexpr int32_t kAuditActionRetrieve = 903;
inline constexpr int32_t kAuditActionDelete = 904;

// Adds the record of |user|'s action |code| on |path| of |safe| (both empty: an action outside
// any safe) inside the caller's transaction.
void RecordAuditAction(CatalogueTransaction& t, const std::string& user, int32_t code,
                       const std::string& safe, const std::string& path);
// The same in a transaction of its own; a catalogue failure is not the action's, and loses only
// the record.
void RecordAuditAction(VaultEmulator& vault, const std::string& user, int32_t code,
                       const std::string& safe, const std::string& path);

#endif  // EMULATOR_AUDITTRAIL_H_
