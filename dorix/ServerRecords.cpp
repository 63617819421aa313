#include "dorix/ServerRecords.h"

#include <cstring>
#include <stdexcept>

#include "dorix/CommandTable.h"

namespace {

void PutLe32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<unsigned char>(v >> (8 * i));
  }
}

void PutLe64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) {
    p[i] = static_cast<unsigned char>(v >> (8 * i));
  }
}

uint32_t GetLe32(const unsigned char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) {
    v = (v << 8) | p[i];
  }
  return v;
}

bool Terminated(const char* text, size_t size) { return memchr(text, '\0', size) != nullptr; }

// Offsets inside the 280-byte header.
constexpr size_t kTypeOffset = 0;
constexpr size_t kCodeOffset = 4;
constexpr size_t kMessageOffset = 8;
constexpr size_t kDataLenOffset = kMessageOffset + kReplyMessageSize;
static_assert(kDataLenOffset + 8 == kReplyHeaderSize, "data length ends the header");

// The longest prefix of |text| of at most |max| bytes that does not split a UTF-8 character.
size_t CutAtCharacter(const std::string& text, size_t max) {
  if (text.size() <= max) {
    return text.size();
  }
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
    --n;
  }
  return n;
}

}  // namespace

ServerRequest make_execute_request(int32_t command_index, const ParameterBlock& parameters,
                                   const OutputNameList& outputs, const OutputFlags& flags) {
  ServerRequest request;
  request.kind = static_cast<int32_t>(RequestKind::kExecute);
  request.command_index = command_index;
  copy_parameter_block(parameters, request.parameters);
  request.outputs = outputs;
  request.enclose = flags.enclose ? 1 : 0;
  request.oem = flags.oem ? 1 : 0;
  request.raw = flags.raw ? 1 : 0;
  return request;
}

ServerRequest make_control_request(RequestKind kind) {
  ServerRequest request;
  request.kind = static_cast<int32_t>(kind);
  return request;
}

const char* check_request(const ServerRequest& request) {
  switch (static_cast<RequestKind>(request.kind)) {
    case RequestKind::kTerminate:
    case RequestKind::kDefaults:
      return nullptr;
    case RequestKind::kExecute:
      break;
    default:
      return "unknown request kind";
  }
  if (request.command_index < 0 || request.command_index >= kCommandCount) {
    return "command index outside the command table";
  }
  const ParameterBlock& block = request.parameters;
  if (block.count < 0 || block.count > kMaxStatementParameters) {
    return "parameter count out of range";
  }
  if (block.text_used > kParameterTextSize) {
    return "parameter text size out of range";
  }
  for (int32_t i = 0; i < block.count; ++i) {
    const StatementParameter& p = block.params[i];
    if (!Terminated(p.name, sizeof p.name)) {
      return "parameter name without its terminator";
    }
    const auto type = static_cast<int32_t>(p.type);
    if (type < static_cast<int32_t>(ParameterType::kString) ||
        type > static_cast<int32_t>(ParameterType::kEnum)) {
      return "unknown parameter type";
    }
    // The value and its zero must lie inside the used text room.
    if (p.text_offset > block.text_used || p.text_len >= block.text_used - p.text_offset ||
        block.text[p.text_offset + p.text_len] != '\0') {
      return "parameter value outside the text room";
    }
  }
  const OutputNameList& outputs = request.outputs;
  if (outputs.count < 0 || outputs.count > kMaxOutputNames) {
    return "output name count out of range";
  }
  for (int32_t i = 0; i < outputs.count; ++i) {
    if (!Terminated(outputs.names[i], sizeof outputs.names[i])) {
      return "output name without its terminator";
    }
  }
  return nullptr;
}

void ServerReply::set_text(std::string_view text) {
  if (text.size() > kMaxReplyDataLength) {
    throw std::length_error("reply text too long");
  }
  data.Assign(text.data(), static_cast<uint32_t>(text.size()));
}

ServerReply make_failure_reply(std::string text) {
  ServerReply reply;
  reply.code = -1;
  if (text.size() > kReplyMessageSize - 1 && text.size() <= kMaxReplyDataLength) {
    reply.set_text(text);
  }
  reply.message = std::move(text);
  return reply;
}

std::string whole_message(const ReplyHeader& header, const ServerReply& reply) {
  const bool carried = header.type == static_cast<int32_t>(ReplyType::kStatus) && header.code < 0 &&
                       reply.data.GetSize() > 0;
  return carried ? std::string(reply.text()) : std::string(header.message);
}

void encode_reply_start(const ServerReply& reply, unsigned char (&out)[kReplyStartSize]) {
  memset(out, 0, sizeof out);
  const uint64_t data_len = reply.data.GetSize();
  PutLe64(out, kReplyHeaderSize + data_len);
  unsigned char* header = out + kReplyLengthSize;
  PutLe32(header + kTypeOffset, static_cast<uint32_t>(reply.type));
  PutLe32(header + kCodeOffset, static_cast<uint32_t>(reply.code));
  const size_t message_len = CutAtCharacter(reply.message, kReplyMessageSize - 1);
  memcpy(header + kMessageOffset, reply.message.data(), message_len);
  PutLe64(header + kDataLenOffset, data_len);
}

std::string encode_reply(const ServerReply& reply) {
  unsigned char start[kReplyStartSize];
  encode_reply_start(reply, start);
  std::string bytes(reinterpret_cast<const char*>(start), sizeof start);
  bytes.append(reply.text());
  return bytes;
}

bool decode_reply_header(const unsigned char* p, ReplyHeader* out_header) {
  ReplyHeader header;
  header.type = static_cast<int32_t>(GetLe32(p + kTypeOffset));
  header.code = static_cast<int32_t>(GetLe32(p + kCodeOffset));
  memcpy(header.message, p + kMessageOffset, kReplyMessageSize);
  if (!Terminated(header.message, kReplyMessageSize)) {
    return false;
  }
  header.data_len = static_cast<uint64_t>(GetLe32(p + kDataLenOffset)) |
                    static_cast<uint64_t>(GetLe32(p + kDataLenOffset + 4)) << 32;
  *out_header = header;
  return true;
}

bool decode_reply_start(const unsigned char* p, ReplyHeader* out_header) {
  uint64_t length = 0;
  for (int i = static_cast<int>(kReplyLengthSize) - 1; i >= 0; --i) {
    length = (length << 8) | p[i];
  }
  ReplyHeader header;
  if (length < kReplyHeaderSize || length - kReplyHeaderSize > kMaxReplyDataLength ||
      !decode_reply_header(p + kReplyLengthSize, &header) ||
      header.data_len != length - kReplyHeaderSize) {
    return false;
  }
  *out_header = header;
  return true;
}
