// CNBACException: every failure of the access-control attributes and rules.
//
// The code is the row of the error-text table below; the reason is its text formatted with the
// failure's details; the class name is the class that threw ("STATIC" in free functions). The
// table is fixed: its texts reach the error buffers of the rules parser. New codes go at the end.
#ifndef NIMBRAGENERIC_ACCESSCONTROL_CNBACEXCEPTION_H_
#define NIMBRAGENERIC_ACCESSCONTROL_CNBACEXCEPTION_H_

#include <cstdint>
#include <string>

#include "nimbrageneric/core/CNBGException.h"

enum NBACErrorCode : int32_t {
  kNBACErrTypeMismatch = 0,      // Match or Merge with another type; code ex: the other's type
  kNBACErrOperatorMismatch = 1,  // not raised
  kNBACErrRegExp = 2,            // a regular-expression match failed; code ex: its result
  kNBACErrInvalidType = 3,       // the factory has no prototype; code ex: the type code
  kNBACErrInvalidXmlData = 4,    // an operator or type not in the vocabulary
  kNBACErrInvalidElement = 5,    // an element name not in the type table
  kNBACErrMissingRule = 6,       // the rule document's root is not "RuleSpec"
};

// The reason format of |code|; the format of code 5 for a code outside 0 to 6. Static storage.
const char* NBACErrorText(int32_t code);

class CNBACException : public CNBGException {
 public:
  CNBACException(const char* class_name, std::string reason, int32_t code, int32_t code_ex,
                 const char* source_file, int32_t line);
  CNBACException(const CNBACException&) = default;
  CNBACException& operator=(const CNBACException&) = default;
  ~CNBACException() override;

  // Throws a CNBACException whose reason is NBACErrorText(code) formatted with the printf
  // arguments that follow, which must match that text's conversions.
  [[noreturn]] static void Raise(const char* class_name, int32_t code, int32_t code_ex,
                                 const char* source_file, int32_t line, ...);
};

// Raises from the calling line:  NBAC_RAISE("CNBACAttrFactory", kNBACErrInvalidType, 4, 4);
#define NBAC_RAISE(class_name, code, code_ex, ...) \
  CNBACException::Raise(class_name, code, code_ex, __FILE_NAME__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

#endif  // NIMBRAGENERIC_ACCESSCONTROL_CNBACEXCEPTION_H_
