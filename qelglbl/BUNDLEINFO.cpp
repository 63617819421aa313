#include "qelglbl/BUNDLEINFO.h"

#include <cstring>
#include <ctime>
#include <new>

#include "crypto/OsslPtr.h"
#include "nimbrageneric/core/CNBGException.h"
#include "platform/nbos_memory.h"
#include "platform/nbos_text.h"
#include "qelglbl/QelMessages.h"
#include "qelglbl/TSSessTcputil.h"
#include "qelglbl/UICallbacks.h"
#include "qelglbl/uxrsserv.h"

namespace {

constexpr char kParametersTag[] = "BNDLSVCI";
// The body of an entry: ticket, text and NUL.
constexpr uint32_t kBodyOverhead = kRequestTicketSize + 1;
// The list header and the margin the request-list size check keeps.
constexpr size_t kListHeaderAllowance = 210;
constexpr size_t kListMargin = 20;
constexpr size_t kFiledRequestAllowance = 57;
constexpr int kMaxUserNameLength = 128;
constexpr size_t kUserNameSize = 129;
constexpr int32_t kMessageMaxSize = 257;
constexpr char kUserLockedCode[] = "QELTS093E";
constexpr uint32_t kListHeaderSize = sizeof(WireRequestHeader);

// Reasons of QELCM060S.
enum : int {
  kNoMemoryForRequest = 1,
  kNoMemoryForEntries = 2,
  kNoMemoryForParameterCopy = 3,
  kParameterSizeUnknown = 4,
  kNoMemoryForCopiedParameters = 5,
};

// The request area that an entry header's body pointer points to.
std::span<uint8_t> BodyOf(const WireRequestListEntry* header) {
  auto* body = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(header->pBody));
  return {body, sizeof(BUNDLEREQUEST::Body)};
}

int CopyStubParameters(BUNDLEINFO* bundle, BUNDLEREQUEST* request, void* parameters,
                       UXRSParameterCopier copier) {
  char* error = bundle->pBlock->szErrorText;
  if (parameters == nullptr) {
    return 0;
  }
  int size = 0;
  if (copier != nullptr) {
    size = copier(parameters, nullptr);
    if (size < 0) {
      QelFormat(error, kQelErrorTextSize, QelMsg::QELCM060S, kParameterSizeUnknown);
      return -1;
    }
  } else {
    uint32_t stated = 0;
    std::memcpy(&stated, parameters, sizeof(stated));
    size = static_cast<int>(stated);
  }
  void* copy = nbos_tagged_alloc(static_cast<size_t>(size), kParametersTag);
  if (copy == nullptr) {
    QelFormat(error, kQelErrorTextSize, QelMsg::QELCM060S,
                    copier != nullptr ? kNoMemoryForCopiedParameters : kNoMemoryForParameterCopy);
    return -1;
  }
  if (copier != nullptr) {
    if (copier(parameters, copy) < 0) {
      nbos_tagged_free(&copy);
      QelFormat(error, kQelErrorTextSize, QelMsg::QELCM060S, kParameterSizeUnknown);
      return -1;
    }
  } else {
    std::memcpy(copy, parameters, static_cast<size_t>(size));
  }
  request->pStubParameters = copy;
  request->bOwnsStubParameters = true;
  return 0;
}

// The first failing entry's message into the block's error texts.
void TakeEntryMessage(Comm_server_block* block, BUNDLEVECENTRY& entry) {
  try {
    nbos_strncpy(block->szErrorText, entry.Message.GetAscii(), sizeof(block->szErrorText));
    block->ErrorTextI18N.Assign(entry.Message);
  } catch (const CNBGException& e) {
    nbos_strncpy(block->szErrorText, e.GetReason().c_str(), sizeof(block->szErrorText));
  }
}

}  // namespace

BUNDLEREQUEST::~BUNDLEREQUEST() {
  // The body holds the session ticket and the request text (passwords of user requests).
  OPENSSL_cleanse(&RequestBody, sizeof(RequestBody));
  if (bOwnsStubParameters) {
    nbos_tagged_free(&pStubParameters);
  }
}

BUNDLEVECENTRY::~BUNDLEVECENTRY() = default;

BUNDLEINFO::~BUNDLEINFO() {
  // A reply buffer that no output took is still the entry's: wiped and freed with the bundle.
  FreeEntries(true);
  for (BUNDLEREQUEST* request = pFirstRequest; request != nullptr;) {
    BUNDLEREQUEST* next = request->pNext;
    delete request;
    request = next;
  }
}

bool BUNDLEINFO::AllocEntries(int n) {
  FreeEntries(false);
  if (n <= 0) {
    return false;
  }
  pEntries = new (std::nothrow) BUNDLEVECENTRY[static_cast<size_t>(n)];
  if (pEntries == nullptr) {
    return false;
  }
  iEntryCount = n;
  iRequestCount = n;
  return true;
}

