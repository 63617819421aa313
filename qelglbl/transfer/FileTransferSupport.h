// FileTransferSupport: what the three transfer callbacks share -- the preparation of the data
// socket, acknowledgements, status messages on the control socket while the data flows, paced
// progress and cancel, the throughput rule, coded failures, and local temporary files.
// Internal to the transfer callbacks (qelglbl/transfer/FileTransfer.h).
#ifndef QELGLBL_FILETRANSFERSUPPORT_H_
#define QELGLBL_FILETRANSFERSUPPORT_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/nbos_filesystem.h"
#include "platform/nbos_sync.h"
#include "qelglbl/transfer/FileTransferRecord.h"
#include "qelglbl/transport/Comm_server_block.h"
#include "qelglbl/transport/QelMessages.h"
#include "qelglbl/transport/TSSessTcputil.h"

// The state of one callback run.
struct TransferRun {
  Comm_server_block* block = nullptr;
  CommSocketContext ctx;
  const BINVERSIONINFO* version = nullptr;
  bool old_vault = false;       // older than 1.60: 15-record runs, 508-byte records
  bool newer_than_2_0 = false;  // exported key blobs of 80 bytes
  bool signs = false;           // not older than 1.40: trailer with digest and signature
  std::chrono::steady_clock::time_point started;
  uint64_t bytes_moved = 0;

  // One message of |type| on the block's data socket, sealed with its seal; the error text goes
  // to the block. |*moved| gets the bytes sent or the structure's size received.
  int SendData(int type, int count, const void* structure, size_t size, int* moved);
  int ReceiveData(int type, int count, void* structure, size_t size, int* moved);

  // Progress: at most every 200 ms, and at the end.
  void StartProgress(int64_t total);
  void Progress(int64_t done, bool force);

 private:
  int64_t total_ = 0;
  int last_percent_ = -1;
  std::chrono::steady_clock::time_point last_report_;
};

// The common preparation: record counts of an old vault, the data socket's buffer (the count
// times 1920 bytes, kept between 8192 and 102400; |receiving| sizes SO_RCVBUF from
// iRecordsPerChunk, else SO_SNDBUF from iRecordsCount4), the socket context and the clock.
void PrepareTransferRun(Comm_server_block* block, bool receiving, TransferRun* run);

// The acknowledgement on the data socket. 0 or the transport's code; a wrong acknowledgement is
// QELCM035E and -1.
int SendTransferAck(TransferRun* run);
int ReadTransferAck(TransferRun* run);

// Reads the vault's status messages (message 87) waiting on the control socket, without waiting
// for more; on a tunnelling block each is answered with "stts" (which asks the front end for
// the next one). 0, or the receive's code; a message that is not "still working" ends the
// transfer with QELCM035E and -1 (the vault answered before the data was through).
int ReadPendingStatusMessages(TransferRun* run);

// HTTP tunnelling (the block's bHttpTunnel 1): every read of the data socket answers a request.
bool Tunnelling(const TransferRun* run);
// The vault's 4-byte answer on the data socket, where it has nothing else to say. 0 or the
// transport's code.
int ReadTunnelAnswer(TransferRun* run);
// A 4-byte marker (kMarkerReceive, kMarkerEndOfFile) on the data socket. 0 or the code.
int SendTunnelMarker(TransferRun* run, const char (&marker)[4]);
// Announces the next |length| bytes of the data socket as the body of one request: they then go
// as they are (the context's raw-send flag is on until EndTunnelRun). 0, or QELCM009S and 512.
int BeginTunnelRun(TransferRun* run, uint64_t length);
void EndTunnelRun(TransferRun* run);

// After more than 10240 bytes, on a block whose record counts allow it, the measured throughput
// picks the record counts for the next transfers.
void TuneRecordCounts(TransferRun* run);

// True when the user asked to cancel; the error text becomes "Operation was canceled by user".
bool TransferCancelled(TransferRun* run);

// Writes QELCM027S with the crypto library's |code| and the fixed |step|, closes the data socket
// (mode 1) and returns -1.
int TransferCryptoFailure(TransferRun* run, int code, int step);
// Writes the message (its arguments after |id|) into the block's error text and returns -1.
int TransferFailure(TransferRun* run, QelMsg id, ...);

