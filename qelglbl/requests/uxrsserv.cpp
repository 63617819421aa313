#include "qelglbl/requests/uxrsserv.h"

#include <cstring>
#include <string>
#include <string_view>

#include "keywords/KeywordRegistry.h"
#include "nimbrageneric/core/CNBGException.h"
#include "platform/nbos_file.h"
#include "platform/nbos_memory.h"
#include "platform/nbos_text.h"
#include "qelglbl/transport/QelMessages.h"
#include "qelglbl/requests/RequestText.h"
#include "qelglbl/transport/UICallbacks.h"

namespace {

// The trace line stops after the service name and the first parameter.
constexpr size_t kTracedPairs = 2;
constexpr size_t kTraceLineLimit = kServiceTraceLineSize - 1;
constexpr size_t kTraceUserNameSize = 129;
constexpr char kResumeSuffix[] = "md.tmp";

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if ((x >= 'A' && x <= 'Z' ? x + 32 : x) != (y >= 'A' && y <= 'Z' ? y + 32 : y)) {
      return false;
    }
  }
  return true;
}

// True when the trace line must show "*" for the value of this keyword.
bool IsMasked(const char* number_text, std::string_view name) {
  return KeywordNumberTextIsSecret(number_text) || EqualsIgnoreCase(name, "Password") ||
         EqualsIgnoreCase(name, "NewPassword") ||
         EqualsIgnoreCase(name, "SecurityQuestionsAnswers") || name == "P" || name == "NP";
}

void CopyLine(const std::string& line, char* out_line, size_t out_size) {
  if (out_line != nullptr && out_size > 0) {
    nbos_strncpy(out_line, line.c_str(), out_size);
  }
}

}  // namespace

void FreeReplyBuffer(void* buffer) { nbos_tagged_free(&buffer); }

int InitServiceOutput(UXRSServiceOutput* output) {
  *output = UXRSServiceOutput{};
  return 1;
}

int FreeServiceOutput(UXRSServiceOutput* output) {
  if (output->pBuffer != nullptr) {
    (output->pfnFree != nullptr ? output->pfnFree : &FreeReplyBuffer)(output->pBuffer);
  }
  output->pBuffer = nullptr;
  output->pData = nullptr;
  output->uDataLength = 0;
  output->uRawLength = 0;
  output->uRecordCount = 0;
  output->pfnFree = nullptr;
  return 1;
}

std::span<const uint8_t> ServiceOutputRecord(const UXRSServiceOutput& output, uint32_t index,
                                             int32_t& out_type) {
  out_type = -1;
  if (output.pRecords == nullptr || output.pData == nullptr || index >= output.uRecordCount) {
    return {};
  }
  int32_t type = 0;
  int32_t begin = 0;
  std::memcpy(&type, output.pRecords + 8 * static_cast<size_t>(index), 4);
  std::memcpy(&begin, output.pRecords + 8 * static_cast<size_t>(index) + 4, 4);
  int32_t end = static_cast<int32_t>(output.uDataLength);
  if (index + 1 < output.uRecordCount) {
    std::memcpy(&end, output.pRecords + 8 * (static_cast<size_t>(index) + 1) + 4, 4);
  }
  if (begin < 0 || end < begin || static_cast<uint32_t>(end) > output.uDataLength) {
    return {};
  }
  out_type = type;
  return std::span<const uint8_t>(output.pData + begin, static_cast<size_t>(end - begin));
}

const char* LogServiceCall(const char* requestText, const Comm_server_block* block, bool inBundle,
                           char* out_line, size_t out_size) {
  char user[kTraceUserNameSize] = "";
  try {
    nbos_strncpy(user, const_cast<Comm_server_block*>(block)->UserNameI18N.GetAscii(),
                 sizeof(user));
  } catch (const CNBGException&) {
    // The line shows no user name then.
  }
  std::string line = "Service call by User: ";
  line += user;
  line += inBundle ? " (Bundle=yes) Parm: " : " (Bundle=no) Parm: ";
  std::string service = "Unknown service";
  RequestPairReader reader(requestText);
  std::string_view key;
  std::string_view value;
  int rc = 0;
  while (reader.PairIndex() < kTracedPairs && (rc = reader.Next(key, value)) > 0) {
    if (reader.PairIndex() == 1) {
      service.assign(value);
    }
    const std::string number(key);
    char name[kKeywordNameSlotSize] = "";
    if (KeywordNumberTextToName(number.c_str(), name, sizeof(name)) == nullptr || name[0] == '\0') {
      CopyLine("UXRSServ received an unknown keyword id (" + number + ") in service " + service,
               out_line, out_size);
      return out_line;
    }
    line += name;
    line += '=';
    if (IsMasked(number.c_str(), name)) {
      line += '*';
    } else {
      line.append(value);
    }
    line += block->szSeparator;
  }
  if (rc < 0) {
    CopyLine("UXRSServ received an invalid service call for " + service, out_line, out_size);
    return out_line;
  }
  if (line.size() > kTraceLineLimit) {
    line.resize(kTraceLineLimit);
  }
  LogCMLTTrace("uxrsserv", __LINE__, "%s", line.c_str());
  CopyLine(line, out_line, out_size);
  return out_line;
}

