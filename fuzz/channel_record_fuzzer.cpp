// Fuzzes the records of the session channel as they arrive from the socket: a request record at
// the server (check_request, then the reads of its parameters and output names) and the start
// of a reply at the client (decode_reply_start: the length and the header).
//
// Properties: a request that check_request accepts has every parameter name and output name
// terminated inside its array and every value inside the used text room, ending in its zero;
// a reply start that decodes, encoded again (encode_reply), decodes to the same header.
//
// Input: a byte of settings (bit 0: a reply start; bit 1, for a request: the base record is a
// statement's request instead of all bytes equal to the fill byte), a fill byte, then for a
// request patches of (16-bit offset, length byte, bytes) laid over the base record, or for a
// reply the bytes of its start (missing ones read as the fill byte).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "dorix/CommandTable.h"
#include "dorix/OutputNameList.h"
#include "dorix/ParameterBlock.h"
#include "dorix/ServerRecords.h"
#include "fuzz/FuzzInput.h"

namespace {

ServerRequest StatementRequest() {
  ParameterBlock parameters;
  (void)add_parameter(parameters, "VAULT", "Main", 4, false);
  (void)add_parameter(parameters, "USER", "joe", 3, false);
  (void)add_parameter(parameters, "PASSWORD", "a b", 3, true);
  OutputNameList outputs;
  (void)add_output_name(outputs, "SAFENAME");
  OutputFlags flags;
  flags.enclose = true;
  return make_execute_request(find_command("LOGON"), parameters, outputs, flags);
}

void CheckRequest(fuzzinput::Input& in, bool statement, uint8_t fill) {
  // On the heap with exactly its size, so that a read past the record shows.
  auto request = std::make_unique<ServerRequest>();
  auto* bytes = reinterpret_cast<uint8_t*>(request.get());
  if (statement) {
    *request = StatementRequest();
  } else {
    std::memset(bytes, fill, kServerRequestSize);
  }
  while (!in.Rest().empty()) {
    const uint32_t offset = (uint32_t{in.Byte()} | uint32_t{in.Byte()} << 8) % kServerRequestSize;
    const std::span<const uint8_t> patch = in.Take(in.Byte());
    const size_t n = std::min(patch.size(), kServerRequestSize - offset);
    std::memcpy(bytes + offset, patch.data(), n);
  }
  if (check_request(*request) != nullptr ||
      request->kind != static_cast<int32_t>(RequestKind::kExecute)) {
    return;
  }
  FUZZ_CHECK(request->command_index >= 0 && request->command_index < kCommandCount);
  const ParameterBlock& block = request->parameters;
  for (int32_t i = 0; i < block.count; ++i) {
    const StatementParameter& p = block.params[i];
    FUZZ_CHECK(std::strlen(p.name) < sizeof p.name);
    const char* text = parameter_text(block, p);
    FUZZ_CHECK(text == block.text + p.text_offset);
    FUZZ_CHECK(p.text_offset + p.text_len < block.text_used);
    FUZZ_CHECK(std::strlen(text) <= p.text_len);
    (void)find_parameter(block, p.name);
    (void)lookup_parameter(block, p.name);
  }
  for (int32_t i = 0; i < request->outputs.count; ++i) {
    FUZZ_CHECK(std::strlen(request->outputs.names[i]) < sizeof request->outputs.names[i]);
  }
  (void)kCommandTable[request->command_index].name;
}

void CheckReplyStart(fuzzinput::Input& in, uint8_t fill) {
  uint8_t head[kReplyLengthSize + kReplyHeaderSize];
  std::memset(head, fill, sizeof head);
  const std::span<const uint8_t> given = in.Take(sizeof head);
  std::memcpy(head, given.data(), given.size());
  ReplyHeader header;
  if (!decode_reply_start(head, &header)) {
    return;
  }
  FUZZ_CHECK(header.data_len <= kMaxReplyDataLength);
  FUZZ_CHECK(std::strlen(header.message) < kReplyMessageSize);
  if (header.data_len > (1u << 16)) {
    return;  // the round trip below would only allocate
  }
  ServerReply reply;
  reply.type = header.type;
  reply.code = header.code;
  reply.message = header.message;
  reply.set_text(std::string(header.data_len, 'd'));
  const std::string encoded = encode_reply(reply);
  FUZZ_CHECK(encoded.size() == kReplyLengthSize + kReplyHeaderSize + header.data_len);
  ReplyHeader again;
  FUZZ_CHECK(decode_reply_start(reinterpret_cast<const unsigned char*>(encoded.data()), &again));
  FUZZ_CHECK(again.type == header.type && again.code == header.code &&
             again.data_len == header.data_len &&
             std::strcmp(again.message, header.message) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Input in(data, size);
  const uint8_t settings = in.Byte();
  const uint8_t fill = in.Byte();
  if ((settings & 1) != 0) {
    CheckReplyStart(in, fill);
  } else {
    CheckRequest(in, (settings & 2) != 0, fill);
  }
  return 0;
}