// Fixed step numbers of QELCM027S: they name the failing place.
enum : int {
  kStepKeySize = 1,
  kStepWrappingKey = 2,
  kStepNewKey = 3,
  kStepKeyField = 4,
  kStepRandom = 5,
  kStepResumeKey = 6,
  kStepResumeHash = 7,
  kStepHashInit = 8,
  kStepCipherInit = 9,
  kStepEncrypt = 10,
  kStepDigest = 11,
  kStepSaveState = 12,
  kStepSignature = 13,
  kStepDecrypt = 14,
  kStepChain = 15,
  kStepReceiveKey = 16,
};

// A new temporary file (mkstemp, mode 0600) in |folder| ("" or null: the per-user temporary
// folder), opened for reading and writing and locked (flock) until it is moved into place
// (MoveOverTarget), wiped (WipeTransferFile) or goes another way, or the process ends; null with
// errno set. |out_path| gets its name. The temporary files that retrieves into the folder left
// behind (SweepTransferTempFiles) go first. When no file can be made, |out_tried| (when given)
// gets the path that was tried, for the failure's text.
FILE* CreateTransferTempFile(const std::string& folder, std::string* out_path,
                             std::string* out_tried = nullptr);
// Wipes and removes the temporary files of retrieves in |folder| ("": the per-user temporary
// folder) that nobody uses any more: the user's own ".nbtransfer.XXXXXX" files that no process
// holds locked (a process that was killed, or lost its file-size limit, leaves them), however
// young. Where the folder cannot be locked (its creators lock it from a file's creation to the
// file's lock), only those unchanged for a few seconds. Returns how many went.
int SweepTransferTempFiles(const std::string& folder);
// The folder of a "/"-separated path ("." for a bare name).
std::string FolderOf(const std::string& path);
// Overwrites the file with zeros and removes it; a missing file is no failure. A temporary file
// of CreateTransferTempFile is wiped through its own descriptor wherever it is now, and its name
// removed only while it still leads to it.
void WipeTransferFile(const std::string& path);
// False when |path| is a temporary file of CreateTransferTempFile whose name no longer leads to
// the file made there (another user of the folder renamed or replaced it); true otherwise.
bool TransferTempFileIsIntact(const std::string& path);
// "Another user of the folder F replaced the file being written: ...": the reason when
// TransferTempFileIsIntact is false (it fits the error text after its message).
std::string SwappedTempReason(const std::string& path);
// Moves |from| over |to|: true when it moved. A temporary file of CreateTransferTempFile moves by
// the folders' descriptors, only while its name still leads to the file made there, and the
// move counts only when |to| is that file afterwards (ESTALE else); other files move with
// nbos_move_file (flags 0). |why| (may be null) gets the reason of a failure, naming the file or
// the folder. A large regular file that |to| named before is held open across the move and let
// go on a thread of its own, so that the freeing of its pages (tens of milliseconds for hundreds
// of MiB) is not the caller's wait.
bool MoveOverTarget(const std::string& from, const std::string& to, std::string* why = nullptr);
// Writes |len| bytes; false on a short write.
bool WriteAll(FILE* file, const uint8_t* data, size_t len);
// Reads up to |len| bytes, as many as there are; -1 on a read error.
int64_t ReadUpTo(FILE* file, uint8_t* out, size_t len);

// A store reads a local file that is not known to be on this machine (a network file system, or
// one whose kind cannot be told) with a pause of kPacedReadPauseMs before each read, so that it
// does not flood the share with reads. The probe of the file system and the pause are the
// process's; a test replaces them (and puts the defaults back).
inline constexpr uint32_t kPacedReadPauseMs = 10;
struct TransferReadPacing {
  NbosFileSystemKind (*kind_of)(const char* path) = nbos_file_system_kind;
  void (*pause)(uint32_t ms) = nbos_sleep;
};
TransferReadPacing& TransferReadPacingOfProcess();
// Whether the reads of the local file |path| are paced.
bool TransferReadsArePaced(const char* path);

#endif  // QELGLBL_FILETRANSFERSUPPORT_H_
