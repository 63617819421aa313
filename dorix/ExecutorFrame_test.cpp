#include "dorix/ExecutorFrame.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "dorix/ServerRecords.h"

namespace {

struct Request {
  int value = 0;
};
struct Result {
  std::string text;
};

TEST(PutOutputTextTest, AttachesATypeThreeReplyAlsoForAnEmptyText) {
  ExecutionContext context;
  put_output_text(context, "first");
  put_output_text(context, "");  // replaces the earlier one
  ASSERT_TRUE(context.reply);
  EXPECT_EQ(context.reply->type, 3);
  EXPECT_EQ(context.reply->text(), "");
  EXPECT_EQ(context.reply->code, 0);
}

TEST(ExecutorFrameTest, ReadsCallsAndPrints) {
  ExecutionContext context;
  context.command_index = 4;
  int calls = 0;
  const int status = run_executor_frame<Request, Result>(
      context, [](const ExecutionContext& c, Request& r) { r.value = c.command_index * 10; },
      [&](Request& r, Result& out) {
        ++calls;
        out.text = "value " + std::to_string(r.value);
        return 0;
      },
      [](const ExecutionContext&, const Result& out) { return out.text + "\n"; });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(context.reply);
  EXPECT_EQ(context.reply->text(), "value 40\n");
}

TEST(ExecutorFrameTest, APrinterMayAttachItsOwnOutput) {
  ExecutionContext context;
  const int status = run_executor_frame<Request, Result>(
      context, [](const ExecutionContext&, Request&) {},
      [](Request&, Result& out) {
        out.text = "own";
        return 0;
      },
      [](ExecutionContext& c, const Result& out) { put_output_text(c, out.text + "!"); });
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(context.reply);
  EXPECT_EQ(context.reply->text(), "own!");
}

TEST(ExecutorFrameTest, CommandsThatPrintNothingAttachNoReply) {
  ExecutionContext context;
  const int status = run_executor_frame<Request, Result>(
      context, [](const ExecutionContext&, Request&) {}, [](Request&, Result&) { return 1; },
      nullptr);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(context.reply);
}

TEST(ExecutorFrameTest, FailuresStopTheFrameAndLeaveTheErrorText) {
  int calls = 0;
  const struct {
    const char* why;
    bool throw_in_read;
    int call_status;
    const char* text;
  } kCases[] = {
      {"the session call fails", false, -5, "the vault refused"},
      {"a parameter cannot be used", true, 0, "bad parameter"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    calls = 0;
    ExecutionContext context;
    put_output_text(context, "stale");  // never sent after a failure
    const int status = run_executor_frame<Request, Result>(
        context,
        [&](const ExecutionContext&, Request&) {
          if (c.throw_in_read) {
            throw std::runtime_error(c.text);
          }
        },
        [&](Request&, Result&) {
          ++calls;
          CNBGError::Current().SetErrorNoLog("NBSGN999E", c.text);
          return c.call_status;
        },
        [](const ExecutionContext&, const Result&) { return std::string("printed"); });
    EXPECT_LT(status, 0);
    EXPECT_EQ(calls, c.throw_in_read ? 0 : 1);
    EXPECT_FALSE(context.reply);
    EXPECT_NE(std::string(CNBGError::Current().GetLastErrorText().Cstr()).find(c.text),
              std::string::npos);
  }
}

}  // namespace