void TraceServiceCall(const char* requestText, const Comm_server_block* block, bool inBundle) {
  if (GetCMLTLogger()->Takes(kCMLTMaskTrace)) {
    char trace[kServiceTraceLineSize];
    LogServiceCall(requestText, block, inBundle, trace, sizeof(trace));
  }
}

void WipeTransferFiles(const char* localPath) {
  if (localPath == nullptr) {
    return;
  }
  if (nbos_path_exists(localPath)) {
    nbos_wipe_file(localPath);
  }
  const std::string resume = std::string(localPath) + kResumeSuffix;
  if (nbos_path_exists(resume.c_str())) {
    nbos_wipe_file(resume.c_str());
  }
}

int UXRSServ(UXRSRequestContext* context, UXRSStubFunction stubFunction, const char* requestText,
             uint16_t requestFlags, UXRSServiceOutput* output, UXRSReplyCallback replyCallback,
             void* callbackData, int requestCode, NBVOutputRecordBase* targetRecord) {
  Comm_server_block* block = context->pBlock;
  if (requestCode != kRequestCodeLogon && requestCode != kRequestCodeServerCertificate &&
      (block->pSeal == nullptr ||
       (block->pParentBlock != nullptr && block->pParentBlock->pSeal == nullptr))) {
    QelFormat(block->szErrorText, kQelErrorTextSize, QelMsg::QELCM062S);
    return -1;
  }
  BUNDLEINFO* bundle = context->pOpenBundle;
  BUNDLEINFO* own_bundle = nullptr;
  if (bundle == nullptr) {
    own_bundle = CreateBundleInfo(block, kBundleModeSingle);
    if (own_bundle == nullptr) {
      return -1;
    }
    bundle = own_bundle;
  }
  const int state = bundle->iState;
  if (state != kBundleStateExecuted) {
    if (const int rc =
            AddBundleRequest(bundle, context->RequestIds, static_cast<uint32_t>(requestCode),
                             requestFlags, stubFunction, context->pStubParameters, requestText,
                             replyCallback, callbackData, context->pfnCopyParameters);
        rc != 0) {
      ReleaseBundleInfo(&own_bundle);
      return rc;
    }
  }
  if (state != kBundleStateCollecting) {
    TraceServiceCall(requestText, block, state != kBundleStateDirect);
  }
  int result = 0;
  bool busy_started = false;
  if (state == kBundleStateDirect) {
    if (UIIsBusy() == 0) {
      UIBeginBusy(context->pOwner);
      busy_started = true;
    }
    block->iClientIndex = -1;
    block->iCurrentRequestCode = requestCode;
    result = bundle->Execute(context->pOwner, targetRecord);
    if (block->szErrorText[0] != '\0') {
      LogCMLTTrace("uxrsserv", __LINE__, "Service returned error message - %s", block->szErrorText);
    }
  }
  output->pfnFree = &FreeReplyBuffer;
  if (bundle->iEntryCount > 0 && (state == kBundleStateDirect || state == kBundleStateExecuted) &&
      bundle->iCurrentIndex >= 0 && bundle->iCurrentIndex < bundle->iEntryCount) {
    BUNDLEVECENTRY& entry = bundle->pEntries[bundle->iCurrentIndex];
    if (result == 0) {
      output->pData = entry.pReplyData;
      output->pBuffer = entry.pReplyBuffer;
      output->uDataLength = entry.uReplyDataLength;
      output->uRawLength = entry.uRawOutputLength;
      output->pRecords = entry.pReplyRecords;
      output->uRecordCount = entry.uRecordCount;
      output->uRecordCount2 = entry.uRecordCount;
      entry.pReplyBuffer = nullptr;
    }
    context->uiTransactionId = entry.uiTransactionId;
  }
  if (own_bundle != nullptr) {
    // What no output took goes with the bundle.
    own_bundle->FreeEntries(true);
    ReleaseBundleInfo(&own_bundle);
  }
  if (state == kBundleStateCollecting) {
    QelFormat(block->szErrorText, kQelErrorTextSize, QelMsg::QELCM061W);
    result = -1;
  }
  if (busy_started) {
    UIEndBusy();
  }
  return result;
}
