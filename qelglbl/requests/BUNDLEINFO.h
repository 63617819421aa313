// Request bundles: every legacy service request travels inside a BUNDLEINFO. A direct call
// (UXRSServ) files one request in a bundle of its own and executes it at once; the session
// layer's bundle operations collect many requests and send them together. A bundle turns its
// requests (BUNDLEREQUEST) into request entries (BUNDLEVECENTRY) and a request list (message 87
// followed by one message 90 element per request), sends it as one request frame, and hands
// each entry's result back to the stub that filed the request.
//
//   BUNDLEINFO* bundle = CreateBundleInfo(block, kBundleModeSingle);
//   if (AddBundleRequest(bundle, ids, code, 0, stub, params, text, nullptr, nullptr, nullptr)
//       == 0) {
//     int rc = bundle->Execute(owner, nullptr);   // block->szErrorText on failure
//     ...bundle->pEntries[0]...
//   }
//   ReleaseBundleInfo(&bundle);
//
// All failure texts go to the block's szErrorText. A bundle and its block are used by one
// thread at a time.
#ifndef QELGLBL_BUNDLEINFO_H_
#define QELGLBL_BUNDLEINFO_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "keywords/WireMessages.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/util/BINVERSIONINFO.h"
#include "qelglbl/transport/Comm_server_block.h"
#include "qelglbl/requests/RequestAdaptation.h"

class BUNDLEINFO;
class BUNDLEREQUEST;
class NBVOutputRecordBase;
struct CommSocketContext;
struct UXRSRequestContext;
struct WireMessageDescriptor;

// The request stub that filed a request; run again for each request after a bundle executes.
using UXRSStubFunction = int (*)(UXRSRequestContext* context, void* parameters);
// Sizes (|destination| null: returns the size, or -1) or copies the stub parameters (returns 0
// or -1) into a collected bundle.
using UXRSParameterCopier = int (*)(const void* parameters, void* destination);
// Takes over the data connection when the vault opens it (logon, file transfer): 0 done, 1 the
// exchange failed but the vault's reply is still read, negative give up, or a transport code.
using UXRSReplyCallback = int (*)(Comm_server_block* block, void* callbackData,
                                  BUNDLEREQUEST* request);

inline constexpr size_t kRequestIdsSize = 14;
// The longest request text a request can hold, and the limits of a request list.
inline constexpr size_t kBundleRequestTextSize = 21985;
inline constexpr size_t kBundleMaxElementSize = 22001;
inline constexpr size_t kBundleMaxListSize = 22000;

// Bundle states and modes.
enum : int {
  kBundleStateDirect = 0,
  kBundleStateCollecting = 1,
  kBundleStateExecuted = 2,
};
enum : int {
  kBundleModeSingle = 1,
  kBundleModeCollected = 2,
  kBundleModeCopyParameters = 2,  // bit: keep private copies of each request's stub parameters
};

// The legacy request codes that the frame exchange treats apart.
enum : int {
  kRequestCodeLogon = 1,
  kRequestCodeLogoff = 2,
  kRequestCodeUnlockUser = 65,
  kRequestCodeNotCancellable = 95,
  kRequestCodeServerCertificate = 217,
  kRequestCodeWaitForNotification = 249,
  kRequestCodeNoDelay = 251,
  kRequestCodeRequestList = 403,
  kRequestCodeFullImpersonate = 188,       // "FullImpersonateTSAuthServ"
  kRequestCodeFullImpersonateAgent = 135,  // "FullImpersonateServ"
};

// The codes whose reply callback runs a logon exchange (the logon and the full impersonations):
// the frame treats them as a logon's.
inline bool RunsLogonExchange(int request_code) {
  return request_code == kRequestCodeLogon || request_code == kRequestCodeFullImpersonate ||
         request_code == kRequestCodeFullImpersonateAgent;
}

// Reply header codes (message 87).
enum : int {
  kReplyCodeDone = 304,
  kReplyCodeOpenDataConnection = 316,
  kReplyCodeRequestList = 317,
  kReplyCodeStillWorking = 318,
};

