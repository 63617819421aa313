#include "nimbrageneric/core/CNBGMessages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "nimbrageneric/core/CNBGExceptionAssertion.h"

namespace {

int32_t FormatCode(char* out, size_t out_size, const char* code, ...) {
  va_list args;
  va_start(args, code);
  const int32_t number = CNBGMessages::GetInstance().FormatV(out, out_size, code, args);
  va_end(args);
  return number;
}

std::string ReasonOf(const char* code) {
  try {
    CNBGMessages::CodeToNumber(code);
  } catch (const CNBGExceptionAssertion& e) {
    return e.GetReason().Cstr();
  }
  return "(no exception)";
}

TEST(CNBGMessagesTest, CodeToNumberFollowsTheRule) {
  const struct {
    const char* code;
    int32_t number;
  } kCases[] = {
      {"NBSGE007E", -2166007}, {"NBSGG004E", -2168004},
      {"NBSPR002W", 2422002},  {"NBSAG001I", 2006001},
      {"NBSTM000S", -2525000}, {"NBSTM058E", -2525058},
      {"NBS8N001E", -1770001},  // a digit in the family: negative family part, accepted
      {"GXRPT001E", -6424001}, {"QELTS055E", -1531055},  // numbered without a catalogue row
      {"NBSVM005E", -2579005}, {"NBSVM005W", 2579005},
      {"NBSRS0091I", 2477009},  // ten characters: only the sixth to eighth are read
      {"NBSGE007U", -2166007}, {"NBSGE007X", -1},  // not a severity letter
      {"NBSGE007e", -1},                           // severity letters are upper case
      {"NBSe]001E", -3000001},  // family part exactly 1,000,000: the largest accepted
      {"NBSGE 07E", -2166007},  // the digits are read like atoi: leading blank skipped
      {"NBSGEx07E", -2166000},  // no digit: 0
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(CNBGMessages::CodeToNumber(c.code), c.number);
  }
}

TEST(CNBGMessagesTest, CodesTheRuleRejectsRaise) {
  // One step above the family limit (1,001,000).
  EXPECT_EQ(ReasonOf("NBSe^001E"), "Message characters NBSe^001E are problematic.");
  // Prefixes compare exactly and case-sensitively.
  EXPECT_EQ(ReasonOf("nbsGE007E"), "undefined message prefix for: nbsGE007E");
  EXPECT_EQ(ReasonOf("ABCGE007E"), "undefined message prefix for: ABCGE007E");
  EXPECT_EQ(ReasonOf("NB"), "undefined message prefix for: NB");
  // The reason is cut at 128 characters.
  const std::string long_code = "XYZ" + std::string(300, 'A');
  EXPECT_EQ(ReasonOf(long_code.c_str()).size(), 128u);
  EXPECT_THROW(CNBGMessages::FindPrefix("KFZ001E"), CNBGExceptionAssertion);
  EXPECT_EQ(CNBGMessages::FindPrefix("DWZAB001E").base, 4000000);
}

TEST(CNBGMessagesTest, CatalogueHoldsEveryRowOnceWithItsCodeInFront) {
  const CNBGMessages& catalogue = CNBGMessages::GetInstance();
  size_t rows = 0;
  std::set<std::string> codes;
  for (const CNBGMessageRow& row : NBGMessageRows()) {
    if (row.code() == nullptr) {
      continue;
    }
    ++rows;
    codes.insert(row.code());
    SCOPED_TRACE(row.code());
    const CNBGMessages::Entry* entry = catalogue.Find(CNBGMessages::CodeToNumber(row.code()));
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->code.Cstr(), row.code());
    EXPECT_EQ(std::string(entry->text.Cstr()), std::string(row.code()) + " " + row.text());
    EXPECT_STREQ(entry->component, "Nimb");
  }
  // The map is keyed by number, so equal sizes mean every row has a number of its own.
  EXPECT_EQ(catalogue.GetEntries().size(), rows);
  EXPECT_EQ(codes.size(), rows);
}

// The rows name their texts by place in one block: a place off by one text would give a row
// its neighbour's text, or a table's name as a message. Each table's first row, a row made of
// several literals and the last row, against their texts as written.
TEST(CNBGMessagesTest, RowsAtTheTablesEdgesKeepTheirOwnTexts) {
  const struct {
    const char* code;
    const char* text;
  } kRowsAsWritten[] = {
      {"NBSGE003E", "NBSGE003E Communication error."},
      {"NBSIP001E", "NBSIP001E Wrong IP address or DNS name [%s]."},
      {"NBSCS001E", "NBSCS001E Client service operation failed."},
      {"NBSAG001I", "NBSAG001I NIMBRA Server has started."},
      {"NBS8N001E", "NBS8N001E CNBGI18NString class was not initialized."},
      {"GXRPT001E", "GXRPT001E VaultProtocol class was not initialized."},
      {"NBSTM056E",
       "NBSTM056E Error during Bundle chain. This service UIOutputFinalizeOneItem callback "
       "implementation differs than previous services which has already been chained. Service "
       "was not chained."},
      {"GXRPT134E", "GXRPT134E VaultProtocol error."},
  };
  for (const auto& row : kRowsAsWritten) {
    SCOPED_TRACE(row.code);
    EXPECT_STREQ(CNBGMessages::GetInstance().GetText(row.code).Cstr(), row.text);
  }
  // The openers give the loader classes' names, in load order, and no code.
  std::vector<std::string> openers;
  for (const CNBGMessageRow& row : NBGMessageRows()) {
    if (row.code() == nullptr) {
      openers.push_back(row.text());
    }
  }
  EXPECT_EQ(openers, (std::vector<std::string>{"CNBGMessagesGenPrivate", "CNBGMessagesGenGpl",
                                               "CNBGMessagesClient", "CNBGMessagesServer",
                                               "CNBGMessagesI18N", "CNBGMessagesSedes"}));
}