void BUNDLEINFO::FreeEntries(bool withReplyBuffers) {
  if (pEntries != nullptr && withReplyBuffers) {
    for (int i = 0; i < iEntryCount; ++i) {
      nbos_tagged_free(&pEntries[i].pReplyBuffer);
    }
  }
  delete[] pEntries;
  pEntries = nullptr;
  iEntryCount = 0;
}

int BUNDLEINFO::BuildEntries() {
  if (!AllocEntries(iRequestCount)) {
    QelFormat(pBlock->szErrorText, kQelErrorTextSize, QelMsg::QELCM060S, kNoMemoryForEntries);
    return -1;
  }
  int i = 0;
  for (BUNDLEREQUEST* request = pFirstRequest; request != nullptr && i < iEntryCount;
       request = request->pNext, ++i) {
    BUNDLEVECENTRY& entry = pEntries[i];
    entry.pRequest = request;
    entry.Message.SetMaxSize(kMessageMaxSize);
    std::memcpy(request->RequestBody.TicketArea, pBlock->SessionTicket, kRequestTicketSize);
    entry.Header.iUserIndex = pBlock->iUserIndex;
    entry.Header.iPair[0] = 0;
    entry.Header.iPair[1] = 0;
    entry.Header.uRequestFlags = request->uRequestFlags;
    entry.Header.iBodyLength = static_cast<int32_t>(
        strnlen(request->RequestBody.szRequestText, kBundleRequestTextSize) + kBodyOverhead);
    std::memcpy(entry.Header.RequestIds, request->RequestIds, kRequestIdsSize);
    entry.Header.pBody = reinterpret_cast<uintptr_t>(&request->RequestBody);
    entry.iResult = -1;
  }
  return 0;
}

int BUNDLEINFO::BuildRequestList(int code, const char* userName, std::vector<uint8_t>& out_list,
                                 const BINVERSIONINFO* /*clientVersion*/,
                                 ADAPTATIONCONTEXT* context) {
  if (!out_list.empty()) {
    OPENSSL_cleanse(out_list.data(), out_list.size());
  }
  out_list.clear();
  if (code != kRequestCodeRequestList || context == nullptr || pEntries == nullptr) {
    return -1;
  }
  std::vector<uint32_t> sizes(static_cast<size_t>(iEntryCount));
  uint64_t sum = 0;
  for (int i = 0; i < iEntryCount; ++i) {
    context->iRequestCode = static_cast<int>(pEntries[i].pRequest->uRequestCode);
    uint32_t size = 0;
    if (context->pfnSize(context, &pEntries[i].Header, &size) != 0 ||
        size < kRequestElementOverhead) {
      return 528;
    }
    sizes[static_cast<size_t>(i)] = size;
    sum += size;
  }
  if (sum + kListHeaderSize > static_cast<uint64_t>(INT32_MAX)) {
    return kCommNoMemory;
  }
  // The list copies every request's ticket and text; what does not reach the caller is wiped.
  std::vector<uint8_t> list;
  const CleanseOnExit wipe_list(list);
  try {
    list.assign(static_cast<size_t>(sum) + kListHeaderSize, 0);
  } catch (const std::bad_alloc&) {
    return kCommNoMemory;
  }
  size_t position = kListHeaderSize;
  for (int i = 0; i < iEntryCount; ++i) {
    const uint32_t size = sizes[static_cast<size_t>(i)];
    WireRequestListEntry header = pEntries[i].Header;
    uint8_t* body = list.data() + position + sizeof(WireRequestListEntry);
    context->iRequestCode = static_cast<int>(pEntries[i].pRequest->uRequestCode);
    if (context->pfnCopy(context, &pEntries[i].Header,
                         {body, size - sizeof(WireRequestListEntry)}) != 0) {
      return 529;
    }
    header.pBody = reinterpret_cast<uintptr_t>(body);
    std::memcpy(list.data() + position, &header, sizeof(header));
    position += size;
  }
  WireRequestHeader list_header{};
  list_header.iTotalLength = static_cast<int32_t>(list.size());
  list_header.iUserIndex = pBlock->iUserIndex;
  list_header.iCode = kReplyCodeRequestList;
  if (userName != nullptr) {
    std::memcpy(list_header.szUserName, userName, kUserNameSize);
    list_header.szUserName[kUserNameSize - 1] = '\0';
  }
  list_header.iStatus = 0;
  list_header.iTailLength = 0;
  list_header.iEntryCount = iEntryCount;
  std::memcpy(list.data(), &list_header, sizeof(list_header));
  out_list.swap(list);
  return 0;
}

