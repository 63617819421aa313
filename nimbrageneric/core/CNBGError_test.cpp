#include "nimbrageneric/core/CNBGError.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "nimbrageneric/core/CNBGErrorTestLog.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbrageneric/core/NBVaultProtocolBaseException.h"

namespace {

constexpr int32_t kIp001 = -2231001;
constexpr int32_t kIp002 = -2231002;

class CNBGErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CNBGLogsMgr::GetInstance()->SetLineLogMask(1);
    CNBGError::Current().Clear();
  }
  void TearDown() override { CNBGError::Current().Clear(); }

  static std::vector<LoggedLine>& Lines() { return CapturedLog::Lines(); }

  CNBGError error_;
  CapturedLog log_;
};

TEST_F(CNBGErrorTest, SameCodeTwiceGivesOneEntryAndOneLine) {
  EXPECT_EQ(error_.SetError("NBSIP001E", "a"), kIp001);
  EXPECT_EQ(error_.SetError("NBSIP001E", "b"), kIp001);
  ASSERT_EQ(error_.GetCount(), 1u);
  EXPECT_STREQ(error_.GetLastErrorText().Cstr(), "NBSIP001E Wrong IP address or DNS name [a].");
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0].mask, 1u);
  EXPECT_EQ(Lines()[0].text, "NBSIP001E Wrong IP address or DNS name [a].");
}

TEST_F(CNBGErrorTest, OnlyTheNewestEntryStopsARepeat) {
  error_.SetError("NBSIP001E", "1");
  error_.SetError("NBSIP002E", "2");
  error_.SetError("NBSIP001E", "3");
  ASSERT_EQ(error_.GetCount(), 3u);
  std::vector<int32_t> numbers;
  for (const CNBGError::Entry& e : error_.GetEntries()) {
    numbers.push_back(e.number);
    EXPECT_TRUE(e.logged);
  }
  EXPECT_EQ(numbers, (std::vector<int32_t>{kIp001, kIp002, kIp001}));
  ASSERT_EQ(Lines().size(), 3u);
  EXPECT_EQ(Lines()[0].text, "NBSIP001E Wrong IP address or DNS name [1].");
  EXPECT_EQ(Lines()[1].text, "NBSIP002E Wrong IP address [2].");
  EXPECT_EQ(Lines()[2].text, "NBSIP001E Wrong IP address or DNS name [3].");
}

TEST_F(CNBGErrorTest, EntryFieldsFollowTheCode) {
  EXPECT_EQ(error_.SetError("NBSPR002W", "P", "f", 3), 2422002);
  EXPECT_EQ(error_.SetError("NBSAG001I"), 2006001);
  const CNBGError::Entry& info = error_.GetEntries().front();
  EXPECT_TRUE(info.information);
  EXPECT_STREQ(info.code, "NBSAG001I");
  EXPECT_STREQ(info.component, "Nimb");
  EXPECT_STREQ(info.text.Cstr(), "NBSAG001I NIMBRA Server has started.");
  const CNBGError::Entry& warning = error_.GetEntries().back();
  EXPECT_FALSE(warning.information);
  EXPECT_STREQ(warning.text.Cstr(), "NBSPR002W Unknown parameter P (Location:f:3)");
}

TEST_F(CNBGErrorTest, MaskOfTheLineAndExtraMask) {
  CNBGLogsMgr::GetInstance()->SetLineLogMask(2);
  error_.SetErrorWithMask(64, "NBSIP001E", "x");
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0].mask, 66u);
}

TEST_F(CNBGErrorTest, NoLogEntriesAndPendingEntries) {
  // SetErrorNoLog marks its entry logged: the next record writes only its own entry.
  error_.SetErrorNoLog("NBSIP001E", "quiet");
  error_.SetError("NBSIP002E", "loud");
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0].text, "NBSIP002E Wrong IP address [loud].");

  // AddError with the no-log flag stays pending and goes out, first, with the next record.
  Lines().clear();
  error_.Clear();
  EXPECT_EQ(error_.AddError("QELTS055E", -1531055, MuscleString("vault said no"), "QEL", true),
            -1531055);
  EXPECT_TRUE(Lines().empty());
  error_.SetError("NBSIP001E", "next");
  ASSERT_EQ(Lines().size(), 2u);
  EXPECT_EQ(Lines()[0].text, "vault said no");
  EXPECT_EQ(Lines()[1].text, "NBSIP001E Wrong IP address or DNS name [next].");
}

TEST_F(CNBGErrorTest, LongTextsAreCutAt1023Characters) {
  const std::string arg(2000, 'x');
  error_.SetError("NBSIP001E", arg.c_str());
  EXPECT_EQ(error_.GetLastErrorText().Length(), 1023u);
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0].text.size(), 1023u);
  EXPECT_EQ(Lines()[0].text.substr(0, 40), "NBSIP001E Wrong IP address or DNS name [");
}

