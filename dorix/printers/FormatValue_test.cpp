#include "dorix/printers/FormatValue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dorix/printers/FieldValue.h"
#include "dorix/printers/PrinterTestSupport.h"
#include "records/SNBGFileRecords.h"

namespace {

using printers_test::ScopedTimeZone;

template <typename T>
FieldValue V(const T& member) {
  return FieldTraits<T>::View(member);
}

FieldValue Text(const char* text) {
  FieldValue value;
  value.value_class = ValueClass::kText;
  value.text = text;
  return value;
}

FieldValue Bytes(const std::vector<uint8_t>& bytes) {
  FieldValue value;
  value.value_class = ValueClass::kBytes;
  value.bytes = bytes;
  return value;
}

struct Case {
  int display_type;
  FieldValue value;
  const char* expected;
  const char* why;
  bool raw = false;
};

void ExpectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "display type " << c.display_type << ": " << c.why);
    EXPECT_EQ(format_field_value(c.value, c.display_type, c.raw, false, nullptr, nullptr),
              c.expected);
  }
}

TEST(FormatValueTest, NumbersReadTheirWidthAndSign) {
  ExpectCases({
      {2, V<int32_t>(-1), "-1", "signed 32-bit"},
      {2, V<uint32_t>(0xFFFFFFFF), "-1", "the same four bytes read signed"},
      {36, V<uint32_t>(0xFFFFFFFF), "4294967295", "unsigned 32-bit"},
      {5, V<char>(static_cast<char>(0xFF)), "-1", "signed 8-bit"},
      {5, V<char>(static_cast<char>(0x80)), "-128", "the lowest 8-bit value"},
      {5, V<char>(23), "23", "an hour"},
      {13, V<int64_t>(-1), "-1", "signed 64-bit"},
      {13, V<int64_t>(4294967297), "4294967297", "all ten digits"},
      {40, V<int64_t>(4294967297), "1", "only the low 32 bits of a 64-bit number"},
      {40, V<int64_t>(2147483648), "-2147483648", "the low 32 bits read signed"},
      {23, V<uint16_t>(0xFFFF), "960", "masked with 0x3C0, not shifted"},
      {23, V<uint16_t>(0x0040), "64", "bit 0x040 alone"},
      {23, V<uint32_t>(0x00C2), "192", "a safe's options word"},
      {80, V<uint8_t>(0x41), "A", "the byte as a character"},
      {37, V<int32_t>(3), "LIST", "category type"},
      {37, V<int32_t>(4), "NUMERIC", "category type"},
      {37, V<int32_t>(5), "", "no such category type"},
      {66, V<uint32_t>(0), "", "no reason"},
      {66, V<uint32_t>(0x43), "Expired , Confirmation has been used", "the first two reasons"},
  });
}

TEST(FormatValueTest, ANumberTooNarrowForTheDisplayTypePrintsNothing) {
  // A 64-bit read of a 32-bit member would read its neighbour: nothing is read instead.
  ExpectCases({
      {13, V<int32_t>(5), "", "64-bit read of a 32-bit member"},
      {4, V<int32_t>(100000), "", "a 64-bit time in a 32-bit member"},
      {46, V<int16_t>(1), "", "32-bit read of a 16-bit member"},
      {2, Text("12"), "", "a number display type over a text"},
      {2, FieldValue{}, "", "no value at all"},
  });
}

TEST(FormatValueTest, TimesInUtcAndRaw) {
  ScopedTimeZone utc("UTC0");
  ExpectCases({
      {4, V<int64_t>(315626635), "Wed Jan 02 02:03:55 1980", "the time text, two-digit day"},
      {4, V<int64_t>(0), "--", "no date"},
      {4, V<int64_t>(-5), "--", "below 1"},
      {4, V<int64_t>(0), "0", "RAW prints the number", true},
      {4, V<int64_t>(-5), "-5", "RAW prints the number", true},
      {92, V<int32_t>(315626635), "Wed Jan 02 02:03:55 1980", "a 32-bit time"},
      {92, V<int64_t>(0x100000001), "Thu Jan 01 00:00:01 1970", "92 reads 4 bytes"},
      {92, V<int32_t>(0), "--", "no date"},
      {78, V<int64_t>(999999), "--", "below one second"},
      {78, V<int64_t>(999999), "0", "RAW prints the seconds", true},
      {78, V<int64_t>(1500000), "Thu Jan 01 00:00:01 1970", "microseconds to seconds"},
      {78, V<int64_t>(-1500000), "--", "negative"},
      {78, V<int64_t>(-1500000), "-1", "truncated toward zero", true},
  });
}

