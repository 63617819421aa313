// ExecutionContext: the context of the statement being executed, handed to every executor and
// every printer for the whole execution of one statement.
//
//   const CommandTableEntry& entry = kCommandTable[context.command_index];
//   const char* safe = static_cast<const char*>(lookup_parameter(*context.parameters, "SAFE"));
//   if (context.enclose) { ... }
//
// The session server fills it from the request: the block and the list point into the request
// record, which outlives the execution; a flag is 1 when the request's flag is not 0.
#ifndef DORIX_EXECUTIONCONTEXT_H_
#define DORIX_EXECUTIONCONTEXT_H_

#include <cstdint>
#include <memory>

#include "dorix/OutputNameList.h"
#include "dorix/ParameterBlock.h"

struct ServerReply;  // dorix/ServerRecords.h

struct ExecutionContext {
  int32_t command_index = -1;  // into kCommandTable
  const ParameterBlock* parameters = nullptr;
  const OutputNameList* outputs = nullptr;
  // The output flags, each 0 or 1, in this order right behind the list pointer.
  uint8_t enclose = 0;
  uint8_t oem = 0;
  uint8_t raw = 0;
  // The reply that put_output_text attached; when set the session server sends it unchanged
  // after filling in its code and message. Made (with its deleter) by the channel's code.
  std::shared_ptr<ServerReply> reply;
};

#endif  // DORIX_EXECUTIONCONTEXT_H_
