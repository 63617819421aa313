// CNBGElaboratedComponentException: a component exception whose reason comes from the message
// catalogue. Component libraries derive their families from it (the protocol values' "NBVO",
// the Unicode strings' "I18N") and define Report, which sends the exception to their component
// logger. The thrower builds the exception, sets its message, and throws it:
//
//   NBVaultProtocolWrongUsageException e("NBVaultProtocolWrongUsageException",
//                                        "class NBVOutputRecordBase", 0, __FILE__, __LINE__);
//   e.SetMessageByCode("GXRPT001E");   // reason = catalogue text, code = its number; Report()
//   throw e;
//
// So each exception of a family is in the log once, before it leaves the thrower.
#ifndef NIMBRAGENERIC_CNBGELABORATEDCOMPONENTEXCEPTION_H_
#define NIMBRAGENERIC_CNBGELABORATEDCOMPONENTEXCEPTION_H_

#include <cstdarg>
#include <string>

#include "nimbrageneric/core/CNBGComponentException.h"

class CNBGElaboratedComponentException : public CNBGComponentException {
 public:
  // Size of the formatting buffer; reasons are cut to one less.
  static constexpr size_t kMessageBufferSize = 4096;
  static constexpr const char* kUnformatted = "UNFORMATTED EXCEPTION MESSAGE";

  // Empty reason, code 0, empty message code.
  CNBGElaboratedComponentException(std::string type_name, std::string class_name, int32_t code_ex,
                                   std::string source_file, int32_t line, std::string component,
                                   bool origin_prefix, bool component_prefix);
  CNBGElaboratedComponentException(const CNBGElaboratedComponentException& other) = default;
  CNBGElaboratedComponentException& operator=(const CNBGElaboratedComponentException& other) =
      default;
  ~CNBGElaboratedComponentException() override;

  // Message code = |code|; reason = the catalogue text of |code| formatted with the arguments;
  // code = its message number; then Report(). Never throws from formatting: an unknown prefix
  // leaves the reason "UNFORMATTED EXCEPTION MESSAGE" and the code -1.
  virtual void SetMessageByCode(const char* code, ...);
  // Message code = the first nine characters of |format|; reason = |format| formatted with the
  // arguments; code = -1; then Report().
  virtual void SetMessageText(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Sends the exception to its component's logger. Must not throw.
  virtual void Report() = 0;

  void SetMessageByCodeV(const char* code, va_list args);
  void SetMessageTextV(const char* format, va_list args);

  const std::string& GetMessageCode() const { return message_code_; }

 private:
  std::string message_code_;
};

#endif  // NIMBRAGENERIC_CNBGELABORATEDCOMPONENTEXCEPTION_H_
