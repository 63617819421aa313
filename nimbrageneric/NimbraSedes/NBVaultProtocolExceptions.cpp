#include "nimbrageneric/NimbraSedes/NBVaultProtocolExceptions.h"

#include "nimbrageneric/core/CNBGLogMessageInfo.h"
#include "nimbrageneric/core/NBVaultProtocolLogger.h"

namespace {
constexpr unsigned kInputSendMask = 32;
}  // namespace

NBVaultInputSendException::~NBVaultInputSendException() = default;

void NBVaultInputSendException::Report() {
  try {
    CNBGLogMessageInfo message(0, kInputSendMask);
    message.SetRawText(Reason());
    message.SetUseFirstPrefix(false);
    message.SetUseSecondPrefix(false);
    message.SetLocation("NBVaultInputSendException", "NBVInput", GetLine());
    NBVaultProtocolLogger::GetInstance()->Log(message);
  } catch (...) {
    // The exception goes out whether or not its report was written.
  }
}

bool NBVIsUnicodeLayerException(const CNBGElaboratedComponentException& exception) {
  return exception.GetComponent() == "I18N";
}
