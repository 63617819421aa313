#include "nimbrageneric/xml/NBXMLSupport.h"

namespace nbxml {

void RaiseFailure(const char* class_name, const NBXMLFailure& failure) {
  switch (failure.code) {
    case kNBXMLErrSaxParse:
      NBXML_RAISE(class_name, kNBXMLErrSaxParse, failure.code_ex, failure.message,
                  failure.code_ex, failure.column);
    case kNBXMLErrDom:
      NBXML_RAISE(class_name, kNBXMLErrDom, failure.code_ex, failure.message, failure.code_ex);
    default:
      NBXML_RAISE(class_name, kNBXMLErrXerces, failure.code_ex, failure.message,
                  failure.code_ex);
  }
}

void SinkToMuscleString(void* context, const char* text, size_t text_len) {
  *static_cast<MuscleString*>(context) = MuscleString(text, static_cast<uint32_t>(text_len));
}

}  // namespace nbxml
