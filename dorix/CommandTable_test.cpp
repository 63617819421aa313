#include "dorix/CommandTable.h"

#include <gtest/gtest.h>

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

namespace {

// The rows of the table file as they are written, to check the expanded table against.
struct Row {
  char kind;  // C command, P parameter, E enumeration parameter, S session selector, O output,
              // X end
  const char* name;
  const char* column;         // the executor, the type word, the words or the member
  const char* default_value;  // null: none
  int display_type;
  bool mandatory;
};
#define NB_NO_DEFAULT nullptr
#define NB_COMMAND(NAME, EXECUTOR) {'C', NAME, #EXECUTOR, nullptr, 0, false},
#define NB_PARAM(NAME, TYPE, MANDATORY, DEFAULT) {'P', NAME, #TYPE, DEFAULT, 0, MANDATORY},
#define NB_ENUM_PARAM(NAME, MANDATORY, DEFAULT, WORDS) {'E', NAME, WORDS, DEFAULT, 0, MANDATORY},
#define NB_SESSION_PARAM(NAME) {'S', NAME, "STRING", nullptr, 0, false},
#define NB_OUTPUT(NAME, MEMBER, DISPLAYTYPE) {'O', NAME, MEMBER, nullptr, DISPLAYTYPE, false},
#define NB_END_COMMAND() {'X', nullptr, nullptr, nullptr, 0, false},
const Row kRows[] = {
#include "dorix/CommandTable.def"
};
#undef NB_NO_DEFAULT

ParameterType TypeOfWord(const std::string& word) {
  if (word == "INT") {
    return ParameterType::kInt;
  }
  if (word == "INT64") {
    return ParameterType::kInt64;
  }
  if (word == "YESNO") {
    return ParameterType::kYesNo;
  }
  if (word == "DATE") {
    return ParameterType::kDate;
  }
  return ParameterType::kString;
}

// Every row of the table file reached the expanded table, in order, with its columns.
TEST(CommandTableTest, EveryRowIsExpanded) {
  int index = -1;
  int param = 0;
  int output = 0;
  for (const Row& row : kRows) {
    SCOPED_TRACE(std::string(index >= 0 ? kCommandTable[index].name : "") + " " +
                 (row.name != nullptr ? row.name : "end"));
    if (row.kind == 'C') {
      ++index;
      param = 0;
      output = 0;
      ASSERT_LT(index, kCommandCount);
      EXPECT_STREQ(kCommandTable[index].name, row.name);
      EXPECT_STREQ(executor_name(kCommandTable[index].executor), row.column);
      EXPECT_EQ(find_command(row.name), index);
    } else if (row.kind == 'P' || row.kind == 'E' || row.kind == 'S') {
      const CommandParamDef& param_def = kCommandTable[index].params[param++];
      EXPECT_STREQ(param_def.name, row.name);
      EXPECT_EQ(param_def.mandatory, row.mandatory);
      EXPECT_EQ(param_def.session_selector, row.kind == 'S');
      if (row.default_value == nullptr) {
        EXPECT_EQ(param_def.default_value, nullptr);
      } else {
        EXPECT_STREQ(param_def.default_value, row.default_value);
      }
      if (row.kind == 'E') {
        EXPECT_EQ(param_def.type, ParameterType::kEnum);
        EXPECT_STREQ(param_def.enum_words, row.column);
      } else {
        EXPECT_EQ(param_def.type, TypeOfWord(row.column));
      }
    } else if (row.kind == 'O') {
      const CommandOutputSlot& slot = kCommandTable[index].outputs[output++];
      EXPECT_STREQ(slot.output_name, row.name);
      EXPECT_STREQ(slot.member_name, row.column);
      EXPECT_EQ(slot.display_type, row.display_type);
    } else {
      EXPECT_EQ(kCommandTable[index].param_count, param);
      EXPECT_EQ(kCommandTable[index].output_count, output);
    }
  }
  EXPECT_EQ(index + 1, kCommandCount);
}

// The table's texts lie one after another in one block, in row order, and the table holds only
// their places in it; lookups by name find them in any case. An entry made at run time may
// name texts of its own.
TEST(CommandTableTest, ParameterTextsLieInOneBlockInRowOrder) {
  uintptr_t next = 0;
  for (int i = 0; i < kCommandCount; ++i) {
    const CommandTableEntry& entry = kCommandTable[i];
    for (int p = 0; p < entry.param_count; ++p) {
      const CommandParamDef& param_def = entry.params[p];
      SCOPED_TRACE(std::string(entry.name) + " " + static_cast<const char*>(param_def.name));
      ASSERT_EQ(param_def.name.offset(), next);
      EXPECT_EQ(static_cast<const char*>(param_def.name), kCommandTexts + next);
      next += std::strlen(param_def.name) + 1;
      if (param_def.default_value != nullptr) {
        EXPECT_EQ(param_def.default_value.offset(), next);
      }
      next += std::strlen(kCommandTexts + next) + 1;  // the default, or "" for none
      if (param_def.type == ParameterType::kEnum) {
        EXPECT_EQ(param_def.enum_words.offset(), next);
        next += std::strlen(param_def.enum_words) + 1;
      } else {
        EXPECT_EQ(param_def.enum_words, nullptr);
      }
    }
  }
  const struct {
    const char* command;
    const char* param;
  } kLookups[] = {{"logon", "password"}, {"SafesList", "OUTPUT"}, {"INIT", "CtlFileName"}};
  for (const auto& l : kLookups) {
    SCOPED_TRACE(l.command);
    const int index = find_command(l.command);
    ASSERT_GE(index, 0);
    EXPECT_EQ(strcasecmp(kCommandTable[index].name, l.command), 0);
    const CommandParamDef* param_def = find_param_def(kCommandTable[index], l.param);
    if (std::strcmp(l.param, "OUTPUT") == 0) {
      EXPECT_EQ(param_def, nullptr) << "the output clause is no parameter";
    } else {
      ASSERT_NE(param_def, nullptr);
      EXPECT_EQ(strcasecmp(param_def->name, l.param), 0);
    }
  }
  EXPECT_EQ(find_command("NOSUCHCOMMAND"), -1);
  static const char kOwn[] = "OWNTEXT";
  EXPECT_EQ(static_cast<const char*>(TableText::Of(kOwn)), kOwn);
  EXPECT_EQ(TableText::Of(nullptr), nullptr);
}

// find_command halves the table: every command is found in any case, and a word that is no
// command is not, wherever it would sort (before the first, after the last, beside a command of
// which it is a prefix or an extension).
TEST(CommandTableTest, EveryCommandIsFoundInAnyCaseAndNothingElse) {
  for (int i = 0; i < kCommandCount; ++i) {
    const std::string upper = kCommandTable[i].name;
    std::string lower = upper;
    std::string mixed = upper;
    for (size_t c = 0; c < upper.size(); ++c) {
      lower[c] = static_cast<char>(std::tolower(static_cast<unsigned char>(upper[c])));
      mixed[c] = c % 2 == 0 ? lower[c] : upper[c];
    }
    SCOPED_TRACE(upper);
    EXPECT_EQ(find_command(upper.c_str()), i);
    EXPECT_EQ(find_command(lower.c_str()), i);
    EXPECT_EQ(find_command(mixed.c_str()), i);
    EXPECT_EQ(find_command((upper + "X").c_str()), -1);
    EXPECT_EQ(find_command(upper.substr(0, upper.size() - 1).c_str()), -1);
  }
  for (const char* word : {"", "A", "0LOGON", "ZZZZ", "~", "LOGON ", "SAFES LIST", "\xc3\xa9"}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(find_command(word), -1);
  }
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
      SCOPED_TRACE(std::string(entry.name) + " " + static_cast<const char*>(entry.params[p].name));
      EXPECT_EQ(entry.params[p].secret, entry.params[p].type == ParameterType::kString &&
                                            is_secret_parameter_name(entry.params[p].name));
    }
  }
}

