// ServerRecords: the request and reply records of the session channel.
//
//   ServerRequest request = make_execute_request(index, parameters, outputs, flags);
//   unsigned char start[kReplyStartSize];
//   encode_reply_start(reply, start);                 // server: length and header, then the data
//   ReplyHeader header; decode_reply_header(p, &header) // client: the 280 header bytes
//
// A request is one fixed-size record, written and read whole: both ends are the same program, so
// its layout is that of the struct. The server still checks every count and text in it
// (check_request) before it uses one, since the socket is the process's outside.
//
// A reply on the wire, every number little-endian:
//   8 bytes   length of what follows (280 + data length)
//   280 bytes header: type (4), code (4), message (264, zero-terminated), data length (8)
//   data      data-length bytes, no terminator
// A failure (a status reply whose code is negative) whose message is longer than the header's
// room carries the whole message as its data; the header keeps the message cut to its room.
#ifndef DORIX_SERVERRECORDS_H_
#define DORIX_SERVERRECORDS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "dorix/OutputNameList.h"
#include "dorix/ParameterBlock.h"
#include "nimbrageneric/util/CNBGDestructableBuffer.h"

enum class RequestKind : int32_t { kExecute = 1, kTerminate = 2, kDefaults = 3 };

// The parameters may hold passwords: every request wipes them when it dies, whichever copy.
struct ServerRequest {
  ServerRequest() = default;
  ServerRequest(const ServerRequest&) = default;
  ServerRequest& operator=(const ServerRequest&) = default;
  ~ServerRequest() { wipe_parameter_block(parameters); }

  int32_t kind = 0;           // a RequestKind
  int32_t command_index = 0;  // index into the command table (kExecute only)
  ParameterBlock parameters;
  OutputNameList outputs{};
  int32_t enclose = 0;  // the output flags, in this order
  int32_t oem = 0;
  int32_t raw = 0;
};
static_assert(std::is_standard_layout_v<ServerRequest>,
              "a request travels as its bytes; it must not hold pointers");
inline constexpr size_t kServerRequestSize = sizeof(ServerRequest);

// The request of one statement; the flags of |flags| other than "ALL" travel as ints.
ServerRequest make_execute_request(int32_t command_index, const ParameterBlock& parameters,
                                   const OutputNameList& outputs, const OutputFlags& flags);
ServerRequest make_control_request(RequestKind kind);

// The reason a received request cannot be used, or null when it can: an unknown kind, a command
// index outside the table, a count beyond its array, a text without its terminator.
const char* check_request(const ServerRequest& request);

enum class ReplyType : int32_t {
  kStatus = 1,      // the code and message only
  kOutputText = 3,  // the data is the statement's printed text
};

inline constexpr size_t kReplyLengthSize = 8;
inline constexpr size_t kReplyHeaderSize = 280;
inline constexpr size_t kReplyMessageSize = 264;
inline constexpr size_t kReplyStartSize = kReplyLengthSize + kReplyHeaderSize;
static_assert(4 + 4 + kReplyMessageSize + 8 == kReplyHeaderSize, "reply header layout");
// The client refuses larger replies: the length comes from outside the process.
inline constexpr uint64_t kMaxReplyDataLength = 64u << 20;
inline constexpr int kConnectAttempts = 11;

struct ReplyHeader {
  int32_t type = static_cast<int32_t>(ReplyType::kStatus);
  int32_t code = 0;  // 0 success, negative failure
  char message[kReplyMessageSize] = {};
  uint64_t data_len = 0;
};

struct ServerReply {
  int32_t type = static_cast<int32_t>(ReplyType::kStatus);
  int32_t code = 0;     // 0 success, negative failure
  std::string message;  // cut to kReplyMessageSize - 1 bytes at a character boundary on the wire
  // The output text of a type-3 reply. It may be a printed password (RETRIEVEPASSWORDOBJECT),
  // so it is held in a buffer that wipes itself, on both ends of the channel.
  CNBGDestructableBuffer data;
  bool ok() const { return code >= 0; }
  std::string_view text() const {
    return data.GetSize() == 0
               ? std::string_view()
               : std::string_view(reinterpret_cast<const char*>(data.GetData()), data.GetSize());
  }
  // Makes |text| the data. Throws std::length_error for a text beyond what a reply may carry.
  void set_text(std::string_view text);
};

// A failure reply with |text| as its whole message: a text that the header cannot hold goes
// into the data as well.
ServerReply make_failure_reply(std::string text);
// The whole message of a received reply: the data of a failure that carried its message there,
// else the header's message.
std::string whole_message(const ReplyHeader& header, const ServerReply& reply);

// The start of the reply as it goes on the wire: the length and the header. The data follows
// it unchanged, so the server sends it from the reply itself, never from a copy.
void encode_reply_start(const ServerReply& reply, unsigned char (&out)[kReplyStartSize]);
// The whole reply as it goes on the wire (length, header, data), in one plain string that does
// not wipe: for tests and fuzzers, which make replies of their own.
std::string encode_reply(const ServerReply& reply);
// Reads the 280 header bytes at |p|. false when the message lacks its terminator.
[[nodiscard]] bool decode_reply_header(const unsigned char* p, ReplyHeader* out_header);
// Reads the start of a reply as the client receives it: the length and the header
// (kReplyLengthSize + kReplyHeaderSize bytes at |p|). false when the length is below a header,
// announces more than kMaxReplyDataLength bytes of data or disagrees with the header's data
// length, or when the message lacks its terminator. The length comes from outside the process:
// nothing may be allocated for the data before this check.
[[nodiscard]] bool decode_reply_start(const unsigned char* p, ReplyHeader* out_header);

#endif  // DORIX_SERVERRECORDS_H_
