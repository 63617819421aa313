#include "quillset/OptionTable.h"

#include <gtest/gtest.h>

#include <cstring>

#include "nimbrageneric/strings/MuscleString.h"
#include "quillset/QuillsetTestSupport.h"

namespace {

TEST(OptionTableTest, RowsAreFoundByIdNotByName) {
  ToolFixture tool;
  // Rows 0 and 37 are both "Username"; the id tells them apart.
  EXPECT_EQ(FindOptionRecord(tool.context, 37), 37);
  EXPECT_EQ(FindOptionRecord(tool.context, 0), 0);
  EXPECT_EQ(FindOptionRecord(tool.context, 4), 1);
  EXPECT_EQ(FindOptionRecord(tool.context, 99), -1);
  ToolContext empty{};
  EXPECT_EQ(FindOptionRecord(empty, 0), -1);

  const struct {
    int row, command, id, type, mandatory;
    const char* name;
    const char* value;
    int min, max;
  } kRows[] = {
      {0, kCommandPassword, 0, kOptionString, 1, "Username", "", 1, 512},
      {1, kCommandPassword, 4, kOptionSecret, 1, "Password", "", 1, 255},
      {3, kCommandPassword, 5, kOptionString, 0, "ExternalAuth", "None", 1, 10},
      {19, kCommandPassword, 17, kOptionYesNo, 0, "InitToken", "No", 1, 4},
      {26, kCommandPKI, 26, kOptionYesNo, 0, "IPAddress", "No", 1, 255},
      {30, kCommandProxy, 30, kOptionSecret, 1, "ProxyPassword", "", 1, 255},
      {50, kCommandKeyPair, 38, kOptionYesNo, 0, "DisplayRestrictions", "No", 1, 4},
      {53, kCommandConvert, 53, kOptionString, 0, "OSUsername", "", 1, 255},
  };
  for (const auto& r : kRows) {
    SCOPED_TRACE(r.row);
    const OptionRecord& row = tool.options[r.row];
    EXPECT_EQ(row.command, r.command);
    EXPECT_EQ(row.id, r.id);
    EXPECT_EQ(row.type, r.type);
    EXPECT_EQ(row.mandatory, r.mandatory);
    EXPECT_STREQ(row.name, r.name);
    EXPECT_STREQ(row.value, r.value);
    EXPECT_EQ(row.min_length, r.min);
    EXPECT_EQ(row.max_length, r.max);
  }
}

TEST(OptionTableTest, AccessorsReadOnlyWhatIsSet) {
  ToolFixture tool;
  bool on = true;
  // A yes/no row is off until it is set, whatever its value text says.
  std::strcpy(tool.Row(3).value, "yes");
  GetYesNoOption(tool.context, 3, on);
  EXPECT_FALSE(on);
  tool.Row(3).IsSet = 1;
  GetYesNoOption(tool.context, 3, on);
  EXPECT_TRUE(on);
  GetYesNoOption(tool.context, 99, on);
  EXPECT_FALSE(on);

  char text[8] = "junk";
  EXPECT_FALSE(GetStringOption(tool.context, 5, text, sizeof(text)));  // default "None", not set
  EXPECT_STREQ(text, "");
  std::strcpy(tool.Row(5).value, "Radius-and-more");
  tool.Row(5).IsSet = 1;
  EXPECT_TRUE(GetStringOption(tool.context, 5, text, sizeof(text)));
  EXPECT_STREQ(text, "Radius-");  // cut to the buffer

  MuscleString value("old");
  EXPECT_EQ(GetStringOptionInto(tool.context, 6, value), 5);
  EXPECT_STREQ(value.Cstr(), "");
  EXPECT_EQ(GetStringOptionInto(tool.context, 5, value), 3);
  EXPECT_STREQ(value.Cstr(), "Radius-and-more");
  EXPECT_EQ(GetStringOptionInto(tool.context, 99, value), -1);
}

TEST(OptionTableTest, WipeZeroesValuesNamesAndDescriptions) {
  ToolFixture tool;
  std::strcpy(tool.Row(4).value, "s3cret");
  WipeOptionTable(tool.options, kOptionCount);
  for (const OptionRecord& row : tool.options) {
    for (char c : row.value) ASSERT_EQ(c, '\0');
    for (char c : row.name) ASSERT_EQ(c, '\0');
    for (char c : row.description) ASSERT_EQ(c, '\0');
  }
}

TEST(OptionTableTest, ApplicationTypeList) {
  EXPECT_STREQ(GetAppTypeName(0), "UNKNOWN");
  EXPECT_STREQ(GetAppTypeName(50), "CUSTOM");
  EXPECT_STREQ(GetAppTypeName(51), "");  // the first empty row ends the list
  EXPECT_STREQ(GetAppTypeName(59), "");
  EXPECT_EQ(GetAppTypeName(60), nullptr);
  EXPECT_EQ(GetAppTypeName(-1), nullptr);
  EXPECT_TRUE(IsStrengthExemptAppType("cluster"));
  EXPECT_TRUE(IsStrengthExemptAppType("DRSVC"));
  EXPECT_FALSE(IsStrengthExemptAppType("DORIX"));
  EXPECT_FALSE(IsStrengthExemptAppType(nullptr));
}

}  // namespace
