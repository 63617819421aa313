// SequenceNumberHandlerPermissive: numbers outgoing messages like SequenceNumberHandler but
// accepts every incoming number. The encrypt-then-MAC seal of this system's side of a session
// uses it for what the vault sends.
#ifndef NIMBRAGENERIC_SEQUENCENUMBERHANDLERPERMISSIVE_H_
#define NIMBRAGENERIC_SEQUENCENUMBERHANDLERPERMISSIVE_H_

#include "nimbrageneric/crypto/SequenceNumberHandler.h"

class SequenceNumberHandlerPermissive : public SequenceNumberHandler {
 public:
  int AcceptSequenceNumber(int64_t /*number*/, int64_t /*previous*/) override { return 0; }
};

#endif  // NIMBRAGENERIC_SEQUENCENUMBERHANDLERPERMISSIVE_H_
