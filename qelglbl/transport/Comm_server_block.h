// Comm_server_block: the state of one connection of the vault protocol client -- where the vault
// is and how to reach it, the two TCP sockets, the session a logon established (user index,
// ticket, session key and seal), what the vault announced at logon (version, algorithms,
// separator), the last error text and the knobs of the reply wait. Also the per-thread
// communication state (time-out, last communication error, cancel flags, status value) and the
// legacy layer's component logger.
//
//   Comm_server_block* block = new Comm_server_block();
//   Comm_server_block::Reset(block);
//   nbos_strncpy(block->szVaultAddress, "127.0.0.1", sizeof block->szVaultAddress);
//   block->usVaultPort = 1858;
//   block->iTimeoutMs = 30000;
//   // qelglbl/transport/TSSessTcputil.h:
//   if (block->ResolveAddresses() != 0) { ...block->szErrorText... }
//   ...
//   FreeCommBlock(block);   // frees the seal, then the block
//
// A block is used by one thread at a time (the session layer locks the session instance around
// each call). The block owns pSeal (freed by FreeCommBlockSeal, FreeCommBlock, CopyCommBlock and
// by a logon before it stores a new seal); it does not own pParentBlock. Socket handles are 0
// when closed. Nothing here throws.
#ifndef QELGLBL_COMM_SERVER_BLOCK_H_
#define QELGLBL_COMM_SERVER_BLOCK_H_

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "crypto/tscrypto_rng.h"
#include "nimbrageneric/core/CNBGComponentLoggerBase.h"
#include "nimbrageneric/crypto/ISymmetricSeal.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/util/BINVERSIONINFO.h"

// A socket handle of the protocol client: the descriptor itself, 0 when closed (the transport
// never leaves a connection on descriptor 0, see qelglbl/transport/tcputil.h).
using QelSocket = int64_t;

// Length of the session key material that every seal of a session is made from.
inline constexpr int kSessionKeyMaterialSize = 80;

// Proxy type codes (those of the vault definition's proxy type names).
enum : uint8_t {
  kProxyTypeSocks4 = 0,
  kProxyTypeSocks5 = 1,
  kProxyTypeHttps = 2,
  kProxyTypeHttp = 3,
  kProxyTypeNone = 4,
};

#pragma pack(push, 1)
// The proxy configuration and the state of the proxy negotiation (1709 bytes).
struct PROXYSETTINGS {
  uint32_t uRecordSize;  // always 1709
  int32_t bUseProxy;     // 1 when the proxy type is not kProxyTypeNone
  uint8_t ucProxyType;   // kProxyType...
  char szProxyAddress[256];
  uint16_t usProxyPort;  // host order
  char szProxyUser[50];
  char szProxyPassword[50];        // a secret: wiped with the block
  sockaddr_in ProxySocketAddress;  // resolved from szProxyAddress and usProxyPort
  int32_t bProxyCredentials;       // 1 when a proxy password is configured
  char szProxyAuthScheme[10];      // "Basic", "NTLM" or empty
  int32_t iLastProxyStatus;        // 0, 401, 407 or another HTTP status (or a client code)
  char szLastProxyFailure[1052];
  char szProxyAuthDomain[256];
};
#pragma pack(pop)
static_assert(sizeof(PROXYSETTINGS) == 1709, "proxy settings record size");
inline constexpr uint32_t kProxySettingsRecordSize = 1709;

// Offsets into VaultInfo (the first 128 bytes of the logon reply header).
inline constexpr size_t kVaultInfoSize = 128;
inline constexpr size_t kVaultInfoExtraSize = 8;
inline constexpr size_t kVaultInfoSymAlgOffset = 0;
inline constexpr size_t kVaultInfoHashAlgOffset = 4;
inline constexpr size_t kVaultInfoSealKindOffset = 8;
inline constexpr size_t kVaultInfoVersionOffset = 24;
inline constexpr size_t kVaultInfoSeparatorOffset = 32;
inline constexpr size_t kVaultInfoFlagsOffset = 37;