TEST_F(CNBGErrorTest, EmptyObjectReaders) {
  EXPECT_EQ(error_.GetCount(), 0u);
  EXPECT_EQ(error_.GetLastErrorNumber(), 0);
  EXPECT_STREQ(error_.GetLastErrorText().Cstr(), "");
  EXPECT_STREQ(error_.GetLastErrorCodeOf("Nimb"), "");
  EXPECT_EQ(error_.GetLastErrorNumberOf("Nimb"), 0);
  EXPECT_STREQ(error_.GetLastErrorTextOf("QEL").Cstr(), "");
}

TEST_F(CNBGErrorTest, ComponentReadersMatchTheWholeName) {
  error_.AddError("QELTS055E", -1531055, MuscleString("qel text"), "QEL", false);
  error_.SetError("NBSIP001E", "a");
  error_.SetError("NBSIP002E", "b");
  EXPECT_EQ(error_.GetLastErrorNumberOf("QEL"), -1531055);
  EXPECT_STREQ(error_.GetLastErrorTextOf("QEL").Cstr(), "qel text");
  EXPECT_STREQ(error_.GetLastErrorCodeOf("QEL"), "QELTS055E");
  // The terminating zero of the shorter name takes part in the comparison.
  EXPECT_EQ(error_.GetLastErrorNumberOf("QE"), 0);
  EXPECT_EQ(error_.GetLastErrorNumberOf("Nimb"), kIp002);

  std::vector<MuscleString> texts;
  EXPECT_EQ(error_.GetErrorTextsOf("Nimb", texts), 0);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_STREQ(texts[0].Cstr(), "NBSIP002E Wrong IP address [b].");
}

TEST_F(CNBGErrorTest, ErrorNumbersOfReportsATooSmallArray) {
  for (int i = 0; i < 21; ++i) {
    error_.AddError("QELTS055E", -1531000 - i, MuscleString("t"), "QEL", true);
  }
  int32_t numbers[21] = {};
  int count = 20;
  EXPECT_EQ(error_.GetErrorNumbersOf("QEL", numbers, &count), -1);
  EXPECT_EQ(count, 20);
  EXPECT_EQ(numbers[0], -1531020);  // newest first, filled up to the capacity

  count = 21;
  EXPECT_EQ(error_.GetErrorNumbersOf("QEL", numbers, &count), 0);
  EXPECT_EQ(count, 21);
  EXPECT_EQ(numbers[20], -1531000);

  error_.Clear();
  for (int i = 0; i < 20; ++i) {
    error_.AddError("QELTS055E", -1531000 - i, MuscleString("t"), "QEL", true);
  }
  count = 20;
  EXPECT_EQ(error_.GetErrorNumbersOf("QEL", numbers, &count), 0);
  EXPECT_EQ(count, 20);
}

TEST_F(CNBGErrorTest, ClearLetsTheNewestCodeBeRecordedAgain) {
  error_.SetError("NBSIP001E", "a");
  error_.Clear();
  EXPECT_EQ(error_.GetCount(), 0u);
  error_.SetError("NBSIP001E", "a");
  EXPECT_EQ(error_.GetCount(), 1u);
  EXPECT_EQ(Lines().size(), 2u);
}

TEST_F(CNBGErrorTest, UnknownCodesAndPrefixes) {
  // A known prefix without a row: recorded as -1 with the catalogue's text, no component.
  EXPECT_EQ(error_.SetError("QELXX001E"), -1);
  EXPECT_STREQ(error_.GetLastErrorText().Cstr(), "Code message [QELXX001E] does not exist.");
  EXPECT_STREQ(error_.GetEntries().front().component, "");
  // An unknown prefix raises and leaves the object as it was.
  EXPECT_THROW(error_.SetError("ABCDE001E"), CNBGExceptionAssertion);
  EXPECT_EQ(error_.GetCount(), 1u);
}

TEST_F(CNBGErrorTest, AssignmentCopiesEntriesAndFlags) {
  error_.SetError("NBSIP001E", "a");
  error_.AddError("QELTS055E", -1531055, MuscleString("pending"), "QEL", true);
  CNBGError copy;
  copy.SetError("NBSIP002E", "gone");
  copy = error_;
  ASSERT_EQ(copy.GetCount(), 2u);
  EXPECT_FALSE(copy.GetEntries().front().logged);
  EXPECT_TRUE(copy.GetEntries().back().logged);
  EXPECT_EQ(copy.GetLastErrorNumber(), -1531055);
}

