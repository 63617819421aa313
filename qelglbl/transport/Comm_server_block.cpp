#include "qelglbl/transport/Comm_server_block.h"

#include <openssl/crypto.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "crypto/tscrypto_symkey.h"
#include "nimbrageneric/core/CNBGLogMessageInfo.h"
#include "nimbrageneric/core/CNBGTLSData.h"
#include "nimbrageneric/crypto/tscrypto_symseal.h"
#include "qelglbl/transport/QelMessages.h"

namespace {

constexpr BINVERSIONINFO kVersion1_60 = {1, 60, kBinVersionAnyPart, kBinVersionAnyPart};
constexpr BINVERSIONINFO kVersion9_70 = {9, 70, kBinVersionAnyPart, kBinVersionAnyPart};

// Records per send and per chunk as the vault definition stores them before normalising.
constexpr int32_t kDefaultRecordCounts = 0x000F000F;
constexpr int32_t kRecordCountLimit = 2000;
constexpr int32_t kRecordCountFallback = 15;

bool IsOlder(const Comm_server_block* block, const BINVERSIONINFO& version) {
  return BinVersionIsOlder(*GetCommBlockVaultVersion(block), version);
}

void SetTransferCounts(Comm_server_block* block, int32_t value) {
  block->iRecordsPerChunk = value;
  block->iRecordsCount3 = value;
  block->iRecordsCount4 = value;
  block->iRecordsCount5 = value;
}

char g_ctlFileName[kCTLFileNameSize] = {};

CNBGTLSData<ThreadCommState>& CommStateSlot() {
  static CNBGTLSData<ThreadCommState>* slot = new CNBGTLSData<ThreadCommState>();
  return *slot;
}

}  // namespace

Comm_server_block::~Comm_server_block() {
  OPENSSL_cleanse(SessionKeyMaterial, sizeof SessionKeyMaterial);
  OPENSSL_cleanse(SessionTicket, sizeof SessionTicket);
  OPENSSL_cleanse(ProxySettings.szProxyPassword, sizeof ProxySettings.szProxyPassword);
}

void Comm_server_block::Reset(Comm_server_block* block) {
  if (block == nullptr) {
    return;
  }
  block->iClientIndex = -1;
  block->iUserIndex = -1;
  block->tLastRequest = 0;
  block->bUserLockedRetry = 0;
  block->szErrorText[0] = '\0';
  block->ProxySettings.uRecordSize = kProxySettingsRecordSize;
  block->ProxySettings.bUseProxy = 0;
  block->pParentBlock = nullptr;
  block->iSocketLifetime = 0;
  block->bHttp10Only = 0;
  block->iRecordsPerSend = kDefaultRecordCounts;
  block->pSeal = nullptr;
  block->bEnhancedSSL = 0;
  block->uFlags = 0;
  block->bHttpTunnel = 0;
}

int Comm_server_block::InstallSealKey(Comm_server_block* block, int length,
                                      const unsigned char* keyBytes, tscrypto_rng* rng) {
  if (block == nullptr || keyBytes == nullptr || length < 0) {
    return -1;
  }
  uint32_t keySize = 0;
  int rc = tscrypto_symalg_get_key_size(static_cast<uint32_t>(block->iSymAlgorithmId), &keySize);
  if (rc != 0) {
    return rc;
  }
  if (static_cast<uint32_t>(length) < keySize) {
    return rc;
  }
  const size_t copied = static_cast<size_t>(length) < sizeof block->SessionKeyMaterial
                            ? length
                            : sizeof block->SessionKeyMaterial;
  std::memcpy(block->SessionKeyMaterial, keyBytes, copied);
  const int type = tscrypto_symseal_select_type(*GetCommBlockVaultVersion(block),
                                                block->VaultInfo[kVaultInfoSealKindOffset]);
  int error = 0;
  ISymmetricSeal* seal = tscrypto_symseal_create(
      type, static_cast<uint32_t>(block->iSymAlgorithmId), kSessionKeyMaterialSize,
      block->SessionKeyMaterial, rng, TSCRYPTO_SEAL_ROLE_CLIENT, &error);
  if (seal != nullptr) {
    block->pSeal = seal;  // the caller owns whatever the pointer held before
  }
  return error;
}

