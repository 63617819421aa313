// NBVaultProtocolBaseException: base of the protocol value layer's exceptions (component
// "NBVO"). It lives in the framework so that the Unicode-string layer and the reply records,
// which sit below the protocol layer, can throw and catch it without a cycle.
//
//   NBVaultProtocolBaseException e("NBVaultProtocolWrongUsageException",
//                                  "class NBVOutputRecordBase", 0, __FILE__, __LINE__);
//   e.SetMessageByCode("GXRPT001E");   // formats, then Report() logs it once
//   throw e;
//
// Report sends the reason unchanged (no prefixes) with message mask 1 through
// NBVaultProtocolLogger, located at the class NBVaultProtocolBaseException and the source file
// NBVaultProtocolException. Derived classes add nothing but their type name.
#ifndef NIMBRAGENERIC_NBVAULTPROTOCOLBASEEXCEPTION_H_
#define NIMBRAGENERIC_NBVAULTPROTOCOLBASEEXCEPTION_H_

#include <string>

#include "nimbrageneric/core/CNBGElaboratedComponentException.h"

class NBVaultProtocolBaseException : public CNBGElaboratedComponentException {
 public:
  static constexpr const char* kComponent = "NBVO";

  NBVaultProtocolBaseException(std::string type_name, std::string class_name, int32_t code_ex,
                               std::string source_file, int32_t line);
  NBVaultProtocolBaseException(const NBVaultProtocolBaseException& other) = default;
  NBVaultProtocolBaseException& operator=(const NBVaultProtocolBaseException& other) = default;
  ~NBVaultProtocolBaseException() override;

  void Report() override;
};

// Thrown by the reply records when received bytes cannot be read.
class NBVaultOutputDeserializationException : public NBVaultProtocolBaseException {
 public:
  NBVaultOutputDeserializationException(std::string class_name, int32_t code_ex,
                                        std::string source_file, int32_t line)
      : NBVaultProtocolBaseException("NBVaultOutputDeserializationException", std::move(class_name),
                                     code_ex, std::move(source_file), line) {}
};

#endif  // NIMBRAGENERIC_NBVAULTPROTOCOLBASEEXCEPTION_H_
