// Records a coded message of the tool in the thread's CNBGError (component "Nimb", source
// "Quillset", logged as an error) and yields its message number.
#ifndef QUILLSET_QUILLSETRECORD_H_
#define QUILLSET_QUILLSETRECORD_H_

#include "nimbrageneric/core/CNBGError.h"

#define QS_RECORD(code, ...) \
  NBGRecordError("Nimb", "STATIC", "Quillset", __LINE__, code __VA_OPT__(, ) __VA_ARGS__)

#endif  // QUILLSET_QUILLSETRECORD_H_