// Bits of uFlags.
enum : uint32_t {
  kCommFlagSafeOpenedHook = 1,
  kCommFlagPreAuthSecuredSession = 2,
  kCommFlagTrustSelfSigned = 4,
  kCommFlagSelfSignedForExternalAuth = 8,
};

// The largest reply the client takes from the vault by default (uMaxReplySize): 256 MiB, room
// for the longest listings a vault answers (about a million file records of a find); a reply
// stating more, before or after decompression, is refused with QELCM100E.
inline constexpr uint32_t kDefaultMaxReplySize = 256u << 20;

// Socket kinds of ClientConnect and ClientCloseSocket (a bit set).
enum : int {
  kCommControlSocket = 1,
  kCommDataSocket = 2,
};

// The reading position of a tunnelled socket: what the next bytes on it are (iMode, one of the
// kTunnelRead... values of qelglbl/transport/HttpTunnel.h) and how many body bytes of the current
// response or chunk are still to come.
struct TunnelReadState {
  int32_t iMode = 0;
  int64_t iRemaining = 0;
  // The web server said "Connection: close" on this socket: its next request goes on a new one.
  int32_t bCloseAnnounced = 0;
  // The last request on this socket was the marker that lets the vault answer after the data
  // connection ("comm"): its answer is the vault's, never empty.
  int32_t bCommAwaited = 0;
};

// The plain members of a block, in their order; the Unicode strings and the global transaction
// id live in the class below.
struct CommServerBlockPlain {
  char szVaultAddress[256] = {};
  uint8_t VaultId[40] = {};  // 16, 16, 8
  uint16_t usVaultPort = 0;
  uint16_t usLocalPort = 0;
  int32_t iTimeoutMs = 0;
  sockaddr_in LocalAddress = {};
  sockaddr_in VaultAddress = {};
  sockaddr_in TunnelledVaultAddress = {};
  QelSocket hControlSocket = 0;
  QelSocket hListenSocket = 0;
  int32_t iClientIndex = 0;
  uint8_t bAddressesReady = 0;
  int64_t tLastRequest = 0;
  int32_t bUserLockedRetry = 0;
  char szErrorText[257] = {};
  ISymmetricSeal* pSeal = nullptr;
  uint8_t SessionKeyMaterial[kSessionKeyMaterialSize] = {};
  int32_t iSymAlgorithmId = 0;
  int32_t iHashAlgorithmId = 0;
  uint8_t SessionTicket[16] = {};
  int32_t iUserIndex = 0;
  int32_t iAuthKind = 0;
  int32_t iSecondaryAuthKind = 0;
  PROXYSETTINGS ProxySettings = {};
  // Aligned, so that the version inside it can be read in place.
  alignas(8) uint8_t VaultInfo[kVaultInfoSize] = {};
  uint8_t VaultInfoExtra[kVaultInfoExtraSize] = {};
  class Comm_server_block* pParentBlock = nullptr;
  int32_t bAutoLoggedOff = 0;
  char szSeparator[5] = {};
  QelSocket hDataSocket = 0;
  int32_t bHttpTunnel = 0;
  int64_t tControlSocketExpiry = 0;
  int64_t tDataSocketExpiry = 0;
  int32_t iSocketLifetime = 0;
  int32_t bHttp10Only = 0;
  int32_t iRecordsPerSend = 0;
  int32_t iRecordsPerChunk = 0;
  int32_t iRecordsCount3 = 0;
  int32_t iRecordsCount4 = 0;
  int32_t iRecordsCount5 = 0;
  int32_t bEnhancedSSL = 0;
  uint32_t uFlags = 0;
  char szCTLFileName[256] = {};
  int32_t bTcpNoDelayForFiles = 0;
  int32_t bGiveUpOnBusyVault = 0;
  int32_t iRequestTimeoutMs = -1;
  int32_t iCurrentRequestCode = 0;
  uint8_t bNewPasswordExchange = 0;
  uint8_t bMultiplatClient = 0;
  uint8_t bIsSatellite = 0;
  uint8_t bLocalTunnel = 0;
  uint32_t uVaultState = 0;
  int64_t tMasterStartupTime = 0;
  // The largest reply (its bytes after the header, and again once decompressed) this block
  // takes; see kDefaultMaxReplySize.
  uint32_t uMaxReplySize = kDefaultMaxReplySize;
  // Where the reading of each tunnelled socket stands inside the HTTP response that carries it
  // (qelglbl/transport/HttpTunnel.h); reset whenever the socket is connected anew.
  TunnelReadState ControlTunnelRead = {};
  TunnelReadState DataTunnelRead = {};
  // The send and receive time-out last set on hControlSocket, so that a kept socket is not
  // given the same one again on every request; valid while that socket stays.
  int32_t iControlSocketTimeoutMs = -1;
  // The front end's last refusal of a keep-alive-form request, with its way out, kept from the
  // refusal on (a later read of either socket clears szLastProxyFailure); the frame exchange
  // empties it as it begins.
  char szKeepAliveRefusal[300] = {};
};