int CopyCommBlock(Comm_server_block* target, const Comm_server_block* source, bool duplicateSeal) {
  if (target == nullptr || source == nullptr) {
    return -1;
  }
  if (target == source) {
    return 0;
  }
  // The target's own seal is kept when it can take the source's state (same lineage and
  // keys): that spares a clone's key set-up on every copy.
  ISymmetricSeal* kept = target->pSeal;
  target->pSeal = nullptr;
  if (kept != nullptr && kept == source->pSeal) {
    kept = nullptr;  // the source's own seal (a copy without its clone): the source keeps it
  }
  if (kept != nullptr &&
      !(duplicateSeal && source->pSeal != nullptr && kept->TakeStateOf(*source->pSeal))) {
    target->pSeal = kept;
    FreeCommBlockSeal(target);
    kept = nullptr;
  }
  static_cast<CommServerBlockPlain&>(*target) = static_cast<const CommServerBlockPlain&>(*source);
  if (duplicateSeal) {
    target->pSeal = nullptr;
  }
  int rc = 0;
  try {
    target->ErrorTextI18N.Assign(source->ErrorTextI18N);
    target->UserNameI18N.Assign(source->UserNameI18N);
  } catch (...) {
    // Before the Unicode layer has started the strings are empty on both sides.
    target->ErrorTextI18N.Clear();
    target->UserNameI18N.Clear();
  }
  if (kept != nullptr) {
    target->pSeal = kept;
  } else if (duplicateSeal && source->pSeal != nullptr) {
    int error = 0;
    target->pSeal = source->pSeal->Clone(error);
    if (target->pSeal == nullptr) {
      rc = error != 0 ? error : -1;
    } else {
      rc = error;
    }
  }
  return rc;
}

void ClearCommBlockError(Comm_server_block* block) {
  if (block == nullptr) {
    return;
  }
  block->ErrorTextI18N.Clear();
  block->szErrorText[0] = '\0';
}

int ImportSessionKey(int size, const unsigned char* material, Comm_server_block* block,
                     ISymmetricSeal* templateSeal) {
  if (block == nullptr || material == nullptr || size < kSessionKeyMaterialSize) {
    return -1;
  }
  std::memcpy(block->SessionKeyMaterial, material, kSessionKeyMaterialSize);
  bool allZero = true;
  for (uint8_t byte : block->SessionKeyMaterial) {
    allZero = allZero && byte == 0;
  }
  if (allZero || templateSeal == nullptr) {
    return 0;
  }
  FreeCommBlockSeal(block);
  int error = 0;
  block->pSeal = templateSeal->Clone(error);
  if (block->pSeal == nullptr) {
    return error != 0 ? error : -1;
  }
  if (error != 0) {
    return error;
  }
  return block->pSeal->Rekey(block->SessionKeyMaterial, kSessionKeyMaterialSize);
}

int ExportSessionKey(const Comm_server_block* block, int size, unsigned char* out) {
  if (block == nullptr || out == nullptr || block->pSeal == nullptr ||
      size < kSessionKeyMaterialSize) {
    return -1;
  }
  uint32_t keySize = 0;
  if (tscrypto_symalg_get_key_size(static_cast<uint32_t>(block->iSymAlgorithmId), &keySize) != 0) {
    return -1;
  }
  std::memcpy(out, block->SessionKeyMaterial, kSessionKeyMaterialSize);
  return 0;
}

int GetSessionKeySize(const Comm_server_block* /*block*/, int* out) {
  if (out != nullptr) {
    *out = kSessionKeyMaterialSize;
  }
  return 0;
}

int FreeCommBlockSeal(Comm_server_block* block) {
  if (block != nullptr) {
    tscrypto_symseal_free(&block->pSeal);
  }
  return 0;
}

int FreeCommBlock(Comm_server_block* block) {
  if (block != nullptr) {
    FreeCommBlockSeal(block);
    delete block;
  }
  return 0;
}

BINVERSIONINFO* GetCommBlockVaultVersion(Comm_server_block* block) {
  return reinterpret_cast<BINVERSIONINFO*>(block->VaultInfo + kVaultInfoVersionOffset);
}

const BINVERSIONINFO* GetCommBlockVaultVersion(const Comm_server_block* block) {
  return reinterpret_cast<const BINVERSIONINFO*>(block->VaultInfo + kVaultInfoVersionOffset);
}

const char* GetCommBlockSeparator(const Comm_server_block* block) { return block->szSeparator; }

int WantsSafeOpenedHook(const Comm_server_block* block) {
  return (block->uFlags & kCommFlagSafeOpenedHook) != 0 ? 1 : 0;
}

int GetFileTransferVariant(const Comm_server_block* block) {
  return IsOlder(block, kVersion9_70) ? 1 : 3;
}

bool UsesDefaultRecordCounts(const Comm_server_block* block) {
  const uint32_t combined = (static_cast<uint32_t>(block->iRecordsCount5) << 16) |
                            (static_cast<uint32_t>(block->iRecordsPerSend) & 0xFFFF);
  const bool defaults = combined == 0x00020010 || combined == 0x000F000F || combined == 0x00320032;
  return defaults && block->ProxySettings.ucProxyType != kProxyTypeHttp && block->bHttp10Only == 0;
}

