// CNBGI18NBaseException: the exception family of the Unicode-string layer (component "I18N",
// codes "NBS8N..."). Every member reports itself to the generic library's component logger
// (mask 16) when its message is set, so each failure is in the log once, caught or not.
//
//   NBG_I18N_THROW(CNBGI18NWrongUsageException, "NBS8N001E");
//   NBG_I18N_THROW(CNBGI18NWrongUsageException, "NBS8N027E", locale_id);
//
// The macro needs a `kI18NThrower` name in scope ("class CNBGI18NString", ...). Catch by
// reference to CNBGI18NBaseException (or CNBGElaboratedComponentException) and read
// GetMessageCode() / GetReason().
#ifndef NIMBRAGENERIC_NIMBRAI18N_CNBGI18NBASEEXCEPTION_H_
#define NIMBRAGENERIC_NIMBRAI18N_CNBGI18NBASEEXCEPTION_H_

#include <cstdarg>
#include <cstdint>
#include <string>
#include <utility>

#include "nimbrageneric/core/CNBGElaboratedComponentException.h"

class CNBGI18NBaseException : public CNBGElaboratedComponentException {
 public:
  static constexpr const char* kComponent = "I18N";

  // |unused1| and |unused2| are kept for the callers' argument lists; they are always 0.
  CNBGI18NBaseException(std::string type_name, std::string class_name, int32_t code_ex,
                        std::string source_file, int32_t line, int32_t unused1 = 0,
                        int32_t unused2 = 0);
  CNBGI18NBaseException(const CNBGI18NBaseException& other) = default;
  CNBGI18NBaseException& operator=(const CNBGI18NBaseException& other) = default;
  ~CNBGI18NBaseException() override;

  // Sends the reason (no prefixes) with mask 16 through CNBGenGplLogger. Never throws.
  void Report() override;
};

// The members of the family add nothing but their type name.
#define NBG_I18N_EXCEPTION_CLASS(NAME)                                                         \
  class NAME : public CNBGI18NBaseException {                                                  \
   public:                                                                                     \
    NAME(std::string class_name, int32_t code_ex, std::string source_file, int32_t line)       \
        : CNBGI18NBaseException(#NAME, std::move(class_name), code_ex, std::move(source_file), \
                                line) {}                                                       \
    NAME(const NAME& other) = default;                                                         \
    NAME& operator=(const NAME& other) = default;                                              \
    ~NAME() override = default;                                                                \
  };

NBG_I18N_EXCEPTION_CLASS(CNBGI18NAssertionException)
NBG_I18N_EXCEPTION_CLASS(CNBGI18NWrongUsageException)
NBG_I18N_EXCEPTION_CLASS(CNBGI18NIcuException)
NBG_I18N_EXCEPTION_CLASS(CNBGI18NSerializationException)
NBG_I18N_EXCEPTION_CLASS(CNBGI18NDeserializationException)
NBG_I18N_EXCEPTION_CLASS(CNBGI18NAssistBufferAssertionException)
NBG_I18N_EXCEPTION_CLASS(CNBGI18NAssistBufferWrongUsageException)
NBG_I18N_EXCEPTION_CLASS(CNBGI18NAssistBufferOverflowException)
#undef NBG_I18N_EXCEPTION_CLASS

// Builds |E| for |thrower| at |file|:|line|, sets its message from the catalogue (which
// reports it) and throws it.
template <class E>
[[noreturn]] void NBGI18NRaise(const char* thrower, const char* file, int32_t line,
                               const char* code, ...) {
  E exception(thrower, 0, file, line);
  va_list args;
  va_start(args, code);
  exception.SetMessageByCodeV(code, args);
  va_end(args);
  throw exception;
}

#define NBG_I18N_THROW(TYPE, ...) NBGI18NRaise<TYPE>(kI18NThrower, __FILE__, __LINE__, __VA_ARGS__)

#endif  // NIMBRAGENERIC_NIMBRAI18N_CNBGI18NBASEEXCEPTION_H_