class Comm_server_block : public CommServerBlockPlain {
 public:
  Comm_server_block() = default;
  // Wipes SessionKeyMaterial, the session ticket and the proxy password. Does not free pSeal:
  // owners call FreeCommBlock or FreeCommBlockSeal.
  virtual ~Comm_server_block();
  Comm_server_block(const Comm_server_block&) = delete;
  Comm_server_block& operator=(const Comm_server_block&) = delete;

  // Prepares |block| for a new connection: iClientIndex and iUserIndex -1, tLastRequest 0,
  // bUserLockedRetry 0, szErrorText empty, proxy record size 1709 and bUseProxy 0, pParentBlock
  // null, iSocketLifetime 0, bHttp10Only 0, records value 0x000F000F, pSeal null (not freed),
  // bEnhancedSSL 0, uFlags 0, bHttpTunnel 0. bAutoLoggedOff is left as it is.
  static void Reset(Comm_server_block* block);

  // Creates the session seal from |keyBytes|: asks the key size of iSymAlgorithmId (its error
  // is returned); a |length| below the key size changes nothing and returns 0; otherwise copies
  // |length| bytes (at most 80) into SessionKeyMaterial and stores a new seal (type chosen from
  // the vault version and seal kind of VaultInfo, key length 80, generator |rng|, replay mode
  // 1) in pSeal without freeing the pointer it held. Returns the factory's error (0 success).
  static int InstallSealKey(Comm_server_block* block, int length, const unsigned char* keyBytes,
                            tscrypto_rng* rng);

  // Resolves the vault (and proxy) addresses; 0, or 518 with QELCM002S in szErrorText.
  // Defined with the connection layer (qelglbl/transport/TSSessTcputil.cpp).
  int ResolveAddresses();

  CNBGI18NString ErrorTextI18N;
  CNBGI18NString UserNameI18N;
  MuscleString LastGtid;
};

// Frees the target's seal, copies every member of |source| except LastGtid (socket handles and
// the seal pointer included) and, when |duplicateSeal| is true and the source has a seal,
// replaces the copied pointer by a clone of the source's seal. Returns 0 or the clone's error
// (the target then has no seal). A target seal that can take the source seal's state
// (ISymmetricSeal::TakeStateOf) stays and takes it instead of a clone. The target's own pParentBlock is overwritten too: callers that
// keep it save and restore it.
int CopyCommBlock(Comm_server_block* target, const Comm_server_block* source, bool duplicateSeal);
// Empties ErrorTextI18N (wiping its characters) and szErrorText.
void ClearCommBlockError(Comm_server_block* block);
// -1 when |size| < 80; copies 80 bytes of |material| into SessionKeyMaterial; when they are all
// zero or |templateSeal| is null stops with 0; otherwise replaces pSeal by a clone of the
// template re-keyed with the 80 bytes (the clone's or Rekey's error returned).
int ImportSessionKey(int size, const unsigned char* material, Comm_server_block* block,
                     ISymmetricSeal* templateSeal);
