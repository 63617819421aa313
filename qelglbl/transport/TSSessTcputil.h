// TSSessTcputil: the connection layer and the message transport of the vault protocol client.
//
// Connections: the layer's start and stop, address resolution of a block, the block's control
// and data sockets (connected, probed and re-used, closed by a mode rule) and the comparisons of
// the connected vault's version with fixed versions.
//
// Transport: raw bytes with a time-out and user cancel, sealed blocks made with the session
// seal, typed binary messages (keywords/WireMessage.h) and NG reply records over those sockets.
// On the wire there is no generic frame: each message is exactly its packed bytes, or the seal's
// output for them, and the reader knows the size from the message type, the peer's version and
// the count.
//
//   CommSocketContext ctx{block, block->iTimeoutMs / 1000, 0};
//   SetCommTimeout(block->iTimeoutMs);
//   if (ClientConnect(kCommControlSocket, &ctx) != 0) { ...block->szErrorText... }
//   int sent = 0;
//   int rc = SendSealed(&block->hControlSocket, n, block->pSeal, bytes, block->szErrorText,
//                       &sent, &ctx);
//
// Every routine returns 0 for success or the code it names, and writes exactly one coded message
// into the caller's error text (257 bytes at every call site); nothing here throws. A time-out
// sets the thread's last communication error to 501 and a reset by the peer to 532. Waits use
// the thread's communication time-out in whole seconds (GetCommTimeout() / 1000; 0 means no
// wait at all) and end early, as a user cancel (527), when the thread's cancel flags or the
// user-interface callbacks say so.
#ifndef QELGLBL_TSSESSTCPUTIL_H_
#define QELGLBL_TSSESSTCPUTIL_H_

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "nimbrageneric/crypto/ISymmetricSeal.h"
#include "nimbrageneric/util/BINVERSIONINFO.h"
#include "qelglbl/transport/Comm_server_block.h"

class NBVOutputRecordBase;

// Passed beside every socket: the block (null for a socket of no block), the time-out in
// seconds and the raw-send flag (while set, sends go out as they are even on a tunnelling block).
// With the reset watch set, a receive that meets an orderly end before any byte of the answer
// watches the socket a moment for the reset that tells whether the peer read what was sent to
// it (kCommClosedUnread): only the caller that would send again on a new connection asks.
struct CommSocketContext {
  Comm_server_block* pBlock = nullptr;
  int iTimeoutSeconds = 0;
  int bRawSend = 0;
  int bWatchResetAfterEnd = 0;
};

// Transport result codes.
enum : int {
  kCommTimeout = 501,
  kCommSameAddress = 507,
  kCommStartFailed = 509,
  kCommOptionFailed = 511,
  kCommSendFailed = 512,
  kCommReceiveFailed = 513,
  kCommBlockingFailed = 515,
  kCommConnectFailed = 516,
  kCommResolveFailed = 518,
  kCommNoMemory = 521,
  kCommNotReady = 523,
  kCommCancelled = 527,
  kCommConnectionReset = 532,
  // The peer ended the connection in order before any byte of the answer, and the reset that
  // followed says that it had not read all that was sent (its side was closed when it came).
  kCommClosedUnread = 533,
};

// Fixed values that name the failing place in QELCM009S texts.
enum : int {
  kDiagSendSealedNoMemory = 4593,
  kDiagSendRawSelect = 4732,
  kDiagSendWireNoMemory = 4903,
  kDiagSendWireShort = 4967,
  kDiagSendRecordNoMemory = 5024,
  kDiagSendRecordShort = 5075,
};

