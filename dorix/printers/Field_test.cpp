#include "dorix/printers/Field.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dorix/printers/PrinterTestSupport.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/strings/Stringic.h"
#include "nimbrageneric/strings/destructablestring.h"
#include "nimbrageneric/util/CNBGBuffer.h"
#include "nimbrageneric/util/CNBGDestructableBuffer.h"
#include "records/SNBGFileRecords.h"
#include "records/SNBGSafeResultRecords.h"

namespace {

template <typename T>
PrintedText PrintOf(const T& value, int display_type, const SNBGBase* record = nullptr) {
  const Field<T> field("Member", &value, nullptr, record);
  return field.Print(display_type, false, false);
}

TEST(FieldTest, CharactersAreSignExtended) {
  SNBGSafeDetails details;
  struct Case {
    char stored;
    const char* expected;
  } cases[] = {
      {23, "23"}, {0, "0"}, {static_cast<char>(0xFF), "-1"}, {static_cast<char>(0x80), "-128"}};
  for (const Case& c : cases) {
    details.FromHour = c.stored;
    const Field<char> field("FromHour", &details.FromHour, nullptr, &details);
    EXPECT_EQ(field.Print(5, false, false), c.expected);
    // A 32-bit read sees the sign-extended copy, never the members after FromHour.
    EXPECT_EQ(field.Print(2, false, false), c.expected);
  }
}

TEST(FieldTest, StringsPrintTheirTextAndStayUnchanged) {
  EXPECT_EQ(PrintOf(Stringic(), 1), "") << "a string without text";
  const MuscleString name("Report.txt");
  EXPECT_EQ(PrintOf(name, 1), "Report.txt");
  EXPECT_STREQ(name.Cstr(), "Report.txt");
  const CNBGVaultFileName path("Root\\Sub\\");
  const Field<CNBGVaultFileName> field("Path", &path, nullptr, nullptr);
  EXPECT_EQ(field.Print(19, false, true), "Root\\Sub");
  EXPECT_EQ(field.Print(19, false, true), "Root\\Sub") << "the same text again";
}

TEST(FieldTest, PasswordsPrintWholeFromTheWipingMember) {
  const destructablestring empty;
  EXPECT_EQ(PrintOf(empty, 1), "");
  const destructablestring password("p\"a,ss word");
  EXPECT_EQ(PrintOf(password, 1), "p\"a,ss word") << "in full, unmasked";
  const std::string long_text(25000, 'k');
  const destructablestring long_password(long_text.c_str());
  EXPECT_EQ(PrintOf(long_password, 1).size(), long_text.size()) << "not cut at 22,000 bytes";
}

TEST(FieldTest, UnicodeStringsPrintInTheLocalCodePage) {
  printers_test::StartUnicodeLayer();
  CNBGI18NString name(2, "Caf\xC3\xA9");
  EXPECT_EQ(PrintOf(name, 1), "Caf\xC3\xA9");
  EXPECT_EQ(PrintOf(CNBGI18NString(), 1), "");
}

TEST(FieldTest, NumbersBooleansAndEnumerations) {
  EXPECT_EQ(PrintOf(true, 3), "YES") << "one byte";
  EXPECT_EQ(PrintOf(uint16_t{0xFFFF}, 23), "960");
  enum class Effect : int32_t { kDeny = 0, kAllow = 1, kObligations = 2 };
  EXPECT_EQ(PrintOf(Effect::kObligations, 84), "DENY");
  EXPECT_EQ(PrintOf(Effect::kAllow, 84), "ALLOW");
  EXPECT_EQ(PrintOf(static_cast<Effect>(-1), 64), "UNKNOWN");
}

TEST(FieldTest, ValuesThatCannotBeReadPrintNothing) {
  // A fingerprint buffer that no reply filled, and one shorter than the 20 bytes read.
  EXPECT_EQ(PrintOf(CNBGDestructableBuffer(), 48), "");
  EXPECT_EQ(PrintOf(CNBGDestructableBuffer(8), 48), "");
  std::vector<uint8_t> bytes(64, 0);
  bytes[19] = 1;
  EXPECT_EQ(PrintOf(CNBGDestructableBuffer(bytes.data(), 64), 48),
            "0000000000000000000000000000000000000001");
  // A buffer without data: no exception for the missing data, just no text.
  EXPECT_EQ(PrintOf(CNBGBuffer(), 1), "");
  CNBGBuffer text;
  text.Assign("abc", 3);
  EXPECT_EQ(PrintOf(text, 1), "abc");
  EXPECT_EQ(PrintOf(std::vector<int16_t>(), 79), "") << "an empty vector";
  const Field<int64_t> no_member("SYSTIME", nullptr, nullptr, nullptr);
  EXPECT_EQ(no_member.Print(4, false, false), "");
  // 64 bits are not read from a 32-bit member.
  EXPECT_EQ(PrintOf(int32_t{7}, 13), "");
}

TEST(FieldTest, PrintToAppendsWhatPrintReturns) {
  // A printer appends each value to the line it builds: what is added must be the value's own
  // text, whatever the line holds already, also where nothing prints.
  printers_test::StartUnicodeLayer();
  SNBGSafe safe;
  safe.SafeName = "Payroll";
  safe.AccessLevel = -5;
  safe.SafeOptions = 0xFFFFFFFFu;
  safe.OpenDate = 1600000000;
  safe.bNewNotes = true;
  const CNBGI18NString location(2, "Caf\xC3\xA9");
  const Field<Stringic> name("SafeName", &safe.SafeName, nullptr, &safe);
  const Field<int32_t> level("AccessLevel", &safe.AccessLevel, nullptr, &safe);
  const Field<uint32_t> options("SafeOptions", &safe.SafeOptions, nullptr, &safe);
  const Field<int64_t> opened("OpenDate", &safe.OpenDate, nullptr, &safe);
  const Field<bool> notes("bNewNotes", &safe.bNewNotes, nullptr, &safe);
  const Field<CNBGI18NString> place("Location", &location, nullptr, &safe);
  const Field<int64_t> no_member("SYSTIME", nullptr, nullptr, nullptr);
  const struct {
    const IField* field;
    int display_type;
    bool raw;
  } cases[] = {
      {&name, 1, false},      {&level, 2, false},  {&options, 23, false},
      {&opened, 4, false},    {&opened, 4, true},  {&notes, 3, false},
      {&place, 1, false},     {&level, 13, false},  // 64 bits of a 32-bit member: nothing
      {&no_member, 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display_type);
    PrintedText line("\"before\" ");
    c.field->PrintTo(line, c.display_type, c.raw, false);
    EXPECT_EQ(line, "\"before\" " + c.field->Print(c.display_type, c.raw, false));
  }
}

TEST(FieldTest, AFieldWithoutARecordPrintsNothingForTheAuditTypes) {
  const Stringic user("alice");
  EXPECT_EQ(PrintOf(user, 8), "");
  SNBGFile file;
  EXPECT_EQ(PrintOf(user, 8, &file), "") << "a record that is not an audit record";
}

}  // namespace
