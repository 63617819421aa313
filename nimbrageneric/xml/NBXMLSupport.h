// What the XML wrappers share, inside the XML layer only: texts across the library boundary and
// the mapping of the library's exceptions to CNBXMLException.
//
// The local code page is UTF-8, so names and values go to the library's UTF-16 and back through
// its UTF-8 transcoder; the library's buffers are released by their holders on every path.
#ifndef NIMBRAGENERIC_XML_NBXMLSUPPORT_H_
#define NIMBRAGENERIC_XML_NBXMLSUPPORT_H_

#include <xercesc/dom/DOMException.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLException.hpp>

#include <string>

#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/xml/CNBXMLException.h"

namespace nbxml {

// The encoding of the local code page.
inline constexpr char kLocalEncoding[] = "UTF-8";

// A UTF-16 copy of a local-code-page text for one call into the library. Throws the library's
// XMLException when the text is not valid in the local code page.
class Utf16 {
 public:
  explicit Utf16(const MuscleString& text)
      : utf16_(reinterpret_cast<const XMLByte*>(text.Cstr()), text.Length(), kLocalEncoding) {}
  Utf16(const Utf16&) = delete;
  Utf16& operator=(const Utf16&) = delete;
  const XMLCh* get() const { return utf16_.str(); }

 private:
  xercesc::TranscodeFromStr utf16_;
};

// |text| (null: empty) in the local code page. Throws the library's XMLException.
MuscleString ToLocal(const XMLCh* text);

// |text| in the local code page for a reason; never throws (an untranslatable text gives "?").
std::string MessageText(const XMLCh* text) noexcept;

// Runs |body| and turns the library's exceptions into CNBXMLException raised as |class_name|:
// XMLException code 0, SAXParseException code 2, DOMException code 4. Other exceptions pass.
template <typename Body>
decltype(auto) Guard(const char* class_name, Body&& body) {
  try {
    return body();
  } catch (const xercesc::SAXParseException& e) {
    const int line = static_cast<int>(e.getLineNumber());
    NBXML_RAISE(class_name, kNBXMLErrSaxParse, line, MessageText(e.getMessage()).c_str(), line,
                static_cast<int>(e.getColumnNumber()));
  } catch (const xercesc::XMLException& e) {
    const int code = static_cast<int>(e.getCode());
    NBXML_RAISE(class_name, kNBXMLErrXerces, code, MessageText(e.getMessage()).c_str(), code);
  } catch (const xercesc::DOMException& e) {
    const int code = static_cast<int>(e.code);
    NBXML_RAISE(class_name, kNBXMLErrDom, code, MessageText(e.getMessage()).c_str(), code);
  }
}

}  // namespace nbxml

#endif  // NIMBRAGENERIC_XML_NBXMLSUPPORT_H_
