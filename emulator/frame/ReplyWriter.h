// ReplyWriter: the bytes of the vault's answers to one frame, in the layouts of the version the
// frame came in. A final reply is the 304 header, the body and the plain tail:
//
//   std::vector<uint8_t> payload, body, header;
//   BuildReplyPayload(version, client_index, replies, &payload, &why);   // end blocks, records
//   EncodeReplyBody(version, ReplyCoding::kBySize, payload, &body, &why);  // 86, 105, coded data
//   ...seal the body when the frame has a session...
//   PackReplyHeader(version, MakeReplyHeader(304, user_index, 0, user_name,
//                                            sealed_body.size(), tail.size(), replies.size()),
//                   &header);
//
// Still-working (318) and data-connection (316) headers are PackReplyHeader alone.
#ifndef EMULATOR_REPLYWRITER_H_
#define EMULATOR_REPLYWRITER_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "keywords/WireMessages.h"
#include "nimbrageneric/util/BINVERSIONINFO.h"

// The reply codes of the request header.
inline constexpr int32_t kReplyDone = 304;
inline constexpr int32_t kReplyOpenDataConnection = 316;
inline constexpr int32_t kReplyStillWorking = 318;

// How the decoded body is coded on the wire.
enum class ReplyCoding {
  kBySize,     // as the vault codes: kStored up to kStoredReplyLimit bytes, kZlib above
  kZlib,       // method 1
  kRunLength,  // method 2, from 2.50 (older vaults get zlib)
  kStored,     // method 1 without compression (zlib's stored blocks): the bytes as they are
};

// The largest decoded body that kBySize sends without compression: a statement's small answer
// costs more to deflate than its bytes cost to seal and send.
inline constexpr size_t kStoredReplyLimit = 64 * 1024;

// The answer to one request of the frame.
struct EntryReply {
  int32_t rc = 0;
  std::string error_msg;  // begins with its nine-character code when rc is not 0
  std::string msg;
  // Serialized reply records (each with its 4-byte record type), one after another.
  std::vector<uint8_t> records;
  uint32_t record_count = 0;
  // Legacy binary structures (message 50), sent in the plain tail.
  std::vector<uint8_t> raw;
  uint32_t transaction_id = 0;
  // The end block's role fields (from 9.90 and 10.6): a satellite, and the vault's state.
  bool satellite = false;
  uint32_t vault_state = 0;
  int64_t master_startup_time = 0;
};

// A header with the given values (the user name cut to 128 characters).
WireRequestHeader MakeReplyHeader(int32_t code, int32_t user_index, int32_t status,
                                  const std::string& user_name, size_t body_wire_len,
                                  size_t tail_len, size_t entry_count);
// Packs |header| in the layout of |version|.
bool PackReplyHeader(const BINVERSIONINFO& version, const WireRequestHeader& header,
                     std::vector<uint8_t>* out);
// Per entry its end block and its records, for |version|.
bool BuildReplyPayload(const BINVERSIONINFO& version, int32_t client_index,
                       const std::vector<EntryReply>& replies, std::vector<uint8_t>* out,
                       std::string* out_why);
// Message 86 (the payload's length), message 105 and the payload coded with |coding|.
bool EncodeReplyBody(const BINVERSIONINFO& version, ReplyCoding coding,
                     std::span<const uint8_t> payload, std::vector<uint8_t>* out,
                     std::string* out_why);
// The tail: every entry's legacy structures one after another.
std::vector<uint8_t> BuildReplyTail(const std::vector<EntryReply>& replies);

#endif  // EMULATOR_REPLYWRITER_H_
