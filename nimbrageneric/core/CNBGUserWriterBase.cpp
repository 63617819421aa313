#include "nimbrageneric/core/CNBGUserWriterBase.h"

void CNBGUserWriterBase::AddLineText(uint32_t /*formatFlags*/, MuscleString& outText) {
  outText.AssignChars("");
}
