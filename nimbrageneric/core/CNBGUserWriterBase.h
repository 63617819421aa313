// CNBGUserWriterBase: a hook of CNBGLogger that may add text to each line's head. The base
// adds nothing; a host may derive its own and hand it to CNBGLogger::SetUserWriter.
#ifndef NIMBRAGENERIC_CNBGUSERWRITERBASE_H
#define NIMBRAGENERIC_CNBGUSERWRITERBASE_H

#include <cstdint>

#include "nimbrageneric/strings/MuscleString.h"

class CNBGLogger;

class CNBGUserWriterBase {
 public:
  explicit CNBGUserWriterBase(CNBGLogger* logger) : m_logger(logger) {}
  virtual ~CNBGUserWriterBase() = default;
  // Sets `outText` to the text to add to the head (empty: nothing).
  virtual void AddLineText(uint32_t formatFlags, MuscleString& outText);

 protected:
  CNBGLogger* m_logger;
};

#endif  // NIMBRAGENERIC_CNBGUSERWRITERBASE_H
