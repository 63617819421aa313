// EmuFaults: the vault emulator's fault switches. They hold for every frame until changed
// (VaultEmulator::SetFaults), so a test sets them, runs its request and clears them.
#ifndef EMULATOR_EMUFAULTS_H_
#define EMULATOR_EMUFAULTS_H_

#include <cstdint>
#include <string>

// Where the vault drops the control connection.
enum class DropPoint {
  kNone,
  kOnAccept,      // right after accepting it, before reading anything
  kAfterRequest,  // after reading a frame, before any answer
  kAfterWorking,  // after the first still-working header
  kAfterHeader,   // after the final reply header
  kInBody,        // halfway through the reply body
  kAfterReply,    // right after the whole final reply: the connection the client keeps is dead
};

// How a final reply is broken.
enum class MalformedReply {
  kNone,
  kEntryCount,   // the header announces one entry more than the body holds
  kTailLength,   // the header's tail length exceeds the message
  kCode,         // the final header's code is 305 instead of 304
  kBody,         // the compressed block is cut short
  kTotalLength,  // the total length is smaller than the header
};

// How the logon exchange lies to the client (the client's own checks must refuse it).
enum class LogonFault {
  kNone,
  kZeroServerValue,     // message 109 carries B = 0
  kModulusServerValue,  // message 109 carries B = N
  kBadAlgorithmIds,     // message 94 names a cipher and a hash that do not exist
};

struct FaultSwitches {
  DropPoint drop_at = DropPoint::kNone;
  bool drop_with_reset = false;  // a reset (RST) instead of an orderly close
  // The drop hits only frames that carry this service ("*" every frame), so that a test can
  // lose the reply of one request among the ones a statement sends. A drop on accept, before
  // any frame is read, ignores it.
  std::string drop_service = "*";
  int drop_times = -1;  // frames of that service the drop hits; -1: every one until cleared
  int stall_replies = 0;         // still-working headers before the answer
  int stall_interval_ms = 200;
  std::string fail_service;  // "*" every service; empty: none
  std::string fail_code;     // the nine-character code the error text begins with
  int32_t fail_rc = -1;
  MalformedReply malformed = MalformedReply::kNone;
  // "*" every service; empty: none. A successful reply of the service carries, before its own
  // records, one record of a type the service never answers with (a safe's details, type 16,
  // or, for the safe details service itself, a safe, type 1): a client that reads records it
  // did not ask for, or reads "the first record" without looking at its type, misreads it.
  std::string foreign_record_service{};
  LogonFault logon = LogonFault::kNone;
  // File transfers: the data connection is closed after this many blocks of a store or a
  // retrieve (-1: never), and the block with this index (from 0, counted in the transfer) has
  // one byte changed on its way (-1: none).
  int64_t cut_transfer_after_blocks = -1;
  // A retrieve is cut at that block of the file instead (counted from the file's start), so
  // that a retrieve resumed before it is cut at the same place again.
  bool cut_at_file_block = false;
  int64_t corrupt_block = -1;
  // A store whose file key the vault knows (an exported blob, not the session's key) is kept
  // with its blocks from the fifth on decrypted, and sent so: header flag 0x10, the digest and
  // signature over the blocks as they then travel.
  bool first_blocks_only = false;

  // The run-time switches of the control channel (EmuControl.h). A counted switch serves that
  // many events and then turns itself off.
  int fail_times = -1;       // entries the fail switch answers; -1: every one until cleared
  // Entries of the fail switch's service that are served before it answers (a relogon's
  // "Logon", say, after the logon it follows).
  int fail_after = 0;
  int break_seal_times = 0;  // sealed final replies whose sealed body has one byte changed
  std::string break_seal_service = "*";  // only the replies of frames that ask for it
  int flip_confirmation_times = 0;  // retrieves whose key confirmation arrives with a byte changed
  // The role the end blocks announce: 0 a vault of its own, 1 a master, 2 a satellite.
  int vault_role = 0;
  // A role the vault takes once |pending_role_after| more final replies went out (a promotion
  // in the middle of a script); -1: none.
  int pending_role = -1;
  int pending_role_after = 0;
  // The state the end blocks announce: the satellite/master availability (bit 0x4 the
  // satellite, 0x8 its master reachable; "vault-state N" sets any value, and the client takes a
  // vault with a state other than 0 as read-only), and the master's start-up time (seconds
  // since 1970; from 10.7.1).
  uint32_t vault_state = 0;
  int64_t master_startup_time = 0;
  // A satellite's own sessions (not the ones it routes to its master) are refused the writes
  // (QELTS372E: for the master) instead of having them carried out on the master's catalogue.
  bool refuse_writes = false;
  // A satellite's own sessions read the catalogue as the satellite last replicated it, not as
  // the master holds it now (VaultEmulator::Replicate brings it up to the master).
  bool replication_lag = false;
};

#endif  // EMULATOR_EMUFAULTS_H_
