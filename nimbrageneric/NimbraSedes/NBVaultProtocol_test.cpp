#include "nimbrageneric/NimbraSedes/NBVaultProtocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimbrageneric/NimbraSedes/NBVaultProtocolExceptions.h"
#include "nimbrageneric/core/CNBGLogMessageInfo.h"
#include "nimbrageneric/core/NBVaultProtocolLogger.h"

namespace {

struct Logged {
  std::string text;
  uint32_t mask;
  std::string class_name;
  std::string source_file;
};
std::vector<Logged> g_logged;

void Capture(CNBGLogMessageInfo& message) {
  g_logged.push_back(
      {message.GetText(), message.GetMask(), message.GetClassName(), message.GetSourceFile()});
}

// Routes every mask of the layer's logger into g_logged.
class NBVaultProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_logged.clear();
    NBVaultProtocolLogger::GetInstance()->Configure(&Capture, {{1, 1}, {8, 8}, {32, 32}}, "", "");
  }
  void TearDown() override {
    NBVaultProtocolLogger::GetInstance()->Reset();
    NBVaultProtocol::Init(NBVaultProtocol::kClientMode);
  }
};

TEST_F(NBVaultProtocolTest, InitLogsTheSideItStartsOn) {
  const struct {
    int mode;
    const char* side;
    bool client;
    bool server;
  } cases[] = {{0, "Client", true, false}, {1, "Server", false, true}, {2, "Client", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    g_logged.clear();
    NBVaultProtocol::Init(c.mode);
    ASSERT_EQ(g_logged.size(), 1u);
    EXPECT_EQ(g_logged[0].text,
              std::string("GXRPT010I VaultProtocol is starting on the [") + c.side + "].");
    EXPECT_EQ(g_logged[0].mask, 8u);
    EXPECT_EQ(g_logged[0].class_name, "STATIC");
    EXPECT_EQ(NBVaultProtocol::IsClientMode(), c.client);
    EXPECT_EQ(NBVaultProtocol::IsServerMode(), c.server);
    EXPECT_TRUE(NBVaultProtocol::IsInitialized());
  }
}

TEST_F(NBVaultProtocolTest, ExceptionsAreLoggedOnceWhenRaised) {
  try {
    NBVThrow<NBVaultProtocolWrongUsageException>("class NBVOutputRecordBase", "NBVOutputRecordBase",
                                                 10, "GXRPT001E");
  } catch (const NBVaultProtocolBaseException& e) {
    EXPECT_EQ(e.GetTypeName(), "NBVaultProtocolWrongUsageException");
    EXPECT_EQ(e.GetComponent(), "NBVO");
    EXPECT_EQ(e.GetCodeEx(), 0);
    EXPECT_LT(e.GetCode(), 0);
  }
  ASSERT_EQ(g_logged.size(), 1u);
  EXPECT_EQ(g_logged[0].text, "GXRPT001E VaultProtocol class was not initialized.");
  EXPECT_EQ(g_logged[0].mask, 1u);

  g_logged.clear();
  EXPECT_THROW(NBVThrow<NBVaultInputSendException>("class NBVServiceInParms", "NBVInput", 5,
                                                   "GXRPT114E", "UserName", "bad text"),
               NBVaultInputSendException);
  ASSERT_EQ(g_logged.size(), 1u);
  EXPECT_EQ(g_logged[0].mask, 32u) << "request-building failures use mask 32";
  EXPECT_EQ(g_logged[0].class_name, "NBVaultInputSendException");
  EXPECT_EQ(g_logged[0].source_file, "NBVInput");
  EXPECT_EQ(NBVaultProtocolLogger::GetInstance(), NBVaultProtocolLogger::GetInstance());
}

}  // namespace