// ---- the local tunnel ----
// The port on 127.0.0.1 at which this process's own TLS tunnel listens; 0 while none does. A
// block of a vault with a TLS port connects only while its port is this one.
void SetLocalTunnelPort(uint16_t port);
uint16_t GetLocalTunnelPort();
// The value of a block's bLocalTunnel when its vault's port is the local port of another vault's
// tunnel: the block connects nowhere (LocalTunnelOfAnotherVault).
inline constexpr uint8_t kLocalTunnelOfAnotherVault = 2;
// The value of a block's bLocalTunnel when its vault's tunnel could not listen because another
// process holds the port: while no tunnel of ours listens there, the block's failure says so
// (LocalTunnelPortTaken).
inline constexpr uint8_t kLocalTunnelPortTaken = 3;
// The tunnel refused the vault's certificate on the connection that came from 127.0.0.1
// |client_port|: |reason| (OpenSSL's verification result |code| and what the checks said); or,
// with |code| 0, its TLS handshake with the vault failed otherwise, |reason| saying what the TLS
// layer reported. The connection's reader takes it as its error (TakeLocalTunnelRefusal) instead
// of a vault that went away; a note not taken within a minute is dropped.
void NoteLocalTunnelRefusal(uint16_t client_port, const char* reason, int code);
// When the tunnel noted a refusal for the connection of |socket| (by its local port), writes its
// error into |errorText| (|size| bytes), forgets the note and returns true: QELCM072E with the
// reason and code of a refused certificate; for another TLS failure QELCM020S (with
// |receive_error|, the socket error of the receive) with "(Reason: <reason>)" in the place of
// its advice to log on again, which would not mend it (the text has no room for both).
bool TakeLocalTunnelRefusal(QelSocket socket, char* errorText, size_t size, int receive_error = 0);
// The tunnel's TLS handshake with the vault for the connection from 127.0.0.1 |client_port| has
// begun, |silence| saying what to tell when the vault does not answer it (which port, how long
// the tunnel waits); with null the vault has answered it, or it is over. A refusal noted for the
// connection ends it too.
void NoteLocalTunnelHandshake(uint16_t client_port, const char* silence);
// When the tunnel's handshake for the connection of |socket| is still under way (the wait for
// the vault ran out while the tunnel still waits for the vault's first answer): writes QELCM012S
// with "(Reason: <silence>)" into |errorText| (|size| bytes), forgets the note and returns true.
bool TakeLocalTunnelHandshakeSilence(QelSocket socket, char* errorText, size_t size);

// ---- the layer ----
// Once per process: the protocol value layer in client mode, the keyword engine, the socket
// layer, the keyword number texts, the file-type scanners (when a scanner hook is installed) and
// the OpenSSL libraries. 0, or -1 with the socket layer's error text in |errorOut| (when given).
int InitProtocolLayer(char* errorOut);
// Starts the socket layer; 0, or 509 with QELCM001S.
int StartWinsock(char* errorOut);
// Undoes the layer: clears |errorOut|, cancels a blocking call in progress, releases the
// file-type scanners.
void TermProtocolLayer(char* errorOut);
// The file-type scanner hooks that the file service layer installs before InitProtocolLayer:
// |registerScanners| runs at the layer's start, |releaseScanners| at its stop.
void SetFileTypeScannerHooks(void (*registerScanners)(), void (*releaseScanners)());
// The client's own protocol version, 12.2.0.70.
const BINVERSIONINFO* GetClientVersion();

// ---- connections ----
// |kind| 1 control socket, 2 data socket. Re-uses a socket that is alive, idle and not expired,
// otherwise connects anew. 0, -1 (no block, bad kind, bind failure), 501, 507, 511, 515, 516,
// 527, or the result of the opening send of an EnhancedSSL block. |out_reused| (when given)
// tells whether the socket was kept from before rather than connected now.
int ClientConnect(int kind, CommSocketContext* ctx, bool* out_reused = nullptr);
// Connects |socket| (through the block's proxy, when one is configured) and fills |localAddr|
// when its address is 0. The connect's non-zero result, or the blocking switch's.
int ConnectNonBlocking(Comm_server_block* block, QelSocket socket, const sockaddr_in* vaultAddr,
                       socklen_t vaultAddrLen, sockaddr_in* localAddr, socklen_t localAddrLen,
                       char* errorText);