// VAULT and USER of a command that works in a vault session select the session; where the
// command itself acts on the vault or the user they are its own parameters. No other parameter
// selects the session.
TEST(CommandTableTest, SessionSelectorsAreTheVaultAndUserOfTheSession) {
  const struct {
    const char* command;
    const char* param;
    bool selector;
  } kCases[] = {
      {"SAFESLIST", "VAULT", true},       {"SAFESLIST", "USER", true},
      {"STOREFILE", "VAULT", true},       {"LOGOFF", "USER", true},
      {"INSPECTUSER", "VAULT", true},     {"INSPECTUSER", "USER", false},
      {"LOCK", "VAULT", true},            {"LOCK", "USER", false},
      {"UNLOCK", "USER", false},          {"LOGON", "VAULT", false},
      {"LOGON", "USER", false},           {"DEFINE", "VAULT", false},
      {"DEFINEFROMFILE", "VAULT", false}, {"USERDETAILS", "DESTUSER", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.param);
    const int index = find_command(c.command);
    ASSERT_GE(index, 0);
    const CommandParamDef* param_def = find_param_def(kCommandTable[index], c.param);
    ASSERT_NE(param_def, nullptr);
    EXPECT_EQ(param_def->session_selector, c.selector);
  }
  for (int i = 0; i < kCommandCount; ++i) {
    const CommandTableEntry& entry = kCommandTable[i];
    for (int p = 0; p < entry.param_count; ++p) {
      const CommandParamDef& param_def = entry.params[p];
      if (param_def.session_selector) {
        SCOPED_TRACE(std::string(entry.name) + " " + static_cast<const char*>(param_def.name));
        EXPECT_TRUE(std::strcmp(param_def.name, "VAULT") == 0 ||
                    std::strcmp(param_def.name, "USER") == 0);
        EXPECT_FALSE(param_def.mandatory);
        EXPECT_EQ(param_def.default_value, nullptr);
      }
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
  ASSERT_NE(find_param_def(kCommandTable[logon], "password"), nullptr);
  EXPECT_TRUE(find_param_def(kCommandTable[logon], "password")->secret);
  EXPECT_EQ(find_param_def(kCommandTable[logon], "NOSUCH"), nullptr);
}

}  // namespace
