// What the XML wrappers share, inside the XML layer only: the XML module's entry points, texts
// across the module boundary and the raising of its failures as CNBXMLException.
//
// The local code page is UTF-8, which is what the module takes and gives back.
#ifndef NIMBRAGENERIC_XML_NBXMLSUPPORT_H_
#define NIMBRAGENERIC_XML_NBXMLSUPPORT_H_

#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/xml/CNBXMLException.h"
#include "nimbrageneric/xml/NBXMLEntryPoints.h"

namespace nbxml {

// The entry points of the XML module, which the first call loads (see NBXMLLib.h for where it
// is looked for). Throws CNBXMLException code kNBXMLErrNoModule, raised as |class_name|, when
// the module cannot be loaded or is not of this build; the next call tries again.
const NBXMLEntryPoints& Api(const char* class_name);

// Throws |failure| as a CNBXMLException raised as |class_name|, its reason the text of its code
// formatted as CNBXMLException::Raise does.
[[noreturn]] void RaiseFailure(const char* class_name, const NBXMLFailure& failure);

// A sink (NBXMLTextSink) that assigns the text to the MuscleString at |context|.
void SinkToMuscleString(void* context, const char* text, size_t text_len);

// Runs |call|, an entry point's call taking the NBXMLFailure* it fills, and raises its failure.
template <typename Call>
void Check(const char* class_name, Call&& call) {
  NBXMLFailure failure;
  if (call(&failure) != 1) {
    RaiseFailure(class_name, failure);
  }
}

}  // namespace nbxml

#endif  // NIMBRAGENERIC_XML_NBXMLSUPPORT_H_
