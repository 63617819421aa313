#include "nimbrageneric/parms/CNBGParmsException.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "nimbrageneric/core/CNBGError.h"

namespace {

TEST(CNBGParmsExceptionTest, TableTextsAreThoseCallersQuote) {
  // Written out by hand, typos and odd punctuation included: these reach log files and other
  // programs match on them.
  const struct {
    int32_t code;
    const char* text;
  } kRows[] = {
      {0, "Attribute has no default"},
      {8, "Parms file [%s] line [%d]: Unexpected quotes before parameter specifed"},
      {19, "Parms file [%s]: Write to file during save failed"},
      {20, "Parms file [%s] line [%d]: Missing value after separation character."},
      {33, "Parms file [%s] line [%d]: Parameter <%s> %s value must be one of the following: %s"},
      {37, "Parms file [%s] line [%d]: Section with name [%s] already exists"},
      {46, "Buffer is empty. Can't reference void*"},
      {53, "Unknown error occurred"},
      {54,
       "Parms file [%s] line [%d]: Parameter <%s> %s value must be positive or negative number"},
      {55,
       "Parms file [%s] is too large: a parameters file holds at most %d bytes, %d lines and %d "
       "values"},
      {56, "Parms file [%s] line [%d]: the line holds %d bytes, more than the %d a line may hold"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.code);
    EXPECT_STREQ(GetParmsErrorText(row.code), row.text);
  }
  // Codes outside the table read as "unknown".
  EXPECT_STREQ(GetParmsErrorText(kParmsErrorTextCount), "Unknown error occurred");
  EXPECT_STREQ(GetParmsErrorText(-1), "Unknown error occurred");
  for (int32_t code = 0; code < kParmsErrorTextCount; ++code) {
    EXPECT_GT(std::strlen(GetParmsErrorText(code)), 0u) << code;
  }
}

TEST(CNBGParmsExceptionTest, ReasonIsTheFormattedTableText) {
  const CNBGParmsException e("class CNBGParmsStreamFile", kParmsErrOutOfRange, 0, "Unit.cpp", 42,
                             {"/etc/v.conf", 7, MuscleString("Port"), "1st", 1, 65535});
  EXPECT_EQ(e.GetReason(),
            "Parms file [/etc/v.conf] line [7]: Parameter <Port> 1st value must be in range "
            "(1 - 65535)");
  EXPECT_EQ(e.GetCode(), 32);
  EXPECT_EQ(e.GetCodeEx(), 0);
  EXPECT_EQ(e.GetTypeName(), "CNBGParmsException");
  EXPECT_EQ(e.GetClassName(), "class CNBGParmsStreamFile");
  EXPECT_EQ(e.GetSourceFile(), "Unit.cpp");
  EXPECT_EQ(e.GetLine(), 42);
  const CNBGParmsException copy(e);
  EXPECT_EQ(copy.GetReason(), e.GetReason());
}

TEST(CNBGParmsExceptionTest, FormattingNeverReadsPastItsArguments) {
  // Too few arguments leave conversions empty; too many are ignored.
  EXPECT_EQ(CNBGParmsException::FormatText(kParmsErrOpenQuotes, {"f"}),
            "Parms file [f] line []: Missing quotes closing");
  EXPECT_EQ(CNBGParmsException::FormatText(kParmsErrNoDefault, {"x", 1}),
            "Attribute has no default");
  // A number where a text is expected is written as a number.
  EXPECT_EQ(CNBGParmsException::FormatText(kParmsErrOpenFailed, {12}),
            "Parms file [12] open failed");
}

TEST(CNBGParmsExceptionTest, RecordErrorReportsNBSPR001E) {
  CNBGError& error = CNBGError::Current();
  error.Clear();
  const CNBGParmsException e("class CNBGParmsStream", kParmsErrUpdateNoParm, 0, "Unit.cpp", 9,
                             {"\\Key", "/tmp/x.conf"});
  EXPECT_EQ(e.RecordError(/*log_it=*/false), -2422001);
  ASSERT_EQ(error.GetCount(), 1u);
  EXPECT_STREQ(error.GetLastErrorText().Cstr(),
               "NBSPR001E Error parsing parameters file (Location:Unit.cpp:9), Reason: Failed "
               "updating parameter [\\Key] in file [/tmp/x.conf], parameter does not exist.");
  EXPECT_TRUE(error.GetEntries().front().logged);
  error.Clear();
}

}  // namespace
