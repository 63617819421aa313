#include "dorix/CommandTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Every row of the table file reached the expanded table, in order, with its columns.
TEST(CommandTableTest, EveryRowIsExpanded) {
  int index = -1;
  int param = 0;
  int output = 0;
  int rows = 0;
#define NB_NO_DEFAULT nullptr
#define NB_COMMAND(NAME, EXECUTOR)                                \
  ++index;                                                        \
  param = 0;                                                      \
  output = 0;                                                     \
  ASSERT_LT(index, kCommandCount);                                \
  EXPECT_STREQ(kCommandTable[index].name, NAME);                  \
  EXPECT_EQ(kCommandTable[index].executor, ExecutorId::EXECUTOR); \
  EXPECT_EQ(find_command(NAME), index);
#define NB_PARAM(NAME, TYPE, MANDATORY, DEFAULT)                                    \
  {                                                                                 \
    const CommandParamSpec& spec = kCommandTable[index].params[param++];            \
    EXPECT_STREQ(spec.name, NAME);                                                  \
    EXPECT_EQ(spec.mandatory, MANDATORY);                                           \
    const char* expected_default = DEFAULT;                                         \
    if (expected_default == nullptr) {                                              \
      EXPECT_EQ(spec.default_value, nullptr);                                       \
    } else {                                                                        \
      EXPECT_STREQ(spec.default_value, expected_default);                           \
    }                                                                               \
    EXPECT_EQ(std::string(#TYPE) == "STRING", spec.type == ParameterType::kString); \
    ++rows;                                                                         \
  }
#define NB_ENUM_PARAM(NAME, MANDATORY, DEFAULT, WORDS)                   \
  {                                                                      \
    const CommandParamSpec& spec = kCommandTable[index].params[param++]; \
    EXPECT_STREQ(spec.name, NAME);                                       \
    EXPECT_EQ(spec.type, ParameterType::kEnum);                          \
    EXPECT_STREQ(spec.enum_words, WORDS);                                \
    ++rows;                                                              \
  }
#define NB_OUTPUT(NAME, MEMBER, DISPLAYTYPE)                                \
  {                                                                         \
    const CommandOutputSlot& slot = kCommandTable[index].outputs[output++]; \
    EXPECT_STREQ(slot.output_name, NAME);                                   \
    EXPECT_STREQ(slot.member_name, MEMBER);                                 \
    EXPECT_EQ(slot.display_type, DISPLAYTYPE);                              \
    ++rows;                                                                 \
  }
#define NB_END_COMMAND()                              \
  EXPECT_EQ(kCommandTable[index].param_count, param); \
  EXPECT_EQ(kCommandTable[index].output_count, output);
#include "dorix/CommandTable.def"
#undef NB_NO_DEFAULT
  EXPECT_EQ(index + 1, kCommandCount);
  EXPECT_GT(rows, 0);
}

TEST(CommandTableTest, SecretsAreMarkedFromTheirNames) {
  struct Case {
    const char* name;
    bool secret;
  };
  const Case kCases[] = {
      {"PASSWORD", true},   {"NEWPASSWORD", true}, {"PROXYPASSWORD", true},
      {"PIN", true},        {"SECRET", true},      {"PASSPHRASE", true},
      {"PRIVATEKEY", true}, {"USER", false},       {"NTAUTHAGENTKEYFILENAME", false},
      {"LOGONFILE", false}, {"SPINDLE", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_secret_parameter_name(c.name), c.secret);
  }
  // In the table only text parameters carry the mark: a YES/NO switch named after a password
  // holds no secret.
  for (int i = 0; i < kCommandCount; ++i) {
    const CommandTableEntry& entry = kCommandTable[i];
    for (int p = 0; p < entry.param_count; ++p) {
      SCOPED_TRACE(std::string(entry.name) + " " + entry.params[p].name);
      EXPECT_EQ(entry.params[p].secret, entry.params[p].type == ParameterType::kString &&
                                            is_secret_parameter_name(entry.params[p].name));
    }
  }
}

TEST(CommandTableTest, LookupIgnoresCase) {
  const int index = find_command("version");
  ASSERT_GE(index, 0);
  EXPECT_STREQ(kCommandTable[index].name, "VERSION");
  EXPECT_EQ(find_command("NOSUCHCOMMAND"), -1);
  const int logon = find_command("LOGON");
  ASSERT_GE(logon, 0);
  ASSERT_NE(find_param_spec(kCommandTable[logon], "password"), nullptr);
  EXPECT_TRUE(find_param_spec(kCommandTable[logon], "password")->secret);
  EXPECT_EQ(find_param_spec(kCommandTable[logon], "NOSUCH"), nullptr);
}

}  // namespace
