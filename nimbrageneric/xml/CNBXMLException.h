// CNBXMLException: every failure of the XML layer.
//
//   try {
//     parser.ParseMemory("NBVOLACRule", text, /*strip_bom=*/false);
//   } catch (const CNBXMLException& e) {
//     // e.GetCode(): kNBXMLErrSaxParse; e.GetCodeEx(): the line; e.GetReason():
//     // "SAX parse error (Reason: ..., Code:3, 7)"
//   }
//
// The code is the row of the error-text table below; the reason is its text formatted with the
// failure's details. The class name is the wrapper that threw ("STATIC" for the library's start
// and stop). The table is fixed: its texts reach logs and error buffers. New codes go at the end.
#ifndef NIMBRAGENERIC_XML_CNBXMLEXCEPTION_H_
#define NIMBRAGENERIC_XML_CNBXMLEXCEPTION_H_

#include <cstdint>
#include <string>

#include "nimbrageneric/core/CNBGException.h"

enum NBXMLErrorCode : int32_t {
  kNBXMLErrXerces = 0,        // the library threw an XMLException; code ex: its error code
  kNBXMLErrOutOfMemory = 1,   // not raised
  kNBXMLErrSaxParse = 2,      // the parse reported a problem; code ex: its line
  kNBXMLErrInvalidNode = 3,   // an element operation on a node that is not one; code ex: 0
  kNBXMLErrDom = 4,           // the library threw a DOMException; code ex: its code
  kNBXMLErrFileHandling = 5,  // not raised
  kNBXMLErrNoModule = 6,      // the XML module cannot be loaded (NBXMLLib.h); code ex: 0
};

// The reason format of |code|; the format of code 5 for a code outside 0 to 6. Static storage.
const char* NBXMLErrorText(int32_t code);

class CNBXMLException : public CNBGException {
 public:
  // |reason| is the finished text (see Raise for the formatted form).
  CNBXMLException(const char* class_name, std::string reason, int32_t code, int32_t code_ex,
                  const char* source_file, int32_t line);
  CNBXMLException(const CNBXMLException& other) = default;
  CNBXMLException& operator=(const CNBXMLException& other) = default;
  ~CNBXMLException() override;

  // Throws a CNBXMLException whose reason is NBXMLErrorText(code) formatted with the printf
  // arguments that follow, which must match that text's conversions.
  [[noreturn]] static void Raise(const char* class_name, int32_t code, int32_t code_ex,
                                 const char* source_file, int32_t line, ...);
};

// Raises from the calling line:  NBXML_RAISE("CNBXMLDomNode", kNBXMLErrInvalidNode, 0);
#define NBXML_RAISE(class_name, code, code_ex, ...) \
  CNBXMLException::Raise(class_name, code, code_ex, __FILE_NAME__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

#endif  // NIMBRAGENERIC_XML_CNBXMLEXCEPTION_H_
