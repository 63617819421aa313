#include "dorix/ServerRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dorix/CommandTable.h"

namespace {

std::vector<unsigned char> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The layout, written out by hand: 8-byte length, type, code, 264-byte message, 8-byte data
// length, data; all little-endian.
TEST(ServerReplyTest, EncodesTheWireLayout) {
  ServerReply reply;
  reply.type = 3;
  reply.code = -1;
  reply.message = "no";
  reply.set_text("ab");
  std::vector<unsigned char> want = {0x1A, 0x01, 0,    0,    0, 0, 0, 0,  // 280 + 2
                                     0x03, 0,    0,    0,                 // type
                                     0xFF, 0xFF, 0xFF, 0xFF,              // code -1
                                     'n',  'o'};
  want.resize(8 + 8 + 264, 0);
  for (unsigned char b : {0x02, 0, 0, 0, 0, 0, 0, 0}) {
    want.push_back(b);
  }
  want.push_back('a');
  want.push_back('b');
  EXPECT_EQ(Bytes(encode_reply(reply)), want);
}

TEST(ServerReplyTest, HeaderRoundTripsAndRefusesAnUnterminatedMessage) {
  ServerReply reply;
  reply.type = 3;
  reply.code = -2000123;
  reply.message = "message text";
  reply.set_text(std::string(1000, 'x'));
  const std::string bytes = encode_reply(reply);
  ReplyHeader header;
  auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + kReplyLengthSize;
  ASSERT_TRUE(decode_reply_header(p, &header));
  EXPECT_EQ(header.type, 3);
  EXPECT_EQ(header.code, -2000123);
  EXPECT_STREQ(header.message, "message text");
  EXPECT_EQ(header.data_len, 1000u);

  std::string broken = bytes.substr(kReplyLengthSize, kReplyHeaderSize);
  memset(broken.data() + 8, 'z', kReplyMessageSize);  // no terminator left in the message
  EXPECT_FALSE(decode_reply_header(reinterpret_cast<const unsigned char*>(broken.data()), &header));
}

// A message too long for the header is cut, never in the middle of a character.
TEST(ServerReplyTest, LongMessageIsCutAtACharacterBoundary) {
  ServerReply reply;
  reply.message = std::string(kReplyMessageSize - 2, 'a') + "\xC3\xA9" + "tail";  // "é" at 262
  const std::string bytes = encode_reply(reply);
  ReplyHeader header;
  ASSERT_TRUE(decode_reply_header(
      reinterpret_cast<const unsigned char*>(bytes.data()) + kReplyLengthSize, &header));
  EXPECT_EQ(std::string(header.message), std::string(kReplyMessageSize - 2, 'a'));
}

// A failure's message reaches the client whole, however long; a short one stays in the header
// alone, and the data of an output reply is never taken for its message.
TEST(ServerReplyTest, AFailureMessageTooLongForTheHeaderComesWholeInTheData) {
  const auto received = [](const ServerReply& reply) {
    const std::string bytes = encode_reply(reply);
    ReplyHeader header;
    EXPECT_TRUE(decode_reply_start(reinterpret_cast<const unsigned char*>(bytes.data()), &header));
    ServerReply got;
    got.set_text(std::string_view(bytes).substr(kReplyStartSize));
    return whole_message(header, got);
  };
  const std::string long_reason =
      "NBSTM003E Vault transaction failed. Reason: " + std::string(kReplyMessageSize, 'r') +
      "\n(Diagnostic information: 520,513,0).";
  const ServerReply long_failure = make_failure_reply(long_reason);
  EXPECT_EQ(long_failure.code, -1);
  EXPECT_EQ(received(long_failure), long_reason);

  const ServerReply short_failure = make_failure_reply("NBSTM003E short.");
  EXPECT_EQ(short_failure.data.GetSize(), 0u);
  EXPECT_EQ(received(short_failure), "NBSTM003E short.");

  ServerReply output;
  output.type = static_cast<int32_t>(ReplyType::kOutputText);
  output.code = -1;
  output.message = "failed";
  output.set_text("printed lines");
  EXPECT_EQ(received(output), "failed");
}

class CheckRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const int index = find_command("LOGOFF");
    ASSERT_GE(index, 0);
    OutputNameList outputs{};
    ASSERT_TRUE(add_output_name(outputs, "name"));
    ParameterBlock block;
    ASSERT_EQ(add_parameter(block, "SESSIONID", "7", 1, false), AddParameterResult::kAdded);
    OutputFlags flags;
    flags.enclose = true;
    good_ = std::make_unique<ServerRequest>(make_execute_request(index, block, outputs, flags));
  }
  std::unique_ptr<ServerRequest> good_;
};