// 0, or 515 with QELCM004S.
int SetSocketBlocking(QelSocket socket, int blocking, char* errorText);
// Closes the listen, control and data sockets and clears bAddressesReady; 523 with QELCM024S
// when the addresses were not ready.
int Xtcpcls(Comm_server_block* block);
// Mode 0 always closes; mode 1 only on a tunnelling or HTTP/1.0-only block; any other mode only
// on an HTTP/1.0-only block. Bit 1 of |kinds| closes the control socket, bit 2 the data socket.
// -1 without a block, else 0.
int ClientCloseSocket(int kinds, CommSocketContext* ctx, int mode);
// ClientCloseSocket for the block's control or data socket; any other socket closes at once.
int ClientCloseSocketBySocket(QelSocket socket, CommSocketContext* ctx, int mode);
// Closes a socket for callers outside the layer.
void ExternalCloseSocket(QelSocket socket);
// Flag 2: SO_LINGER on with time 0 (and, with flag 4, shut both directions first); then close.
// 0 for a handle of 0 or all ones.
enum : int {
  kCloseFlagAbort = 2,
  kCloseFlagShutdown = 4,
};
int CloseSocketWithOptions(QelSocket socket, int flags);

// ---- helpers ----
// Writes |format| filled with |code| and |value| (-1: the thread's last socket error) when the
// format holds "%d", else the format as it is; a null format writes nothing.
void FormatCommError(char* errorText, const char* format, int code, const char* sourceName,
                     int line, int value);