int BUNDLEINFO::Execute(void* owner, NBVOutputRecordBase* targetRecord) {
  Comm_server_block* block = pBlock;
  block->ErrorTextI18N.Clear();
  block->tLastRequest = static_cast<int64_t>(std::time(nullptr));
  int result = 0;
  bool accepted = false;
  char user_name[kUserNameSize] = {};
  bool name_ok = true;
  try {
    if (block->UserNameI18N.GetLength() > kMaxUserNameLength) {
      name_ok = false;
    } else {
      nbos_strncpy(user_name, block->UserNameI18N.GetAscii(), sizeof(user_name));
    }
  } catch (const CNBGException& e) {
    nbos_strncpy(block->szErrorText, e.GetReason().c_str(), sizeof(block->szErrorText));
    return -1;
  }
  if (!name_ok) {
    QelFormat(block->szErrorText, kQelErrorTextSize, QelMsg::UserNameTooLong, kMaxUserNameLength);
    result = -1;
  } else {
    UISetStatusText(-1, block, "Sending a request to %s...", block->szVaultAddress);
    UIBeginComm(owner, block);
    result = UIRequestStarting(UIGetContext(), block, this);
    if (result == 0) {
      accepted = true;
      for (;;) {
        result = BuildEntries();
        if (result != 0) {
          break;
        }
        int code = 0;
        if (SendAndProcessReply(&code, user_name, block, nullptr, owner, targetRecord) != 0) {
          for (int i = 0; i < iEntryCount; ++i) {
            pEntries[i].iResult = -1;
            try {
              pEntries[i].Message.AssignAscii(block->szErrorText);
            } catch (const CNBGException&) {
              pEntries[i].Message.Clear();
            }
          }
          result = -1;
          break;
        }
        if (code != kReplyCodeDone) {
          QelFormat(block->szErrorText, kQelErrorTextSize, QelMsg::IllegalResponse);
          result = -1;
          break;
        }
        if (iEntryCount > 0) {
          block->LastGtid = pEntries[0].Gtid;
          block->bIsSatellite = pEntries[0].bIsSatellite;
          block->uVaultState = pEntries[0].uVaultState;
          block->tMasterStartupTime = pEntries[0].tMasterStartupTime;
        }
        if (iSuccessCount == iRequestCount) {
          result = 0;
          break;
        }
        for (int i = 0; i < iEntryCount; ++i) {
          if (pEntries[i].iResult != 0) {
            TakeEntryMessage(block, pEntries[i]);
            break;
          }
        }
        result = -1;
        if (std::strncmp(block->szErrorText, kUserLockedCode, sizeof(kUserLockedCode) - 1) != 0) {
          break;
        }
        // The vault reports the user locked: let the user unlock or log on again, then send
        // the bundle once more with fresh entries.
        char saved[sizeof(block->szErrorText)];
        std::memcpy(saved, block->szErrorText, sizeof(saved));
        block->bUserLockedRetry = 1;
        UIBusyState busy{};
        UISuspendBusy(&busy);
        if (UIUnlockUser(owner, block) >= 0) {
          UIResumeBusy(&busy);
          block->bUserLockedRetry = 0;
          block->iClientIndex = -1;
          FreeEntries(true);
          continue;
        }
        if (block->bUserLockedRetry == 1) {
          std::memcpy(block->szErrorText, saved, sizeof(saved));
        } else {
          QelFormat(block->szErrorText, kQelErrorTextSize, QelMsg::QELCM045S);
        }
        break;
      }
    }
  }
  if (accepted) {
    if (const int done = UIRequestDone(UIGetContext(), block, this, result); done != 0) {
      result = done;
    }
  }
  UIEndComm(owner, block);
  UISetStatusText(-1, block, "");
  return result;
}

BUNDLEINFO* CreateBundleInfo(Comm_server_block* block, int mode) {
  auto* bundle = new (std::nothrow) BUNDLEINFO();
  if (bundle == nullptr) {
    return nullptr;
  }
  bundle->pBlock = block;
  bundle->iMode = mode;
  bundle->iState = 1 - (mode & 1);
  return bundle;
}

void ReleaseBundleInfo(BUNDLEINFO** bundle) {
  if (bundle != nullptr) {
    delete *bundle;
    *bundle = nullptr;
  }
}