void NormalizeRecordCounts(Comm_server_block* block) {
  const uint32_t stored = static_cast<uint32_t>(block->iRecordsPerSend);
  if ((stored >> 16) != 0) {
    SetTransferCounts(block, static_cast<int32_t>(stored >> 16));
    block->iRecordsPerSend = static_cast<int32_t>(stored & 0xFFFF);
  }
  if (static_cast<uint32_t>(block->iRecordsPerSend) - 1 >=
      static_cast<uint32_t>(kRecordCountLimit)) {
    block->iRecordsPerSend = kRecordCountFallback;
  }
  if (block->iRecordsPerChunk == 0 || block->iRecordsPerChunk > kRecordCountLimit) {
    SetTransferCounts(block, block->iRecordsPerSend);
  }
}

int SetRecordCountsForOldVault(Comm_server_block* block) {
  const int comparison = BinVersionCompare(*GetCommBlockVaultVersion(block), kVersion1_60);
  if (comparison < 0) {
    block->iRecordsPerSend = kRecordCountFallback;
    SetTransferCounts(block, kRecordCountFallback);
  }
  return comparison;
}

void SetHighPerformanceNetwork(Comm_server_block* block, bool includeSend) {
  if (IsOlder(block, kVersion1_60)) {
    return;
  }
  SetTransferCounts(block, 50);
  if (includeSend) {
    block->iRecordsPerSend = 50;
  }
}

void SetLowPerformanceNetwork(Comm_server_block* block, bool includeSend) {
  if (IsOlder(block, kVersion1_60)) {
    return;
  }
  SetTransferCounts(block, 2);
  if (includeSend) {
    block->iRecordsPerSend = 16;
  }
}

void ReportAutoLogoff(Comm_server_block* block) {
  if (block == nullptr) {
    return;
  }
  if (block->iCurrentRequestCode == 249) {
    LogCMLT("TSSessTcputil", __LINE__,
            "Receive failed, probabely due to unlock/logoff/relogon. SyncWithSession is needed.");
  }
  QelFormat(block->szErrorText, sizeof block->szErrorText, QelMsg::QELCM040S, "");
}

char* GetCTLFileName() { return g_ctlFileName; }

ThreadCommState* GetThreadCommState() {
  try {
    return CommStateSlot().Get();
  } catch (...) {
    // No memory or no slot for this thread: a plain thread-local record keeps it working.
    static thread_local ThreadCommState fallback;
    return &fallback;
  }
}

void SetCommTimeout(int milliseconds) { GetThreadCommState()->iTimeoutMs = milliseconds; }
int GetCommTimeout() { return GetThreadCommState()->iTimeoutMs; }
void SetCommErrorCode(int code) { GetThreadCommState()->iLastCommError = code; }
int GetCommErrorCode() { return GetThreadCommState()->iLastCommError; }
void SetThreadCallCancellable(int flag) { GetThreadCommState()->iCallCancellable = flag; }
int IsThreadCallCancellable() { return GetThreadCommState()->iCallCancellable; }
void SetThreadCancelRequested(int flag) { GetThreadCommState()->iCancelRequested = flag; }
int IsThreadCancelRequested() { return GetThreadCommState()->iCancelRequested; }
void SetThreadStatusValue(int value) { GetThreadCommState()->iStatusValue = value; }
int GetThreadStatusValue() { return GetThreadCommState()->iStatusValue; }

CMLTLogger* GetCMLTLogger() {
  static CMLTLogger* logger = new CMLTLogger();  // never freed: late log lines still find it
  return logger;
}

namespace {

void LogCMLTV(uint32_t mask, const char* sourceFile, int line, const char* format, va_list args) {
  // Most sessions take no trace: the line is neither formatted nor built for a logger that
  // would drop it.
  CMLTLogger* logger = GetCMLTLogger();
  if (!logger->Takes(mask)) {
    return;
  }
  char text[CNBGLogMessageInfo::kTextBufferSize];
  std::vsnprintf(text, sizeof text, format, args);
  CNBGLogMessageInfo message(0, mask);
  message.SetLocation("STATIC", sourceFile != nullptr ? sourceFile : "", line);
  message.SetRawText(text);
  message.SetUseFirstPrefix(false);
  message.SetUseSecondPrefix(false);
  logger->Log(message);
}

}  // namespace

void LogCMLT(const char* sourceFile, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogCMLTV(kCMLTMaskDiagnostic, sourceFile, line, format, args);
  va_end(args);
}

void LogCMLTTrace(const char* sourceFile, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogCMLTV(kCMLTMaskTrace, sourceFile, line, format, args);
  va_end(args);
}