// vsnprintf into at most size - 1 characters, always terminated.
void FormatCommMessage(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// 1 when the thread's cancel-requested flag is set, or when UICancelEnabled and
// UICancelRequested both say so.
int IsOperationCancelled();
// The blocking hook, also the pump of long transfers: with the hook enabled, cancels the wait in
// progress when the call-cancellable and cancel-requested flags are both set (and clears
// call-cancellable), else returns UIBlockingHook's result.
int CancelBlockingCall();
// 1 when |kibPerSecond| is below 30.
int IsBelowThroughputThreshold(int kibPerSecond);

// 1 when the connected vault is newer than |version|, 0 equal, -1 older.
int CompareVaultVersion(const Comm_server_block* block, const BINVERSIONINFO& version);
int CompareVaultVersionTo1_60(const Comm_server_block* block);
int CompareVaultVersionTo2_50(const Comm_server_block* block);
int CompareVaultVersionTo3_10(const Comm_server_block* block);
int CompareVaultVersionTo3_50(const Comm_server_block* block);
int CompareVaultVersionTo4_00(const Comm_server_block* block);
int CompareVaultVersionTo4_10(const Comm_server_block* block);
int CompareVaultVersionTo4_50(const Comm_server_block* block);
int CompareVaultVersionTo5_50(const Comm_server_block* block);

// The 78-byte opening record that an EnhancedSSL block sends right after each connect.
inline constexpr size_t kEnhancedSSLOpeningSize = 78;
extern const uint8_t kEnhancedSSLOpening[kEnhancedSSLOpeningSize];

// ---- transport ----
// Whether |ctx|'s socket carries the protocol itself, without an HTTP tunnel: SendRaw and
// ReceiveRaw then try the socket before they wait and never change its blocking mode.
bool IsPlainSocket(const CommSocketContext* ctx);
// Sends |length| bytes; |*sent| counts what went out. 0, 501, 515, 527, 4732 (wait failed), or
// the socket error number of a failed send.
int SendRaw(QelSocket* socket, int length, const void* data, char* errorText, int* sent,
            CommSocketContext* ctx);
// Receives |length| bytes into |dest|; a length of 0 or less asks for at most |length| bytes
// and returns after the first read that brings any. |errorLength| is the size of |errorText|.
// 0, 501, 513, 515, 527, or the HTTP status of a tunnel error.
int ReceiveRaw(QelSocket socket, int length, int errorLength, void* dest, char* errorText,
               int* received, CommSocketContext* ctx);
// The reset watches the receives of this process have kept after an orderly end (see
// CommSocketContext::bWatchResetAfterEnd); each costs the receive up to half a second.
uint64_t ResetWatchesTaken();
// While one lives on a thread (a logon's exchange on the data connection), a tunnelled wait for
// the data socket ends a moment after a response begins on the control socket: there it is the
// vault's final reply, its refusal, and a proxy may keep the data connection open after the
// vault ended it (the moment lets the last bytes of an exchange that succeeded come after the
// reply, as a proxy may pass them). The read then fails as on a closed connection, and the
// caller goes on to the reply.
class ControlReplyEndsDataWait {
 public:
  ControlReplyEndsDataWait();
  ~ControlReplyEndsDataWait();
  ControlReplyEndsDataWait(const ControlReplyEndsDataWait&) = delete;
  ControlReplyEndsDataWait& operator=(const ControlReplyEndsDataWait&) = delete;

 private:
  bool outer_;
};
// Seals |plainLength| bytes with |seal| and sends the sealed block. 0, 512, or SendRaw's code.
int SendSealed(QelSocket* socket, int plainLength, ISymmetricSeal* seal, const void* data,
               char* errorText, int* sent, CommSocketContext* ctx);
// Receives the sealed block of a |plainLength|-byte message and unseals it into |dest|
// (|plainLength| bytes of room; a negative length takes at most |plainLength| bytes and accepts
// a shorter message). 0, -1 (refused seal or wrong length), 513, or ReceiveRaw's code.
int ReceiveSealed(QelSocket socket, int plainLength, ISymmetricSeal* seal, int errorLength,
                  void* dest, char* errorText, int* received, CommSocketContext* ctx);
// Packs |structure| (|structureSize| bytes) as message |type| for |peerVersion| and sends it,
// sealed when |seal| is given. Type 0 sends the first |count| bytes of |structure| as they are.
// |*structSize| receives the structure bytes read. 0, a layout code, -1, 512, or the send's code.
int SendWireMessage(QelSocket* socket, int type, const BINVERSIONINFO* peerVersion, int count,
                    ISymmetricSeal* seal, const void* structure, size_t structureSize,
                    char* errorText, int* structSize, CommSocketContext* ctx);
// Receives message |type| (sealed when |seal| is given) and unpacks it into |structure| of
// |structureSize| bytes; type 0 reads |count| bytes straight into it. |*structSize| receives the
// structure bytes written. 0, a layout code, -1, 521, or the receive's code.
int ReceiveWireMessage(QelSocket socket, int type, const BINVERSIONINFO* peerVersion, int count,
                       ISymmetricSeal* seal, int errorLength, void* structure, size_t structureSize,
                       char* errorText, int* structSize, CommSocketContext* ctx);
// Serialises |record| for |peerVersion| (its fields only: the records exchanged one by one in a
// logon go without the record type header) and sends it. |*sent| gets the bytes sent. 0, -1, 512
// or the send's code.
int SendNGRecord(QelSocket* socket, NBVOutputRecordBase* record, const BINVERSIONINFO* peerVersion,
                 ISymmetricSeal* seal, char* errorText, int* sent, CommSocketContext* ctx);
// Receives the record's expected size (its size pass, header omitted) and decodes it into
// |record|. 0, -1, or the receive's code.
int ReceiveNGRecord(QelSocket* socket, NBVOutputRecordBase* record,
                    const BINVERSIONINFO* peerVersion, ISymmetricSeal* seal, int errorLength,
                    char* errorText, CommSocketContext* ctx);

// The 4-byte markers that some exchanges put on a socket unsealed ("***" with its zero before a
// re-authentication message; "stts", "peof", "comm", "recv" in HTTP tunnelling).
inline constexpr char kMarkerReauthenticate[4] = {'*', '*', '*', '\0'};
inline constexpr char kMarkerStatus[4] = {'s', 't', 't', 's'};
inline constexpr char kMarkerEndOfFile[4] = {'p', 'e', 'o', 'f'};
inline constexpr char kMarkerCommit[4] = {'c', 'o', 'm', 'm'};
inline constexpr char kMarkerReceive[4] = {'r', 'e', 'c', 'v'};

#endif  // QELGLBL_TSSESSTCPUTIL_H_