TEST_F(CheckRequestTest, AcceptsGoodRequestsAndRefusesBrokenOnes) {
  EXPECT_EQ(check_request(*good_), nullptr);
  EXPECT_EQ(good_->enclose, 1);
  EXPECT_EQ(good_->oem, 0);
  EXPECT_EQ(check_request(make_control_request(RequestKind::kTerminate)), nullptr);
  EXPECT_EQ(check_request(make_control_request(RequestKind::kDefaults)), nullptr);

  const struct {
    const char* why;
    std::function<void(ServerRequest&)> breakit;
  } kCases[] = {
      {"unknown kind", [](ServerRequest& r) { r.kind = 4; }},
      {"negative command index", [](ServerRequest& r) { r.command_index = -1; }},
      {"index past the table", [](ServerRequest& r) { r.command_index = kCommandCount; }},
      {"81 parameters", [](ServerRequest& r) { r.parameters.count = kMaxStatementParameters + 1; }},
      {"negative parameter count", [](ServerRequest& r) { r.parameters.count = -1; }},
      {"text room overrun",
       [](ServerRequest& r) { r.parameters.text_used = kParameterTextSize + 1; }},
      {"name without zero", [](ServerRequest& r) { memset(r.parameters.params[0].name, 'A', 40); }},
      {"unknown type",
       [](ServerRequest& r) { r.parameters.params[0].type = static_cast<ParameterType>(9); }},
      {"value past the used text", [](ServerRequest& r) { r.parameters.params[0].text_len = 2; }},
      {"offset past the used text",
       [](ServerRequest& r) { r.parameters.params[0].text_offset = r.parameters.text_used; }},
      {"value without its zero", [](ServerRequest& r) { r.parameters.text[1] = 'x'; }},
      {"66 output names", [](ServerRequest& r) { r.outputs.count = kMaxOutputNames + 1; }},
      {"output name without zero", [](ServerRequest& r) { memset(r.outputs.names[0], 'N', 40); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    auto request = std::make_unique<ServerRequest>(*good_);
    c.breakit(*request);
    EXPECT_NE(check_request(*request), nullptr);
  }
}

bool AllZero(const void* p, size_t n) {
  const auto* bytes = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] != 0) {
      return false;
    }
  }
  return true;
}

// A request carries the statement's parameters byte for byte, though only their used part is
// copied; wiping a block leaves no byte of a value behind, also of a value that was replaced,
// and a block with counts out of range (as a stranger may send) is wiped whole.
TEST(ParameterBlockTest, RequestsCopyAndWipesClearWhatTheBlockHolds) {
  auto block = std::make_unique<ParameterBlock>();
  ASSERT_EQ(add_parameter(*block, "USER", "joe", 3, false), AddParameterResult::kAdded);
  ASSERT_EQ(add_parameter(*block, "PASSWORD", "Old-Secret-1", 12, true),
            AddParameterResult::kAdded);
  StatementParameter* password = find_parameter(*block, "PASSWORD");
  ASSERT_NE(password, nullptr);
  ASSERT_TRUE(replace_parameter_text(*block, *password, "New-Secret-22", 13));
  OutputNameList outputs{};
  const auto request = std::make_unique<ServerRequest>(
      make_execute_request(find_command("LOGON"), *block, outputs, OutputFlags{}));
  EXPECT_EQ(std::memcmp(&request->parameters, block.get(), sizeof *block), 0)
      << "the request's block differs from the statement's";

  wipe_parameter_block(*block);
  EXPECT_TRUE(AllZero(block.get(), sizeof *block)) << "a byte of the block survived its wipe";
  EXPECT_EQ(find_parameter(*block, "USER"), nullptr);

  auto stranger = std::make_unique<ParameterBlock>();
  std::memset(static_cast<void*>(stranger.get()), 'x', sizeof *stranger);
  const int32_t kBadCounts[] = {-1, kMaxStatementParameters + 1};
  for (const int32_t count : kBadCounts) {
    SCOPED_TRACE(count);
    std::memset(static_cast<void*>(stranger.get()), 'x', sizeof *stranger);
    stranger->count = count;
    wipe_parameter_block(*stranger);
    EXPECT_TRUE(AllZero(stranger.get(), sizeof *stranger));
  }
  std::memset(static_cast<void*>(stranger.get()), 'x', sizeof *stranger);
  stranger->count = 0;
  stranger->text_used = kParameterTextSize + 1;
  wipe_parameter_block(*stranger);
  EXPECT_TRUE(AllZero(stranger.get(), sizeof *stranger));
}

}  // namespace