TEST(FormatValueTest, TimesAreLocal) {
  ScopedTimeZone eastern("EST5");
  ExpectCases({
      {4, V<int64_t>(315626635), "Tue Jan 01 21:03:55 1980", "five hours west of UTC"},
      {4, V<int64_t>(315626635), "315626635", "RAW is the stored number", true},
  });
}

TEST(FormatValueTest, YesAndNo) {
  ExpectCases({
      {3, V<bool>(true), "YES", "non-zero byte"},
      {3, V<bool>(false), "NO", "zero byte"},
      {85, V<bool>(true), "NO", "inverted"},
      {85, V<bool>(false), "YES", "inverted"},
      {3, V<int32_t>(256), "NO", "3 reads the lowest byte only"},
      {46, V<int32_t>(256), "YES", "46 reads all 32 bits"},
      {12, V<int16_t>(0x100), "YES", "16-bit"},
      {21, V<uint32_t>(0x00C2), "YES", "bit 0x2 of a safe's options"},
      {88, V<uint32_t>(0x00C2), "NO", "bit 0x1 of a safe's options"},
      {70, V<uint32_t>(0x8000), "YES", "bit 0x8000"},
      {70, V<uint32_t>(0x10000), "NO", "bits above the lowest 16 are not read"},
      {20, V<uint32_t>(0x400), "YES", "bit 0x400"},
      {91, V<uint32_t>(0x4000000), "YES", "bit 0x4000000"},
      {91, V<uint32_t>(0x2000000), "NO", "another bit"},
  });
}

TEST(FormatValueTest, WordsForValuesAndBits) {
  ExpectCases({
      {7, V<int16_t>(0x5), "New", "bit 0x4 is tested first"},
      {7, V<int16_t>(0x3), "Updated", "then 0x1"},
      {7, V<int16_t>(0x8), "", "no named bit"},
      {14, V<int32_t>(-1), "Offline", "a value"},
      {14, V<int32_t>(3), "", "no word for 3"},
      {53, V<uint32_t>(0x101), "EXTERNAL USER", "user bit with the external bit"},
      {53, V<uint32_t>(0x3), "USER", "the first test wins"},
      {53, V<uint32_t>(0x102), "EXTERNAL GROUP", "group bit with the external bit"},
      {53, V<uint32_t>(0x40), "UNKNOWN", "nothing named"},
      {63, V<uint32_t>(0x2), "Confirmed", "request status"},
      {64, V<int32_t>(0), "Single", "access type"},
      {64, V<int32_t>(1), "Multiple", "access type"},
      {64, V<int32_t>(2), "UNKNOWN", "out of range"},
      {65, V<int32_t>(0), "Reject", "action"},
      {65, V<int32_t>(2), "NOACTION", "action"},
      {65, V<int32_t>(3), "UNKNOWN", "out of range"},
      {65, V<int32_t>(-1), "UNKNOWN", "out of range"},
      {67, V<uint32_t>(0x6), "GetFile", "first named bit"},
      {75, V<int16_t>(0x44), "Retrieve object", "0x40 is tested before 0x4"},
      {75, V<int16_t>(0), "", "nothing set"},
      {81, V<int32_t>(0x30), "VALID", "0x10 wins"},
      {81, V<int32_t>(0x20), "INVALID", "0x20"},
      {81, V<int32_t>(0), "PENDING", "neither"},
      {84, V<int32_t>(2), "DENY", "obligations have no word"},
      {84, V<int32_t>(3), "ALLOW", "lowest bit"},
      {84, V<int32_t>(-1), "ALLOW", "lowest bit"},
  });
}

TEST(FormatValueTest, FlagLists) {
  ExpectCases({
      {6, V<int32_t>(0), "()", "nothing set"},
      {6, V<int32_t>(0x1), "()", "bit 0x1 has no name"},
      {6, V<int32_t>(0x6), "(Retrieve,Store)", "joined by a comma without a blank"},
      {6, V<int32_t>(0x2000), "(Initiate RKV change)", "one bit"},
      {6, V<int64_t>(0x7FFFFFFF00000006), "(Retrieve,Store)", "the upper 32 bits are not read"},
      {15, V<int16_t>(0x21), "(Internal Location,Unsecured Network Area)", "two ends"},
      {76, V<uint16_t>(0x7), "(New,Updated,Viewed)", "0x4 first"},
      {76, V<uint16_t>(0x6), "(New,Viewed)", "not in bit order"},
      {76, V<uint16_t>(0xFFF8), "()", "other bits ignored"},
      {86, V<uint32_t>(0x800003), "(Safes Admin,Users Admin,Reset Password)", "table order"},
  });
}

