// ReplicationJournal: the changes that the emulator's disaster-recovery replicas must carry (the
// tables replication_journal and dr_replicas of emulator/VaultCatalogue.sql), and the run-time
// switch of a replica.
//
//   JournalChange(t, kJournalPassword, "", user_name);     // in the service's transaction
//   SetReplicaState(vault, "DR2", ReplicaState::kLagging);  // the control channel's "replica"
//
// A replica that is up holds every change; one that lags holds the changes made before it began
// to lag. An object has reached the replicas when none of them lags behind its newest change.
#ifndef EMULATOR_SERVICES_REPLICATIONJOURNAL_H_
#define EMULATOR_SERVICES_REPLICATIONJOURNAL_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "emulator/VaultCatalogue.h"

class VaultEmulator;

// What a journal entry changed: a user's password (the name is the user), or a file or password
// object of a safe (the name is "folder\name").
inline constexpr int64_t kJournalPassword = 0;
inline constexpr int64_t kJournalFile = 1;

// Adds the change to the journal (raises CatalogueError).
void JournalChange(CatalogueTransaction& t, int64_t object_type, std::string_view safe,
                   std::string_view name);

enum class ReplicaState { kUp, kLagging, kRemoved };

// Adds replica |name| in |state|, or puts the one there in it; a replica that begins to lag
// keeps the changes made so far. False when |name| is empty or the catalogue fails.
bool SetReplicaState(VaultEmulator& vault, const std::string& name, ReplicaState state);

#endif  // EMULATOR_SERVICES_REPLICATIONJOURNAL_H_
