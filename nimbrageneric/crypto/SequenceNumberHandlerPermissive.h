// SequenceNumberHandlerPermissive: numbers outgoing messages like SequenceNumberHandler but
// accepts every incoming number. Kept for callers that must talk to peers whose numbering
// cannot be trusted; the seals of this system's sessions use the strict handler.
#ifndef NIMBRAGENERIC_SEQUENCENUMBERHANDLERPERMISSIVE_H_
#define NIMBRAGENERIC_SEQUENCENUMBERHANDLERPERMISSIVE_H_

#include "nimbrageneric/crypto/SequenceNumberHandler.h"

class SequenceNumberHandlerPermissive : public SequenceNumberHandler {
 public:
  int AcceptSequenceNumber(int64_t /*number*/, int64_t /*previous*/) override { return 0; }
};

#endif  // NIMBRAGENERIC_SEQUENCENUMBERHANDLERPERMISSIVE_H_