TEST(CNBGMessagesTest, ShippedTablesHaveTheirRowCounts) {
  const struct {
    const char* table;
    size_t rows;
  } kTables[] = {{"CNBGMessagesGenPrivate", 60}, {"CNBGMessagesGenGpl", 186},
                 {"CNBGMessagesClient", 50},     {"CNBGMessagesServer", 151},
                 {"CNBGMessagesI18N", 60},       {"CNBGMessagesSedes", 45}};
  for (const auto& t : kTables) {
    SCOPED_TRACE(t.table);
    EXPECT_EQ(NBGMessageTableSize(t.table), t.rows);
  }
  EXPECT_EQ(CNBGMessages::GetInstance().GetEntries().size(), CNBGMessages::kMessageCount);
}

TEST(CNBGMessagesTest, LookupOfACodeWithoutRow) {
  MuscleString text;
  const char* component = "unset";
  EXPECT_EQ(CNBGMessages::GetInstance().Lookup("QELTS055E", text, &component), -1);
  EXPECT_STREQ(text.Cstr(), "Code message [QELTS055E] does not exist.");
  EXPECT_STREQ(component, "");
  EXPECT_STREQ(CNBGMessages::GetInstance().GetText("QELTS055E").Cstr(),
               "Code message [QELTS055E] does not exist.");
}

TEST(CNBGMessagesTest, LookupOfARow) {
  MuscleString text;
  const char* component = nullptr;
  EXPECT_EQ(CNBGMessages::GetInstance().Lookup("NBSTM058E", text, &component), -2525058);
  EXPECT_STREQ(text.Cstr(),
               "NBSTM058E Failed to lock credential file [%s] (diagnostic information: %d, %d).");
  EXPECT_STREQ(component, "Nimb");
}

TEST(CNBGMessagesTest, FormatVFormatsAndCuts) {
  char out[256];
  EXPECT_EQ(FormatCode(out, sizeof out, "NBSIP001E", "host?"), -2231001);
  EXPECT_STREQ(out, "NBSIP001E Wrong IP address or DNS name [host?].");

  char small[12];
  EXPECT_EQ(FormatCode(small, sizeof small, "NBSIP001E", "host?"), -2231001);
  EXPECT_STREQ(small, "NBSIP001E W");

  char one[1] = {'x'};
  EXPECT_EQ(FormatCode(one, sizeof one, "NBSIP001E", "host?"), -2231001);
  EXPECT_EQ(one[0], '\0');
}

TEST(CNBGMessagesTest, CodeWithoutRowIsNeverUsedAsAFormat) {
  // A code from outside may carry conversions; they must come out as text.
  char out[128];
  EXPECT_EQ(FormatCode(out, sizeof out, "QEL%s%n1E"), -1);
  EXPECT_STREQ(out, "Code message [QEL%s%n1E] does not exist.");
}

TEST(CNBGMessagesTest, AddingARowAgainRaisesAndKeepsTheOlderEntry) {
  CNBGMessages catalogue;
  catalogue.LoadAllTables();
  const size_t before = catalogue.GetEntries().size();
  try {
    catalogue.AddMessage("NBSIP001E", "another text", "Test");
    FAIL() << "no exception";
  } catch (const CNBGExceptionAssertion& e) {
    EXPECT_STREQ(e.GetReason().Cstr(), "Duplicates Codes: NBSIP001E - NBSIP001E");
  }
  EXPECT_EQ(catalogue.GetEntries().size(), before);
  EXPECT_STREQ(catalogue.GetText("NBSIP001E").Cstr(),
               "NBSIP001E Wrong IP address or DNS name [%s].");
}

TEST(CNBGMessagesTest, AddMessageKeepsFourCharactersOfTheComponent) {
  CNBGMessages catalogue;
  EXPECT_EQ(catalogue.AddMessage("KFQAB001W", "t", "LONGNAME"), 0);
  const CNBGMessages::Entry* entry = catalogue.Find(CNBGMessages::CodeToNumber("KFQAB001W"));
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->component, "LONG");
  EXPECT_STREQ(entry->text.Cstr(), "KFQAB001W t");
  EXPECT_THROW(catalogue.AddMessage("ABCAB001E", "t", "Nimb"), CNBGExceptionAssertion);
}

}  // namespace
