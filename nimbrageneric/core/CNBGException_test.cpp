#include "nimbrageneric/core/CNBGException.h"

#include <gtest/gtest.h>

#include "nimbrageneric/core/CNBGComponentException.h"
#include "nimbrageneric/core/CNBGElaboratedComponentException.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGErrorTestLog.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/core/CNBGExceptionHandler.h"
#include "nimbrageneric/core/CNBGLogMessageInfo.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/core/NBVaultProtocolBaseException.h"
#include "nimbrageneric/core/NBVaultProtocolLogger.h"

namespace {

// Counts its reports, so a test sees that SetMessage* reported before the throw.
class CountingException : public CNBGElaboratedComponentException {
 public:
  CountingException()
      : CNBGElaboratedComponentException("CountingException", "class T", 7, "T.cpp", 12, "TEST",
                                         false, false) {}
  void Report() override { ++reports; }
  int reports = 0;
};

TEST(CNBGExceptionTest, ComponentPrefixes) {
  const struct {
    bool origin;
    bool component;
    const char* reason;
  } kCases[] = {{true, true, "UNKNOWNI18Nx"},
                {true, false, "UNKNOWNx"},
                {false, true, "I18Nx"},
                {false, false, "x"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reason);
    CNBGComponentException e("T", "class C", "x", -1, 0, "f", 1, "I18N", c.origin, c.component);
    EXPECT_EQ(e.GetReason(), c.reason);
    EXPECT_EQ(e.GetComponent(), "I18N");
  }
}

TEST(CNBGExceptionTest, SetMessageByCodeFormatsFromTheCatalogue) {
  CountingException e;
  EXPECT_EQ(e.GetCode(), 0);
  e.SetMessageByCode("NBSIP002E", "1.2.3");
  EXPECT_EQ(e.GetReason(), "NBSIP002E Wrong IP address [1.2.3].");
  EXPECT_EQ(e.GetCode(), -2231002);
  EXPECT_EQ(e.GetMessageCode(), "NBSIP002E");
  EXPECT_EQ(e.reports, 1);
  // A copy, as a throw makes, keeps every member.
  CountingException copy(e);
  EXPECT_EQ(copy.GetReason(), e.GetReason());
  EXPECT_EQ(copy.GetCodeEx(), 7);
  EXPECT_EQ(copy.GetLine(), 12);
  EXPECT_EQ(copy.GetSourceFile(), "T.cpp");
  EXPECT_EQ(copy.GetTypeName(), "CountingException");
}

TEST(CNBGExceptionTest, SetMessageTextAndUnformattableCodes) {
  CountingException e;
  e.SetMessageText("NBSGG004E further %d", 5);
  EXPECT_EQ(e.GetMessageCode(), "NBSGG004E");
  EXPECT_EQ(e.GetReason(), "NBSGG004E further 5");
  EXPECT_EQ(e.GetCode(), -1);
  EXPECT_EQ(e.reports, 1);

  CountingException bad;
  bad.SetMessageByCode("ABCDE001E");
  EXPECT_EQ(bad.GetReason(), "UNFORMATTED EXCEPTION MESSAGE");
  EXPECT_EQ(bad.GetCode(), -1);
  EXPECT_EQ(bad.reports, 1);
}

std::vector<std::string> g_routed;
uint32_t g_routed_mask = 0;
void Route(CNBGLogMessageInfo& message) {
  g_routed.push_back(message.GetText());
  g_routed_mask = message.GetTargetMask();
}

TEST(CNBGExceptionTest, ProtocolExceptionReportsThroughItsLogger) {
  NBVaultProtocolLogger* logger = NBVaultProtocolLogger::GetInstance();
  logger->Configure(&Route, {{1, 1}, {8, 8}}, "P1", "P2");
  g_routed.clear();
  NBVaultOutputDeserializationException e("class NBVOutputRecordBase", 0, "f", 3);
  e.SetMessageByCode("GXRPT001E");
  logger->Reset();
  ASSERT_EQ(g_routed.size(), 1u);
  // The reason unchanged: the logger's prefixes are not used.
  EXPECT_EQ(g_routed[0], "GXRPT001E VaultProtocol class was not initialized.");
  EXPECT_EQ(g_routed_mask, 1u);
  EXPECT_EQ(e.GetComponent(), "NBVO");
  EXPECT_EQ(e.GetTypeName(), "NBVaultOutputDeserializationException");
}

class CNBGExceptionAssertionTest : public ::testing::Test {
 protected:
  void SetUp() override { CNBGError::Current().Clear(); }
  void TearDown() override { CNBGError::Current().Clear(); }
  CapturedLog log_;
};

TEST_F(CNBGExceptionAssertionTest, FromTheLastErrorLogsOneLine) {
  CNBGError::Current().SetErrorNoLog("NBSIP001E", "h");
  CNBGExceptionAssertion e(CNBGError::Current(), MuscleString("class CFoo"), MuscleString("Nimb"),
                           CNBGWinFSFileName("CFoo"), 42);
  EXPECT_STREQ(e.GetReason().Cstr(), "NBSIP001E Wrong IP address or DNS name [h].");
  EXPECT_EQ(e.GetCode(), -2231001);
  EXPECT_EQ(e.GetCodeEx(), 0);
  ASSERT_EQ(CapturedLog::Lines().size(), 1u);
  EXPECT_EQ(CapturedLog::Lines()[0].mask, 1u);
  EXPECT_EQ(CapturedLog::Lines()[0].text,
            "class CFoo EXCEPTION Raised due to last error: Exception occurred in class: class "
            "CFoo Line number: 42 Reason is: NBSIP001E Wrong IP address or DNS name [h]. Code: "
            "-2231001,0");
  const LogLineInfo& info = CNBGLogsMgr::GetInstance()->GetLineInfo();
  EXPECT_STREQ(info.m_className.Cstr(), "class CFoo");
  EXPECT_EQ(info.m_line, 42);
}

TEST_F(CNBGExceptionAssertionTest, FromAnEmptyErrorObject) {
  CNBGExceptionAssertion e(CNBGError::Current(), MuscleString("class CFoo"), MuscleString("Nimb"),
                           CNBGWinFSFileName("CFoo"), 1);
  EXPECT_STREQ(e.GetReason().Cstr(), "");
  EXPECT_EQ(e.GetCode(), 0);
}

TEST_F(CNBGExceptionAssertionTest, FromAReasonWithUserLogsAndSetsTheContext) {
  CNBGExceptionAssertion e(MuscleString("why"), -5, -6, MuscleString("class CBar"),
                           MuscleString("Nimb"), CNBGWinFSFileName("CBar"), 9, Stringic("U1"),
                           Stringic("V1"), Stringic("S1"));
  ASSERT_EQ(CapturedLog::Lines().size(), 1u);
  EXPECT_EQ(CapturedLog::Lines()[0].text,
            "class CBar EXCEPTION:: Exception occurred in class: class CBar Line number: 9 "
            "Reason is: why Code: -5,-6");
  const LogLineInfo& info = CNBGLogsMgr::GetInstance()->GetLineInfo();
  EXPECT_STREQ(info.m_user.Cstr(), "U1");
  EXPECT_STREQ(info.m_vault.Cstr(), "V1");
  EXPECT_STREQ(info.m_safe.Cstr(), "S1");
}

TEST_F(CNBGExceptionAssertionTest, PlainConstructorLogsNothingAndCopiesKeepEverything) {
  CNBGExceptionAssertion e(MuscleString("r"), 3, 4, MuscleString("class C"), CNBGWinFSFileName("C"),
                           77);
  EXPECT_TRUE(CapturedLog::Lines().empty());
  e.GetTexts().push_back(MuscleString("more"));
  const CNBGExceptionAssertion copy(e);
  EXPECT_STREQ(copy.GetReason().Cstr(), "r");
  EXPECT_EQ(copy.GetCode(), 3);
  EXPECT_EQ(copy.GetCodeEx(), 4);
  EXPECT_STREQ(copy.GetClassName().Cstr(), "class C");
  EXPECT_STREQ(copy.GetSourceFile().Cstr(), "C");
  EXPECT_EQ(copy.GetLine(), 77);
  ASSERT_EQ(copy.GetTexts().size(), 1u);
  EXPECT_STREQ(copy.GetTexts().front().Cstr(), "more");
  EXPECT_STREQ(copy.GetCodeText().Cstr(), "3");
  EXPECT_STREQ(copy.GetLineText().Cstr(), "77");
}

TEST(CNBGExceptionHandlerTest, InitCreatesOneHandler) {
  EXPECT_EQ(CNBGExceptionHandler::Init(), 0);
  CNBGExceptionHandler* handler = CNBGExceptionHandler::GetInstance();
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(CNBGExceptionHandler::Init(), 0);
  EXPECT_EQ(CNBGExceptionHandler::GetInstance(), handler);
  EXPECT_FALSE(handler->GetCrashReRaise());
  EXPECT_EQ(handler->CleanStackEnvironment(), 0);
}

}  // namespace
