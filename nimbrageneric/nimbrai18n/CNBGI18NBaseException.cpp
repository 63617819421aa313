#include "nimbrageneric/nimbrai18n/CNBGI18NBaseException.h"

#include "nimbrageneric/core/CNBGLogMessageInfo.h"
#include "nimbrageneric/core/CNBGenGplLogger.h"

CNBGI18NBaseException::CNBGI18NBaseException(std::string type_name, std::string class_name,
                                             int32_t code_ex, std::string source_file, int32_t line,
                                             int32_t /*unused1*/, int32_t /*unused2*/)
    : CNBGElaboratedComponentException(std::move(type_name), std::move(class_name), code_ex,
                                       std::move(source_file), line, kComponent,
                                       /*origin_prefix=*/false, /*component_prefix=*/false) {}

CNBGI18NBaseException::~CNBGI18NBaseException() = default;

void CNBGI18NBaseException::Report() {
  try {
    CNBGLogMessageInfo message(0, 16);
    message.SetRawText(Reason());
    message.SetUseFirstPrefix(false);
    message.SetUseSecondPrefix(false);
    // One fixed location for the whole family: the thrower is in the reason's code.
    message.SetLocation("class CNBGI18NBaseException", "CNBGI18NStringException", 34);
    CNBGenGplLogger::GetInstance()->Log(message);
  } catch (...) {
    // The exception goes out whether or not its report was written.
  }
}
