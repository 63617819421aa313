#include "nimbrageneric/core/CNBGComponentLoggerBase.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nimbrageneric/core/CNBGLogMessageInfo.h"
#include "nimbrageneric/core/CNBGLogger.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/core/CNBGenGplLogger.h"
#include "nimbrageneric/core/LogTestSupport.h"

namespace {

// The map the vault agent installs: component mask bit to application mask.
const CNBGComponentLoggerBase::MaskMap kSystemMap = {{1, 1},  {2, 1},  {4, 3},  {8, 8},
                                                     {16, 1}, {32, 1}, {64, 3}, {128, 8}};

struct Routed {
  uint32_t target;
  std::string text;
};
std::vector<Routed>& RoutedMessages() {
  static std::vector<Routed> routed;
  return routed;
}
void Capture(CNBGLogMessageInfo& message) {
  RoutedMessages().push_back(Routed{message.GetTargetMask(), message.GetText()});
}

class ComponentLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override { RoutedMessages().clear(); }
  CNBGComponentLoggerBase m_logger;
};

TEST_F(ComponentLoggerTest, UnconfiguredDropsEverything) {
  CNBGLogMessageInfo message(0, 1);
  message.SetText("x");
  m_logger.Log(message);
  EXPECT_EQ(message.GetTargetMask(), 0u);
  EXPECT_TRUE(RoutedMessages().empty());
}

TEST_F(ComponentLoggerTest, MaskMapGivesTheTarget) {
  m_logger.Configure(&Capture, kSystemMap, "", "");
  const struct {
    uint32_t mask;
    uint32_t target;  // 0: dropped
  } kCases[] = {
      {4, 3},   {16, 1}, {8, 8}, {128, 8}, {4 | 8, 11}, {0, 0},  // no bit at all
      {256, 0},                                                  // no key of the map
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mask);
    RoutedMessages().clear();
    CNBGLogMessageInfo message(0, c.mask);
    message.SetText("m%d", 1);
    m_logger.Log(message);
    EXPECT_EQ(message.GetTargetMask(), c.target);
    EXPECT_EQ(RoutedMessages().size(), c.target == 0 ? 0u : 1u);
  }
}

TEST_F(ComponentLoggerTest, Prefixes) {
  m_logger.Configure(&Capture, kSystemMap, "P1", "P2");
  const struct {
    bool first;
    bool second;
    const char* expected;
  } kCases[] = {
      {true, true, "P1P2t"}, {false, true, "P2t"}, {true, false, "P1t"}, {false, false, "t"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.expected);
    RoutedMessages().clear();
    CNBGLogMessageInfo message(0, 1);
    message.SetRawText("t");
    message.SetUseFirstPrefix(c.first);
    message.SetUseSecondPrefix(c.second);
    m_logger.Log(message);
    ASSERT_EQ(RoutedMessages().size(), 1u);
    EXPECT_EQ(RoutedMessages()[0].text, c.expected);
  }
}

TEST_F(ComponentLoggerTest, ResetDropsAgain) {
  m_logger.Configure(&Capture, kSystemMap, "", "");
  m_logger.Reset();
  CNBGLogMessageInfo message(0, 1);
  message.SetText("x");
  m_logger.Log(message);
  EXPECT_TRUE(RoutedMessages().empty());
}

TEST(LogMessageInfoTest, DefaultsAndTextSetters) {
  CNBGLogMessageInfo message(0, 16);
  EXPECT_EQ(message.GetClassName(), "CNBGLogMessageInfo");
  EXPECT_EQ(message.GetSourceFile(), "CNBGComponentLoggerBase.cpp");
  EXPECT_EQ(message.GetLine(), 52);
  EXPECT_TRUE(message.GetUseFirstPrefix());
  EXPECT_EQ(message.GetTargetMask(), 0u);

  message.SetText("%s", "");
  EXPECT_EQ(message.GetText(), "");  // a text that formats to nothing stays empty
  std::string longText(5000, 'y');
  message.SetText("%s", longText.c_str());
  EXPECT_EQ(message.GetText().size(), 4095u);

  message.SetTextByCode("NBSLG002E", "/x");
  EXPECT_EQ(message.GetText().rfind("NBSLG002E ", 0), 0u) << message.GetText();
  EXPECT_NE(message.GetMessageNumber(), 0);
}

