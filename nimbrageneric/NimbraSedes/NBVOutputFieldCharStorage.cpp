#include "nimbrageneric/NimbraSedes/NBVOutputFieldCharStorage.h"

#include <cstring>

#include "nimbrageneric/NimbraSedes/NBVOutputFieldBase.h"
#include "nimbrageneric/NimbraSedes/NBVaultProtocolExceptions.h"

void NBVThrowCharFieldFailure(const NBVOutputFieldBase& field, const char* class_name, int32_t line,
                              const char* code, const char* reason) {
  if (std::strcmp(code, "GXRPT073E") == 0) {
    NBVThrow<NBVaultOutputSerializationException>(class_name, NBVOutputFieldBase::kSourceFile, line,
                                                  code, field.GetRecordName(), field.GetName(),
                                                  reason);
  }
  NBVThrow<NBVaultOutputDeserializationException>(class_name, NBVOutputFieldBase::kSourceFile, line,
                                                  code, field.GetRecordName(), field.GetName(),
                                                  reason);
}