// A flag list printed before is copied for the next record that carries the same bits: the copy
// must be that of the same display type and the same bits, also after more lists than are kept
// came in between, and the list of every name must come out whole.
TEST(FormatValueTest, FlagListsPrintedAgain) {
  const char* const all_safe_flags =
      "(Retrieve,Store,Delete,Administer,Supervise,Backup,Manage owners,Access no confirmation,"
      "Validate safe content,List,Use password,Update object properties,Initiate RKV change,"
      "Initiate RKV change with manual password,Create folder,Delete folder,Move from,Move into,"
      "View audit,View permissions,Events list,Add events,Create object,Unlock object,"
      "Rename object)";
  const std::vector<Case> lists = {
      {6, V<int32_t>(0x3FFFFFE), all_safe_flags, "every name of the longest table"},
      {6, V<int32_t>(0x6), "(Retrieve,Store)", "a short list of the same type"},
      {86, V<uint32_t>(0x6), "(Safes Admin,Networks Admin)", "the same bits, another table"},
      {87, V<uint32_t>(0x6), "(Users Admin)", "the same bits, a third table"},
      {15, V<int16_t>(0x6), "(External Location,Public Location (Internet))", "and a fourth"},
      {76, V<uint16_t>(0x6), "(New,Viewed)", "and a fifth"},
      {6, V<int32_t>(0x2), "(Retrieve)", "one bit less"},
      {6, V<int32_t>(0x0), "()", "none"},
      {86, V<uint32_t>(0x3FFFFFE), "(Safes Admin,Networks Admin,Rules Admin,Categories Admin,"
                                   "Audit Admin,Backup Admin,Restore Admin,Reset Password,"
                                   "Activate Users)", "the bits of the first, another table"},
  };
  // Each list after each other: more kinds of list than are kept, in both orders, and each
  // list twice running.
  std::vector<Case> rounds;
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < lists.size(); ++i) {
      const Case& c = round == 1 ? lists[lists.size() - 1 - i] : lists[i];
      rounds.push_back(c);
      if (round == 2) {
        rounds.push_back(c);
      }
    }
  }
  ExpectCases(rounds);
}

TEST(FormatValueTest, TextsPathsAndBytes) {
  const std::string long_text(30000, 'x');
  std::vector<uint8_t> counting(64, 0);
  for (uint8_t i = 0; i < 20; ++i) {
    counting[i] = static_cast<uint8_t>(i + 1);
  }
  const std::vector<uint8_t> zeros_then_data = [] {
    std::vector<uint8_t> bytes(64, 0);
    bytes[20] = 0xAB;  // past the twentieth byte: never shown
    return bytes;
  }();
  const std::vector<uint8_t> first_byte_171 = [] {
    std::vector<uint8_t> bytes(20, 0);
    bytes[0] = 171;
    return bytes;
  }();
  const std::vector<int16_t> version{12, 2, 70, 0};
  const std::vector<int16_t> negative{-1, -1, -1, 0};
  const std::vector<int16_t> wide{100, 100, 1000, 0};
  const std::vector<int16_t> short_vector{1, 2};
  ExpectCases({
      {1, Text("Root\\Report, \"final\""), "Root\\Report, \"final\"", "unchanged"},
      {1, Text(long_text.c_str()), long_text.c_str(), "printed whole, past 22,000 bytes"},
      {16, Text("as is"), "as is", "16 writes the text itself"},
      {19, Text("Root\\Sub\\"), "Root\\Sub", "one trailing backslash goes"},
      {19, Text("Root\\Sub\\\\"), "Root\\Sub\\", "only one"},
      {19, Text(""), "", "empty"},
      {59, Text("Caf\xC3\xA9"), "Caf\xC3\xA9", "UTF-8 to the local code page (UTF-8)"},
      {59, Text("\xFF\xFE"), "Error converting UTF8 buffer to unicode buffer\n",
       "the failure text with its line end"},
      {48, Bytes(std::vector<uint8_t>(20, 0)), "", "no certificate"},
      {48, Bytes(counting), "0102030405060708090A0B0C0D0E0F1011121314", "first 20 bytes"},
      {48, Bytes(first_byte_171), "AB00000000000000000000000000000000000000", "171 first"},
      {48, Bytes(zeros_then_data), "", "bytes after the twentieth are not read"},
      {48, Bytes(std::vector<uint8_t>(10, 1)), "", "a buffer shorter than 20 bytes"},
      {48, Bytes({}), "", "a buffer never filled"},
      {79, V(version), "12.02.070", "the fourth value is not shown"},
      {79, V(negative), "-1.-1.-01", "the sign counts toward the width"},
      {79, V(wide), "100.100.1000", "nothing cut"},
      {79, V(short_vector), "", "fewer than three numbers"},
  });
}