// The session key block that a logon puts in front of its first frame: |pfnSetUp| builds its
// bytes into |out_block| and installs the pre-authentication seal in the block; 0 or an error
// code with the block's szErrorText set.
struct SessionKeyBlockRequest {
  int (*pfnSetUp)(Comm_server_block* block, void* context, std::vector<uint8_t>& out_block);
  void* pContext;
};

// What the request-list builder passes to the adaptation callbacks.
struct ADAPTATIONCONTEXT {
  int iRequestCode;
  BINVERSIONINFO ClientVersion;
  BINVERSIONINFO VaultVersion;
  int (*pfnSize)(ADAPTATIONCONTEXT* context, WireRequestListEntry* header, uint32_t* size);
  int (*pfnCopy)(ADAPTATIONCONTEXT* context, WireRequestListEntry* header,
                 std::span<uint8_t> destination);
};

class BUNDLEREQUEST {
 public:
  BUNDLEREQUEST() = default;
  BUNDLEREQUEST(const BUNDLEREQUEST&) = delete;
  BUNDLEREQUEST& operator=(const BUNDLEREQUEST&) = delete;
  virtual ~BUNDLEREQUEST();

  // The request body: the session ticket (copied in when the entries are built) directly
  // followed by the keyword request text.
  struct Body {
    uint8_t TicketArea[kRequestTicketSize];
    char szRequestText[kBundleRequestTextSize];
  };

  uint32_t uRequestCode = 0;
  uint16_t uRequestFlags = 0;
  UXRSStubFunction pfnStub = nullptr;
  void* pStubParameters = nullptr;
  bool bOwnsStubParameters = false;
  Body RequestBody = {};
  UXRSReplyCallback pfnReplyCallback = nullptr;
  void* pCallbackData = nullptr;
  uint8_t RequestIds[kRequestIdsSize] = {};
  BUNDLEREQUEST* pNext = nullptr;
};
static_assert(sizeof(BUNDLEREQUEST::Body) == kRequestTicketSize + kBundleRequestTextSize,
              "the text follows the ticket directly");

class BUNDLEVECENTRY {
 public:
  BUNDLEVECENTRY() = default;
  BUNDLEVECENTRY(const BUNDLEVECENTRY&) = delete;
  BUNDLEVECENTRY& operator=(const BUNDLEVECENTRY&) = delete;
  virtual ~BUNDLEVECENTRY();

  WireRequestListEntry Header = {};  // pBody: the request's body
  CNBGI18NString Message;            // the reply's error message, at most 257 characters
  int iResult = -1;                  // -1 until a reply arrives
  uint8_t* pReplyData = nullptr;     // after the record index
  void* pReplyBuffer = nullptr;      // "DBPRCEND"; owned until an output takes it
  uint32_t uReplyDataLength = 0;
  uint32_t uRawOutputLength = 0;
  uint32_t uiTransactionId = 0;
  BUNDLEREQUEST* pRequest = nullptr;
  uint8_t* pReplyRecords = nullptr;  // the per-record index, 8 bytes per record
  uint32_t uRecordCount = 0;
  MuscleString Gtid;
  uint8_t bIsSatellite = 0;
  uint32_t uVaultState = 0;
  int64_t tMasterStartupTime = 0;
  int iClientIndex = 0;  // ClientIndex of the reply, for the call-back listener
};

class BUNDLEINFO {
 public:
  BUNDLEINFO() = default;
  BUNDLEINFO(const BUNDLEINFO&) = delete;
  BUNDLEINFO& operator=(const BUNDLEINFO&) = delete;
  // Deletes the requests (and their private parameter copies) and the entries with the reply
  // buffers they still hold (an output that takes one nulls the entry's pointer).
  virtual ~BUNDLEINFO();

