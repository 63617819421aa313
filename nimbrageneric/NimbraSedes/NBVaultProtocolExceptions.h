// The exception family of the protocol value layer, beside NBVaultProtocolBaseException and
// NBVaultOutputDeserializationException (nimbrageneric/core/NBVaultProtocolBaseException.h). Each
// logs itself once when its message is set, so throw them through NBVThrow:
//
//   NBVThrow<NBVaultProtocolWrongUsageException>("class NBVOutputRecordBase",
//                                                "NBVOutputRecordBase", __LINE__, "GXRPT001E");
//   NBVThrow<NBVaultOutputDeserializationException>(kClass, kFile, __LINE__, "GXRPT075E",
//                                                   record_name, field_name, reason);
//
// Catch them as NBVaultProtocolBaseException and read GetMessageCode() / GetReason().
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVAULTPROTOCOLEXCEPTIONS_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVAULTPROTOCOLEXCEPTIONS_H_

#include <cstdint>
#include <string>
#include <utility>

#include "nimbrageneric/core/NBVaultProtocolBaseException.h"

// The members add nothing but their type name.
#define NBV_PROTOCOL_EXCEPTION_CLASS(NAME)                                               \
  class NAME : public NBVaultProtocolBaseException {                                     \
   public:                                                                               \
    NAME(std::string class_name, int32_t code_ex, std::string source_file, int32_t line) \
        : NBVaultProtocolBaseException(#NAME, std::move(class_name), code_ex,            \
                                       std::move(source_file), line) {}                  \
    NAME(const NAME& other) = default;                                                   \
    NAME& operator=(const NAME& other) = default;                                        \
    ~NAME() override = default;                                                          \
  };

NBV_PROTOCOL_EXCEPTION_CLASS(NBVaultProtocolAssertionException)
NBV_PROTOCOL_EXCEPTION_CLASS(NBVaultProtocolWrongUsageException)
NBV_PROTOCOL_EXCEPTION_CLASS(NBVaultOutputSerializationException)
NBV_PROTOCOL_EXCEPTION_CLASS(NBVaultOutputProcessException)
#undef NBV_PROTOCOL_EXCEPTION_CLASS

// Failures of the request parameter builder: reported with mask 32 (not 1), located at the
// class NBVaultInputSendException and the source file NBVInput.
class NBVaultInputSendException : public NBVaultProtocolBaseException {
 public:
  NBVaultInputSendException(std::string class_name, int32_t code_ex, std::string source_file,
                            int32_t line)
      : NBVaultProtocolBaseException("NBVaultInputSendException", std::move(class_name), code_ex,
                                     std::move(source_file), line) {}
  NBVaultInputSendException(const NBVaultInputSendException& other) = default;
  NBVaultInputSendException& operator=(const NBVaultInputSendException& other) = default;
  ~NBVaultInputSendException() override;

  void Report() override;
};

// Builds |E| (extended code 0), sets its message from the catalogue text of |code| formatted
// with |args| (which logs it once) and throws it. |args| are the plain values of the text's
// conversions (const char* for %s, int for %d).
template <typename E, typename... Args>
[[noreturn]] void NBVThrow(const char* class_name, const char* source_file, int32_t line,
                           const char* code, Args... args) {
  E exception(class_name, 0, source_file, line);
  exception.SetMessageByCode(code, args...);
  throw exception;
}

// True for the Unicode-string layer's exceptions (component "I18N"), which the record loops
// turn into this layer's "GXRPT073E", "GXRPT075E" and "GXRPT076E". The test goes by component
// so that this library need not link the Unicode layer.
bool NBVIsUnicodeLayerException(const CNBGElaboratedComponentException& exception);

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVAULTPROTOCOLEXCEPTIONS_H_