TEST(FormatValueTest, DisplayTypesWithoutARulePrintNothing) {
  for (int type : {0, -1, 34, 41, 54, 57, 82, 83, 89, 90, 93, 1000}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(format_field_value(V<int64_t>(12345), type, false, false, nullptr, nullptr), "");
    EXPECT_EQ(format_field_value(Text("text"), type, false, false, nullptr, nullptr), "");
  }
}

TEST(FormatValueTest, FileCategoriesWithTheStatementsSeparators) {
  SNBGFileCategoriesList list;
  auto add = [&list](const char* name, const char* value) {
    auto* category = new SNBGFileCategory();
    category->NameNarrow = MuscleString(name);
    category->ValueNarrow = MuscleString(value);
    list.Categorys.push_back(category);
  };
  add("Owner", "Finance");
  add("", "dropped with its separators");
  add("Dept", "Sales");
  const FieldValue categories = V(list);

  printers_test::Statement defaults("FINDFILES", {"FILECATEGORIES"});
  defaults.AddParameter("FILECATEGORIESSEPARATOR", "#");  // the table's defaults
  defaults.AddParameter("FILECATEGORYVALUESSEPARATOR", ":");
  EXPECT_EQ(format_field_value(categories, 83, false, false, nullptr, &defaults.context()),
            "Owner:Finance#Dept:Sales#");

  printers_test::Statement own("FINDFILES", {"FILECATEGORIES"});
  own.AddParameter("FILECATEGORIESSEPARATOR", "; ");
  own.AddParameter("FILECATEGORYVALUESSEPARATOR", "=");
  EXPECT_EQ(format_field_value(categories, 83, true, true, nullptr, &own.context()),
            "Owner=Finance; Dept=Sales; ");
  // Any other display type prints nothing for a category list.
  EXPECT_EQ(format_field_value(categories, 1, false, false, nullptr, &own.context()), "");

  SNBGFileCategoriesList many;
  for (int i = 0; i < 51; ++i) {
    auto* category = new SNBGFileCategory();
    category->NameNarrow = MuscleString(("C" + std::to_string(i)).c_str());
    many.Categorys.push_back(category);
  }
  const PrintedText text = format_field_value(V(many), 83, false, false, nullptr, &own.context());
  EXPECT_NE(text.find("C49=; "), std::string::npos);
  EXPECT_EQ(text.find("C50"), std::string::npos) << "at most the first 50";

  SNBGFileCategoriesList empty;
  EXPECT_EQ(format_field_value(V(empty), 83, false, false, nullptr, &own.context()), "");
}

TEST(FormatValueTest, AuditRecordTypes) {
  ScopedTimeZone utc("UTC0");
  AuditRecordTexts record;
  record.user_name = "alice";
  record.message = "Retrieve File";
  record.info1 = "Root\\Old";
  record.info2 = "Root\\New";
  record.safe_name = "Finance";
  record.note = "audit";
  record.time = 0;
  record.action_code = 0;  // an action of kind 6
  record.request_id = 4294967297;
  struct AuditCase {
    DisplayRule rule;
    bool raw;
    const char* expected;
  };
  const AuditCase cases[] = {
      {DisplayRule::kAuditUser, false, "alice"},
      {DisplayRule::kAuditMessage, false, "Retrieve File"},
      {DisplayRule::kAuditPreviousLocation, false, "Root\\New "},    // not kind 7: the blank stays
      {DisplayRule::kAuditTime, false, "Thu Jan 01 00:00:00 1970"},  // no "--" rule
      {DisplayRule::kAuditTime, true, "0"},
      {DisplayRule::kAuditSafe, false, "Finance"},
      {DisplayRule::kAuditLocation, false, "Root\\Old"},
      {DisplayRule::kAuditCode, false, "0"},
      {DisplayRule::kAuditRequestId, false, "4294967297"},
      {DisplayRule::kAuditNote, false, "audit"},
  };
  for (const AuditCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.rule));
    PrintedText out;
    append_audit_value(out, c.rule, record, c.raw);
    EXPECT_EQ(out, c.expected);
  }
  // A field whose record is not an audit record, or that has none, prints nothing for them.
  SNBGFile file;
  for (int type : {8, 9, 10, 11, 17, 18, 60, 61, 62}) {
    EXPECT_EQ(format_field_value(Text("member"), type, false, false, &file, nullptr), "") << type;
    EXPECT_EQ(format_field_value(Text("member"), type, false, false, nullptr, nullptr), "");
  }
}

}  // namespace