  // |n| constructed entries (any old array freed with its reply buffers); the request
  // count becomes |n|. False when memory is short.
  bool AllocEntries(int n);
  // Frees the entry array, first each entry's reply buffer when |withReplyBuffers|.
  void FreeEntries(bool withReplyBuffers);
  // One entry per request, in filing order; 0, or -1 with QELCM060S (2).
  int BuildEntries();
  // The request list for |code| 403 into |out_list| (153-byte header, then per entry the
  // 40-byte header and the adapted body); 0, -1 for another code, 528 when an element size
  // cannot be had, 521 without memory, 529 when a request must not go to this vault. The list
  // holds the session ticket and the request texts: the caller wipes it when done.
  int BuildRequestList(int code, const char* userName, std::vector<uint8_t>& out_list,
                       const BINVERSIONINFO* clientVersion, ADAPTATIONCONTEXT* context);
  // Sends the bundle and distributes the reply, retrying after a locked user was unlocked.
  // 0 when every request succeeded, else -1 (or what a request notification answered).
  int Execute(void* owner, NBVOutputRecordBase* targetRecord);
  // One request frame exchange (qelglbl/requests/BUNDLEINFOExchange.cpp): |*code| receives the
  // final header's code (304 on success). 0, -1 or a transport code with the block's szErrorText
  // set.
  int SendAndProcessReply(int* code, char* userNameBuffer, Comm_server_block* block,
                          const SessionKeyBlockRequest* sessionKeyBlock, void* owner,
                          NBVOutputRecordBase* targetRecord);

  Comm_server_block* pBlock = nullptr;
  int iState = kBundleStateDirect;
  int iRequestCount = 0;
  int iSuccessCount = 0;
  int iCurrentIndex = 0;
  int iMode = kBundleModeSingle;
  BUNDLEREQUEST* pFirstRequest = nullptr;
  BUNDLEREQUEST* pLastRequest = nullptr;
  BUNDLEVECENTRY* pEntries = nullptr;
  int iEntryCount = 0;  // entries in pEntries
};

// A new bundle on |block| (state 0 for mode 1, 1 for mode 2); null when memory is short.
BUNDLEINFO* CreateBundleInfo(Comm_server_block* block, int mode);
// Destroys *bundle and nulls it; a null pointer is ignored.
void ReleaseBundleInfo(BUNDLEINFO** bundle);
// Files one request: 0, or -1 with the reason in the block's szErrorText (QELCM063S when the
// text or the list would be too long, QELCM060S when memory or the parameter copy fails).
// |requestIds| may be null (zeros).
int AddBundleRequest(BUNDLEINFO* bundle, const uint8_t* requestIds, uint32_t requestCode,
                     uint16_t requestFlags, UXRSStubFunction stubFunction, void* stubParameters,
                     const char* text, UXRSReplyCallback replyCallback, void* callbackData,
                     UXRSParameterCopier parameterCopier);
// The request function of the bundle-execute operation: executes a collected bundle and runs
// each request's stub again to hand it its result. 0, or -1 when any request failed.
int BundleExecuteCallback(BUNDLEINFO* bundle, void* owner);

// Sends message 86 holding -3 plain on |socket| when the context's block belongs to a routing
// client; 0 otherwise or on success, else the send's code.
int SendMultiplatMarker(CommSocketContext* ctx, QelSocket* socket,
                        const WireMessageDescriptor* frameValueDescriptor);

// The vault's version from the block's VaultInfo (copied: it lies there unaligned), and its
// store.
BINVERSIONINFO VaultVersionOf(const Comm_server_block* block);
void SetVaultVersionOf(Comm_server_block* block, const BINVERSIONINFO& version);

// The adaptation callbacks of the request-list builder.
int AdaptRequestSizeCallback(ADAPTATIONCONTEXT* context, WireRequestListEntry* header,
                             uint32_t* size);
int AdaptRequestCallback(ADAPTATIONCONTEXT* context, WireRequestListEntry* header,
                         std::span<uint8_t> destination);

#endif  // QELGLBL_BUNDLEINFO_H_
