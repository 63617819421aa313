#include "nimbrageneric/core/NBVaultProtocolBaseException.h"

#include "nimbrageneric/core/CNBGLogMessageInfo.h"
#include "nimbrageneric/core/NBVaultProtocolLogger.h"

NBVaultProtocolBaseException::NBVaultProtocolBaseException(std::string type_name,
                                                           std::string class_name, int32_t code_ex,
                                                           std::string source_file, int32_t line)
    : CNBGElaboratedComponentException(std::move(type_name), std::move(class_name), code_ex,
                                       std::move(source_file), line, kComponent,
                                       /*origin_prefix=*/false, /*component_prefix=*/false) {}

NBVaultProtocolBaseException::~NBVaultProtocolBaseException() = default;

void NBVaultProtocolBaseException::Report() {
  try {
    CNBGLogMessageInfo message(0, 1);
    message.SetRawText(Reason());
    message.SetUseFirstPrefix(false);
    message.SetUseSecondPrefix(false);
    message.SetLocation("NBVaultProtocolBaseException", "NBVaultProtocolException", GetLine());
    NBVaultProtocolLogger::GetInstance()->Log(message);
  } catch (...) {
    // The exception goes out whether or not its report was written.
  }
}
