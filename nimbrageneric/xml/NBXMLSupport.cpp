#include "nimbrageneric/xml/NBXMLSupport.h"

namespace nbxml {

MuscleString ToLocal(const XMLCh* text) {
  if (text == nullptr || text[0] == 0) {
    return MuscleString();
  }
  xercesc::TranscodeToStr local(text, kLocalEncoding);
  return MuscleString(reinterpret_cast<const char*>(local.str()),
                      static_cast<uint32_t>(local.length()));
}

std::string MessageText(const XMLCh* text) noexcept {
  try {
    return ToLocal(text).Cstr();
  } catch (...) {
    return "?";
  }
}

}  // namespace nbxml
