#include "nimbrageneric/nimbrai18n/I18NSerializedStringBufferHeaderNG.h"

I18NSerializedStringBufferHeaderNG::I18NSerializedStringBufferHeaderNG() {
  // The wire order is the registration order.
  AddField(ucNotNullBytePrefix, "ucNotNullBytePrefix");
  AddField(OverallBufferLength, "OverallBufferLength");
  AddField(usBufferHeaderLength, "usBufferHeaderLength");
  AddField(usSerializationMethod, "usSerializationMethod");
  AddField(usSerializationEncoding, "usSerializationEncoding");
  AddField(uiOptions, "uiOptions");
  AddField(uiCodepageId, "uiCodepageId");
  AddField(StringLength, "StringLength");
  AddField(SerializedStringBufferLength, "SerializedStringBufferLength");
}

uint64_t I18NSerializedStringBufferHeaderNG::WireLength(const BINVERSIONINFO* peer) const {
  uint64_t length = 0;
  for (const NBVOutputFieldBase* field : GetFields()) {
    if (field->IsSupported(peer)) {
      length += field->GetWireSize();
    }
  }
  return length;
}