TEST_F(CNBGErrorTest, LogMessageWritesWithoutRecording) {
  EXPECT_EQ(error_.LogMessage(2, "NBSIP002E", "100%"), kIp002);
  EXPECT_EQ(error_.GetCount(), 0u);
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0].mask, 2u);
  EXPECT_EQ(Lines()[0].text, "NBSIP002E Wrong IP address [100%].");
}

TEST_F(CNBGErrorTest, EachThreadHasItsOwnObject) {
  CNBGError::Current().SetError("NBSIP001E", "main");
  size_t other_count = 99;
  std::thread([&] { other_count = CNBGError::Current().GetCount(); }).join();
  EXPECT_EQ(other_count, 0u);
  EXPECT_EQ(CNBGError::Current().GetCount(), 1u);
}

// The failure road: a routine records and throws, a boundary returns the number.
void FailingRoutine(const char* text) { NBG_THROW("class CNBGErrorTest", "NBSIP002E", text); }

TEST_F(CNBGErrorTest, ThrowAndBoundary) {
  const int status = NBGBoundary([] { FailingRoutine("10.0.0.256"); });
  EXPECT_EQ(status, kIp002);
  const CNBGError& error = CNBGError::Current();
  EXPECT_EQ(error.GetCount(), 1u);
  EXPECT_STREQ(error.GetLastErrorText().Cstr(), "NBSIP002E Wrong IP address [10.0.0.256].");
  // One line for the entry, one for the exception.
  ASSERT_EQ(Lines().size(), 2u);
  EXPECT_EQ(Lines()[0].text, "NBSIP002E Wrong IP address [10.0.0.256].");
  EXPECT_EQ(Lines()[1].text.rfind("class CNBGErrorTest EXCEPTION Raised due to last error: ", 0),
            0u);
  const LogLineInfo& info = CNBGLogsMgr::GetInstance()->GetLineInfo();
  EXPECT_STREQ(info.m_component.Cstr(), "Nimb");
  EXPECT_STREQ(info.m_sourceFile.Cstr(), "CNBGError_test");
  EXPECT_EQ(NBGBoundary([] { return 7; }), 7);
}

TEST_F(CNBGErrorTest, RecordDoesNotThrow) {
  EXPECT_EQ(NBG_RECORD("class X", "NBSIP001E", "r"), kIp001);
  EXPECT_EQ(NBG_RECORD("class X", "ABCDE001E"), -1);
  EXPECT_EQ(CNBGError::Current().GetCount(), 1u);
}

TEST_F(CNBGErrorTest, BoundaryTurnsOtherExceptionsIntoCodedMessages) {
  const int32_t internal = CNBGMessages::CodeToNumber("NBSGN999E");
  EXPECT_EQ(NBGBoundary([] { throw std::runtime_error("boom"); }), internal);
  EXPECT_STREQ(CNBGError::Current().GetLastErrorText().Cstr(), "NBSGN999E Internal Error (boom)");

  CNBGError::Current().Clear();
  EXPECT_EQ(NBGBoundary([] { throw "No more TLS available"; }), internal);

  // An assertion with an explicit negative code that nobody recorded.
  CNBGError::Current().Clear();
  EXPECT_EQ(NBGBoundary([] {
              throw CNBGExceptionAssertion(MuscleString("bad filename from vault"), -1, -1,
                                           MuscleString("class Y"), CNBGWinFSFileName("Y"), 1);
            }),
            -1);
  EXPECT_STREQ(CNBGError::Current().GetLastErrorText().Cstr(), "bad filename from vault");

  // A positive code (a system error number) is never returned as a status.
  CNBGError::Current().Clear();
  EXPECT_EQ(NBGBoundary([] {
              throw CNBGExceptionAssertion(MuscleString("Assertion: Cannot set event."), 22, 0,
                                           MuscleString("class CNBGEvent"),
                                           CNBGWinFSFileName("CNBGEvent"), 1);
            }),
            internal);

  // A protocol exception keeps its code, number and component; its logger reported it already.
  CNBGError::Current().Clear();
  Lines().clear();
  EXPECT_EQ(NBGBoundary([] {
              NBVaultProtocolBaseException e("NBVaultProtocolWrongUsageException", "class Z", 0,
                                             __FILE__, __LINE__);
              e.SetMessageByCode("GXRPT001E");
              throw e;
            }),
            -6424001);
  const CNBGError::Entry& entry = CNBGError::Current().GetEntries().front();
  EXPECT_STREQ(entry.component, "NBVO");
  EXPECT_STREQ(entry.code, "GXRPT001E");
  EXPECT_TRUE(entry.logged);
  EXPECT_STREQ(entry.text.Cstr(), "GXRPT001E VaultProtocol class was not initialized.");
}

}  // namespace
