#include "nimbraserver/operations/CNBSTSSVC.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/agent/NBSAgentLog.h"
#include "platform/nbos_text.h"
#include "qelglbl/transport/TSSessTcputil.h"
#include "services/StubRequestText.h"

namespace {

constexpr const char* kClassName = "class CNBSTSSVC";

// The thread's current operation: set around a request only.
thread_local CNBSTSSVC* t_currentOperation = nullptr;

}  // namespace

CNBSTSSVC::CNBSTSSVC(INBSOperationHost& host, const Stringic& safe_name, Comm_server_block* block)
    : m_host(host), m_safeName(safe_name), m_block(block) {
  m_context.pBlock = block;
  m_context.pOwner = m_uiOwner.data();
  m_context.pClientVersion = GetClientVersion();
  if (!m_host.IsBundleOpen()) {
    m_host.CountLiveOperation(1);
    m_counted = true;
  }
}

void CNBSTSSVC::SetOwnerWaitSeconds(int32_t seconds) {
  static_assert(offsetof(UXRSOwnerRecord, iWaitSeconds) + sizeof(int32_t) <= sizeof(m_uiOwner),
                "the owner field must hold the protocol client's owner record");
  std::memcpy(m_uiOwner.data() + offsetof(UXRSOwnerRecord, iWaitSeconds), &seconds,
              sizeof seconds);
}

CNBSTSSVC::~CNBSTSSVC() {
  if (t_currentOperation == this) {
    t_currentOperation = nullptr;
  }
  if (m_counted) {
    m_host.CountLiveOperation(-1);
  }
}

int CNBSTSSVC::ProcessReplyRecord(uint32_t, uint32_t, const void*, uint32_t) { return 1; }

void CNBSTSSVC::SetRequest(const char* operation_name, NBSRequestStub stub, void* args) {
  m_operationName = MuscleString(operation_name);
  m_stub = stub;
  m_args = args;
  m_context.pStubParameters = args;
}

void CNBSTSSVC::SetBundleHeader(int32_t type, int16_t number, const char* name) {
  const auto type16 = static_cast<int16_t>(type & 0xFFFF);
  std::memcpy(m_context.RequestIds, &type16, 2);
  std::memcpy(m_context.RequestIds + 2, &number, 2);
  char* field = reinterpret_cast<char*>(m_context.RequestIds + 4);
  std::memset(field, 0, 10);
  if (name != nullptr) {
    std::strncpy(field, name, 9);
  }
}

int CNBSTSSVC::Execute() {
  if (m_resultCode != 0) {
    NBS_LOG(kClassName, 4,
            "Exit TSSVC before executing due to previous error in a CodeSmith CallBack.");
    return m_resultCode;
  }
  m_resultCode = m_host.RunExecuter(*this);
  return m_resultCode;
}

int CNBSTSSVC::ExecuteDirect() {
  m_resultCode = m_host.RunDirect(*this);
  return m_resultCode;
}

int CNBSTSSVC::RunProcessOutput() {
  int rc = 0;
  try {
    rc = ProcessOutput();
  } catch (...) {
    rc = NBGCatchToStatus();
    if (rc >= 0) {
      rc = -1;
    }
  }
  m_resultCode = rc;
  return rc;
}

void CNBSTSSVC::SetCurrentOperation(CNBSTSSVC* operation) { t_currentOperation = operation; }

CNBSTSSVC* CNBSTSSVC::GetCurrentOperation() { return t_currentOperation; }

CNBSTSSVCwithServerReply::CNBSTSSVCwithServerReply(INBSOperationHost& host,
                                                   const Stringic& safe_name,
                                                   Comm_server_block* block)
    : CNBSTSSVC(host, safe_name, block) {
  InitServiceOutput(&m_output);
}

CNBSTSSVCwithServerReply::~CNBSTSSVCwithServerReply() { FreeServiceOutput(&m_output); }

int CNBSTSSVCwithServerReply::RunOwnRequest() {
  FreeServiceOutput(&m_output);
  InitServiceOutput(&m_output);
  Comm_server_block* block = m_context.pBlock;
  if (m_preparedText == nullptr) {
    if (block != nullptr) {
      nbos_strncpy(block->szErrorText, "Internal Error (3604)", sizeof block->szErrorText);
    }
    return -1;
  }
  if (block == nullptr ||
      CheckRequestSeparators(m_preparedText, *block, static_cast<uint32_t>(m_preparedParms)) !=
          0) {
    return -1;
  }
  return SendRequest() == 0 ? 0 : -1;
}

int CNBSTSSVCwithServerReply::RunServerReplyCallback() {
  const NBSServerReplyCallback callback = m_host.TakeServerReplyCallback();
  return callback != nullptr ? callback(&m_output) : 0;
}

void CNBSTSSVCwithFilesListOutput::SetVaultPath(const char* folder, const char* name) {
  const std::string path = std::string(folder != nullptr ? folder : "") + "\\" +
                           (name != nullptr ? name : "");
  m_vaultPath = CNBGVaultFileName(path.c_str());
}

int ConvertClientMessageCode(const char* code, char* out) {
  if (out != nullptr) {
    out[0] = '\0';
  }
  if (code == nullptr || code[0] == '\0') {
    return 0;
  }
  char kept[10] = {};
  if (std::strncmp(code, "QEL", 3) != 0 && std::strncmp(code, "GXRPT", 5) != 0) {
    std::strcpy(kept, "NBSTM000S");
  } else {
    std::strncpy(kept, code, 9);
  }
  if (out != nullptr) {
    std::memcpy(out, kept, sizeof(kept));
  }
  return CNBGMessages::CodeToNumber(kept);
}

int NBSSetErrorFromReply(Comm_server_block* block, bool no_log) {
  if (block == nullptr) {
    return -1;
  }
  CNBGError& error = CNBGError::Current();
  const char* text = block->szErrorText;
  if (text[0] == '\0') {
    return no_log ? error.SetErrorNoLog("NBSTM003E", "") : error.SetError("NBSTM003E", "");
  }
  if (std::strncmp(text, "QEL", 3) != 0 && std::strncmp(text, "GXRPT", 5) != 0) {
    return no_log ? error.SetErrorNoLog("NBSTM000S", text) : error.SetError("NBSTM000S", text);
  }
  char code[10] = {};
  const int32_t number = ConvertClientMessageCode(text, code);
  return error.AddError(code, number, MuscleString(text), "QEL", no_log);
}

int16_t MapBundleType(int32_t type) {
  return (type == 1 || type == 3 || type == 4) ? static_cast<int16_t>(type) : 0;
}