// -1 when the block has no seal, |size| < 80 or the key size of iSymAlgorithmId is unknown;
// else copies the 80 bytes of SessionKeyMaterial to |out| and returns 0.
int ExportSessionKey(const Comm_server_block* block, int size, unsigned char* out);
// Stores 80 and returns 0.
int GetSessionKeySize(const Comm_server_block* block, int* out);
// Frees pSeal and nulls it; returns 0.
int FreeCommBlockSeal(Comm_server_block* block);
// FreeCommBlockSeal, then deletes the block; returns 0. A null block is ignored.
int FreeCommBlock(Comm_server_block* block);

// The vault's protocol version inside VaultInfo (bytes 24 to 31).
BINVERSIONINFO* GetCommBlockVaultVersion(Comm_server_block* block);
const BINVERSIONINFO* GetCommBlockVaultVersion(const Comm_server_block* block);
// The request separator (request builders copy it).
const char* GetCommBlockSeparator(const Comm_server_block* block);
// Bit 1 of uFlags.
int WantsSafeOpenedHook(const Comm_server_block* block);
// 1 for a vault older than 9.70, else 3.
int GetFileTransferVariant(const Comm_server_block* block);

// Record counts of file transfers (filled as (per chunk << 16) | per send, then normalised).
bool UsesDefaultRecordCounts(const Comm_server_block* block);
void NormalizeRecordCounts(Comm_server_block* block);
// All five counts 15 for a vault older than 1.60; returns the comparison of the vault's version
// with 1.60 (1 newer, 0 equal, -1 older).
int SetRecordCountsForOldVault(Comm_server_block* block);
void SetHighPerformanceNetwork(Comm_server_block* block, bool includeSend);
void SetLowPerformanceNetwork(Comm_server_block* block, bool includeSend);

// Writes QELCM040S (empty vault name) into szErrorText; logs the session hint first when the
// call in progress has request code 249.
void ReportAutoLogoff(Comm_server_block* block);

// The process-wide certificate trust list file name (261 bytes).
inline constexpr size_t kCTLFileNameSize = 261;
char* GetCTLFileName();

// The per-thread communication state, created zeroed (blocking hook enabled) on first use and
// kept until the thread ends.
struct ThreadCommState {
  int iCallCancellable = 0;      // 1 = a user cancel cancels the blocking socket call
  int iCancelRequested = 0;      // a cancel was requested for this thread
  int iStatusValue = 0;          // last progress value received from the vault
  int iTimeoutMs = 0;            // time-out of socket sends and receives
  int iLastCommError = 0;        // 0, 501 time-out, 532 reset by the peer
  int bBlockingHookEnabled = 1;  // CancelBlockingCall does nothing while 0
  // What the POSIX layer adds: the socket error of the thread's last failing socket call (as a
  // Windows Sockets number, see qelglbl/transport/tcputil.h) and the mark that CancelBlockingCall
  // left for the wait in progress.
  int iLastSocketError = 0;
  int bBlockingCallCancelled = 0;
};
ThreadCommState* GetThreadCommState();
void SetCommTimeout(int milliseconds);
int GetCommTimeout();
void SetCommErrorCode(int code);
int GetCommErrorCode();
void SetThreadCallCancellable(int flag);
int IsThreadCallCancellable();
void SetThreadCancelRequested(int flag);
int IsThreadCancelRequested();
void SetThreadStatusValue(int value);
int GetThreadStatusValue();

// The legacy layer's component logger: one per process, created on first use, never freed. The
// agent's start-up configures it before any request runs.
class CMLTLogger : public CNBGComponentLoggerBase {};
CMLTLogger* GetCMLTLogger();
// The component masks of its lines: diagnostics, and the trace of each service request and of
// each reply (secret values masked, see LogServiceCall).
inline constexpr uint32_t kCMLTMaskDiagnostic = 8;
inline constexpr uint32_t kCMLTMaskTrace = 16;
// Logs |format| through the component logger: id 0, mask 8, class "STATIC", |sourceFile| and
// |line|, both prefixes off.
void LogCMLT(const char* sourceFile, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The same with mask 16: the request and reply trace.
void LogCMLTTrace(const char* sourceFile, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#endif  // QELGLBL_COMM_SERVER_BLOCK_H_
