// FileBlockWriteService: the block writes of an open file
// (emulator/services/FileBlockWriteService.cpp answers "SeekWriteFileBlockServ" and
// "WriteFileBlockServ").
#ifndef EMULATOR_FILEBLOCKWRITESERVICE_H_
#define EMULATOR_FILEBLOCKWRITESERVICE_H_

#include <string>

#include "emulator/services/ServiceRegistry.h"

// The close of |token|: the write under it, if any, becomes the file's next version when the
// request's Size is the bytes written. True when there was none or it was kept; false with the
// entry failed (the file stays open and the write with it).
bool FinishBlockWrite(const ServiceCall& call, const std::string& token, EntryReply* reply);

#endif  // EMULATOR_FILEBLOCKWRITESERVICE_H_