int AddBundleRequest(BUNDLEINFO* bundle, const uint8_t* requestIds, uint32_t requestCode,
                     uint16_t requestFlags, UXRSStubFunction stubFunction, void* stubParameters,
                     const char* text, UXRSReplyCallback replyCallback, void* callbackData,
                     UXRSParameterCopier parameterCopier) {
  char* error = bundle->pBlock->szErrorText;
  const size_t text_len = text != nullptr ? std::strlen(text) : 0;
  if (text_len + kBodyOverhead > kBundleMaxElementSize) {
    QelFormat(error, kQelErrorTextSize, QelMsg::QELCM063S, static_cast<int>(text_len));
    return -1;
  }
  size_t projected = text_len + kListHeaderAllowance;
  for (const BUNDLEREQUEST* filed = bundle->pFirstRequest; filed != nullptr; filed = filed->pNext) {
    projected +=
        strnlen(filed->RequestBody.szRequestText, kBundleRequestTextSize) + kFiledRequestAllowance;
  }
  if (projected + kListMargin > kBundleMaxListSize) {
    QelFormat(error, kQelErrorTextSize, QelMsg::QELCM063S, static_cast<int>(projected));
    return -1;
  }
  auto* request = new (std::nothrow) BUNDLEREQUEST();
  if (request == nullptr) {
    QelFormat(error, kQelErrorTextSize, QelMsg::QELCM060S, kNoMemoryForRequest);
    return -1;
  }
  request->uRequestCode = requestCode;
  request->uRequestFlags = requestFlags;
  request->pfnStub = stubFunction;
  request->pfnReplyCallback = replyCallback;
  request->pCallbackData = callbackData;
  if (requestIds != nullptr) {
    std::memcpy(request->RequestIds, requestIds, kRequestIdsSize);
  }
  if (text != nullptr) {
    std::memcpy(request->RequestBody.szRequestText, text, text_len);
  }
  if ((bundle->iMode & kBundleModeCopyParameters) == 0) {
    request->pStubParameters = stubParameters;
  } else if (CopyStubParameters(bundle, request, stubParameters, parameterCopier) != 0) {
    delete request;
    return -1;
  }
  if (bundle->pLastRequest == nullptr) {
    bundle->pFirstRequest = request;
  } else {
    bundle->pLastRequest->pNext = request;
  }
  bundle->pLastRequest = request;
  ++bundle->iRequestCount;
  return 0;
}

int BundleExecuteCallback(BUNDLEINFO* bundle, void* owner) {
  Comm_server_block* block = bundle->pBlock;
  constexpr BINVERSIONINFO kVersion2_50 = {2, 50, kBinVersionAnyPart, kBinVersionAnyPart};
  if (BinVersionIsOlder(VaultVersionOf(block), kVersion2_50)) {
    return 0;
  }
  block->iClientIndex = -1;
  block->iCurrentRequestCode = 0;
  const int executed = bundle->Execute(owner, nullptr);
  bundle->iState = kBundleStateExecuted;
  int result = executed != 0 ? -1 : 0;
  for (int i = 0; i < bundle->iEntryCount; ++i) {
    BUNDLEVECENTRY& entry = bundle->pEntries[i];
    if (entry.iResult != 0) {
      // No stub takes this entry's reply: it goes now rather than with nobody.
      nbos_tagged_free(&entry.pReplyBuffer);
      entry.pReplyData = nullptr;
      entry.pReplyRecords = nullptr;
      result = -1;
      continue;
    }
    bundle->iCurrentIndex = i;
    BUNDLEREQUEST* request = entry.pRequest;
    if (request == nullptr || request->pfnStub == nullptr) {
      continue;
    }
    UXRSRequestContext context;
    context.pBlock = block;
    context.pOwner = owner;
    context.pClientVersion = GetClientVersion();
    context.pOpenBundle = bundle;
    if (const int stub = request->pfnStub(&context, request->pStubParameters); stub != 0) {
      entry.iResult = stub;
      result = -1;
    }
  }
  return result;
}

BINVERSIONINFO VaultVersionOf(const Comm_server_block* block) {
  BINVERSIONINFO version;
  std::memcpy(&version, block->VaultInfo + kVaultInfoVersionOffset, sizeof(version));
  return version;
}

void SetVaultVersionOf(Comm_server_block* block, const BINVERSIONINFO& version) {
  std::memcpy(block->VaultInfo + kVaultInfoVersionOffset, &version, sizeof(version));
}

int AdaptRequestSizeCallback(ADAPTATIONCONTEXT* context, WireRequestListEntry* header,
                             uint32_t* size) {
  *size = static_cast<uint32_t>(header->iBodyLength) + kRequestElementOverhead;
  if (RequestNeedsAdaptation(context->iRequestCode, &context->ClientVersion,
                             &context->VaultVersion) == 0) {
    return 0;
  }
  if (AdaptedRequestSize(context->iRequestCode, BodyOf(header), &context->ClientVersion,
                         &context->VaultVersion, size) != 0) {
    return -1;
  }
  header->iBodyLength = static_cast<int32_t>(*size - kRequestElementOverhead);
  return 0;
}

int AdaptRequestCallback(ADAPTATIONCONTEXT* context, WireRequestListEntry* header,
                         std::span<uint8_t> destination) {
  return AdaptRequestToVaultVersion(context->iRequestCode, BodyOf(header), &context->ClientVersion,
                                    &context->VaultVersion, destination) != 0
             ? -1
             : 0;
}
