#include "nimbrageneric/parms/CNBGParmAttribute.h"

#include "nimbrageneric/parms/CNBGParmsException.h"

CNBGParmAttribute::CNBGParmAttribute(CNBGParmKind kind, const Stringic& name, int32_t ordinal,
                                     bool mandatory)
    : m_kind(kind), m_name(name), m_ordinal(ordinal), m_mandatory(mandatory) {}

CNBGParmAttribute::~CNBGParmAttribute() = default;

int CNBGParmAttribute::GetDefaultText(MuscleString& out_text) const {
  if (!m_hasDefault) {
    NBG_PARMS_RAISE("class CNBGParmAttribute", kParmsErrNoDefault, 0);
  }
  out_text = m_defaultText;
  return 0;
}

void CNBGParmAttribute::SetDefaultText(const MuscleString& text) {
  m_defaultText = text;
  m_hasDefault = true;
}
