#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "crypto/tscrypto_core.h"
#include "nimbrageneric/core/CryptoTraceHook.h"

namespace {

std::string* g_lines = nullptr;

void Collect(const char* text) {
  if (g_lines != nullptr) {
    *g_lines += text;
    *g_lines += '\n';
  }
}

void CollectOther(const char* text) {
  if (g_lines != nullptr) {
    *g_lines += "other:";
    *g_lines += text;
    *g_lines += '\n';
  }
}

// Clears the process-wide callback for the next test: mode 1 installs null when the variable
// exists.
void ClearTraceCallback() {
  setenv("NBCryptoTrace", "", 1);
  tscrypto_set_trace_callback(nullptr, 1);
  unsetenv("NBCryptoTrace");
}

class TscryptoTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearTraceCallback();
    g_lines = &lines_;
  }
  void TearDown() override {
    ClearTraceCallback();
    g_lines = nullptr;
  }
  std::string lines_;
};

TEST_F(TscryptoTraceTest, WithoutCallbackTraceIsDropped) {
  tscrypto_trace("nobody hears %d", 1);
  EXPECT_EQ(lines_, "");
}

TEST_F(TscryptoTraceTest, ModesDecideWhetherTheCallbackIsInstalled) {
  tscrypto_set_trace_callback(&Collect, 1);  // the variable is absent
  tscrypto_trace("a");
  tscrypto_set_trace_callback(&Collect, 2);  // unknown mode
  tscrypto_trace("b");
  tscrypto_set_trace_callback(nullptr, 0);  // mode 0 ignores null
  tscrypto_set_trace_callback(&Collect, 0);
  tscrypto_trace("c %s", "d");
  setenv("NBCryptoTrace", "", 1);  // present with an empty value
  tscrypto_set_trace_callback(&CollectOther, 1);
  unsetenv("NBCryptoTrace");
  tscrypto_trace("e");
  EXPECT_EQ(lines_, "c d\nother:e\n");
}

TEST_F(TscryptoTraceTest, LongLineArrivesCutTo4095Characters) {
  tscrypto_set_trace_callback(&Collect, 0);
  std::string message(5000, 'x');
  tscrypto_trace("%s", message.c_str());
  EXPECT_EQ(lines_, std::string(4095, 'x') + "\n");
}

TEST_F(TscryptoTraceTest, LogsInstallTheirWriterThroughTheHook) {
  tscrypto_connect_trace_hook();
  NBGInstallCryptoTrace(&Collect, 0);
  tscrypto_trace("through the hook");
  NBGSetCryptoTraceInstaller(nullptr);
  EXPECT_EQ(lines_, "through the hook\n");
}

TEST(TscryptoLastErrorTest, CopiesAreBoundedAndTerminated) {
  tscrypto_set_last_error("disk on fire");
  char one[1] = {'z'};
  EXPECT_EQ(tscrypto_get_last_error(one, sizeof(one)), TSCRYPTO_OK);
  EXPECT_EQ(one[0], '\0');
  char five[5];
  tscrypto_get_last_error(five, sizeof(five));
  EXPECT_STREQ(five, "disk");
  tscrypto_set_last_error(nullptr);  // changes nothing
  char all[64];
  tscrypto_get_last_error(all, sizeof(all));
  EXPECT_STREQ(all, "disk on fire");

  std::string longer(3000, 'y');
  tscrypto_set_last_error(longer.c_str());
  std::string out(4000, '\1');
  tscrypto_get_last_error(out.data(), out.size());
  EXPECT_EQ(std::strlen(out.c_str()), 2047u);
}

TEST(TscryptoFormatTest, OutputIsAlwaysTerminated) {
  char buffer[6];
  std::memset(buffer, 'q', sizeof(buffer));
  EXPECT_EQ(tscrypto_format_message(buffer, sizeof(buffer), "%s-%d", "abcdef", 7), 8);
  EXPECT_STREQ(buffer, "abcde");
  EXPECT_EQ(tscrypto_format_message(buffer, 0, "x"), -1);
}

}  // namespace