// Through the system's hook, a component message reaches the log files with its own location
// (no component, no context).
TEST(LogComponentMessageTest, RoutesThroughTheLogsManager) {
  logtest::TempDir dir;
  CNBGLogsMgr* logs = CNBGLogsMgr::GetInstance();
  logs->SetFlushEveryLine(true);
  SNBGLogRetentionParms retention;
  CNBGLogger error(retention, nullptr, CNBGWinFSFileName(dir.Path().c_str()),
                   CNBGWinFSFileName("Nimbra.Error.log"), CNBGWinFSFileName("./old"),
                   CNBGLogger::kLocation, MuscleString(" "), 0);
  ASSERT_EQ(logs->AddLogger(&error, 65, 1), 0);
  logs->SetLineInfo("Nimb", "class Caller", "Caller", 1, "U", "V", "S");

  CNBGenGplLogger* generic = CNBGenGplLogger::GetInstance();
  generic->Configure(&CNBGLogsMgr::LogComponentMessage, kSystemMap, "", "");
  CNBGLogMessageInfo unicodeFailure(0, 16);  // 16 becomes 1: an error line
  unicodeFailure.SetLocation("class CNBGI18NString", "nimbrai18n/CNBGI18NString.cpp", 77);
  unicodeFailure.SetText("bad text");
  generic->Log(unicodeFailure);
  CNBGLogMessageInfo defaults(0, 8);  // 8 becomes 8: not for the error file
  defaults.SetText("trace");
  generic->Log(defaults);
  generic->Reset();

  logs->RemoveLogger(&error);
  logs->SetFlushEveryLine(false);
  EXPECT_EQ(logtest::ReadLines(dir / "Nimbra.Error.log"),
            (std::vector<std::string>{
                " " + std::string("nimbrai18n/CNBGI18NString.cpp(77)").append(27, ' ') +
                "  ::  bad text"}));
}

// A caller skips building a message that Takes refuses, so Takes must answer as Log acts.
TEST(ComponentLoggerTakesTest, FollowsTheMapTheHookAndTheLogs) {
  CNBGComponentLoggerBase component;
  EXPECT_FALSE(component.Takes(1));  // not configured: Log drops everything
  component.Configure(&Capture, kSystemMap, "", "");
  EXPECT_TRUE(component.Takes(8));     // a host's own hook takes every mapped message
  EXPECT_FALSE(component.Takes(256));  // no key shares a bit: no target
  logtest::TempDir dir;
  CNBGLogsMgr* logs = CNBGLogsMgr::GetInstance();
  SNBGLogRetentionParms retention;
  CNBGLogger error(retention, nullptr, CNBGWinFSFileName(dir.Path().c_str()),
                   CNBGWinFSFileName("Nimbra.Error.log"), CNBGWinFSFileName("./old"), 0,
                   MuscleString(" "), 0);
  ASSERT_EQ(logs->AddLogger(&error, 65, 1), 0);
  component.Configure(&CNBGLogsMgr::LogComponentMessage, kSystemMap, "", "");
  const struct {
    uint32_t mask;
    bool taken;
  } kCases[] = {
      {16, true},    // becomes 1, the error file's
      {4, true},     // becomes 3: the error bit is enough
      {8, false},    // becomes 8, a trace line that no file takes
      {128, false},  // the same
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mask);
    EXPECT_EQ(component.Takes(c.mask), c.taken);
  }
  logs->RemoveLogger(&error);
  component.Reset();
  EXPECT_FALSE(component.Takes(16));
}

}  // namespace
