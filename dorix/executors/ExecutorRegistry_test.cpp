// The effect column of the executors' table: every command the session server runs is
// classified, the names that say what a command does agree with its class, the commands whose
// names do not say it are classified as they work, and the writes are the changes of the advice
// after a lost reply.
#include "dorix/ExecutorRegistry.h"

#include <gtest/gtest.h>

#include <string_view>

#include "dorix/CommandTable.h"
#include "dorix/FailureAdvice.h"

namespace {

const char* EffectName(StatementEffect effect) {
  switch (effect) {
    case StatementEffect::kWrites:
      return "writes";
    case StatementEffect::kWritesByStep:
      return "writes by step";
    case StatementEffect::kReads:
      return "reads";
    case StatementEffect::kSession:
      return "session";
    case StatementEffect::kLocal:
      return "local";
  }
  return "?";
}

std::optional<StatementEffect> EffectOfCommand(const char* name) {
  const int index = find_command(name);
  if (index < 0) {
    ADD_FAILURE() << "no command " << name;
    return std::nullopt;
  }
  return statement_effect(kCommandTable[index].executor);
}

TEST(ExecutorRegistryTest, EveryServerCommandHasAnExecutorAndAnEffect) {
  for (int i = 0; i < kCommandCount; ++i) {
    const CommandTableEntry& entry = kCommandTable[i];
    SCOPED_TRACE(entry.name);
    if (entry.executor == ExecutorId::ExecClient) {
      EXPECT_FALSE(statement_effect(entry.executor).has_value());
      continue;
    }
    EXPECT_NE(find_executor(entry.executor), nullptr);
    EXPECT_TRUE(statement_effect(entry.executor).has_value());
  }
}

// A command named for a change writes; one named for a list, a look or a retrieve does not
// (it reads the vault, or only local files as CTLLIST does).
TEST(ExecutorRegistryTest, TheCommandNamesAgreeWithTheirEffect) {
  static constexpr std::string_view kWritePrefixes[] = {"ADD",   "DELETE", "UPDATE", "RENAME",
                                                        "STORE", "MOVE",   "CLEAR",  "SET"};
  static constexpr std::string_view kReadPrefixes[] = {"INSPECT", "RETRIEVE", "FIND", "LIST"};
  for (int i = 0; i < kCommandCount; ++i) {
    const CommandTableEntry& entry = kCommandTable[i];
    const std::string_view name = entry.name;
    const std::optional<StatementEffect> effect = statement_effect(entry.executor);
    if (!effect.has_value()) {
      continue;
    }
    for (const std::string_view prefix : kWritePrefixes) {
      if (name.starts_with(prefix)) {
        EXPECT_EQ(*effect, StatementEffect::kWrites) << name << " is " << EffectName(*effect);
      }
    }
    const bool reads =
        name.ends_with("LIST") || name.ends_with("DETAILS") || name.ends_with("MEMBERS") || [&] {
          for (const std::string_view prefix : kReadPrefixes) {
            if (name.starts_with(prefix)) {
              return true;
            }
          }
          return false;
        }();
    if (reads) {
      EXPECT_TRUE(*effect == StatementEffect::kReads || *effect == StatementEffect::kLocal)
          << name << " is " << EffectName(*effect);
    }
  }
}

// The commands whose names do not tell.
TEST(ExecutorRegistryTest, TheCommandsWhoseNamesDoNotTellAreClassifiedAsTheyWork) {
  struct Case {
    const char* command;
    StatementEffect effect;
  };
  static constexpr Case kCases[] = {
      {"LOCKFILE", StatementEffect::kWrites},
      {"UNLOCKFILE", StatementEffect::kWrites},
      {"UNDELETEFILE", StatementEffect::kWrites},
      {"CONFIRMREQUEST", StatementEffect::kWrites},
      {"ENABLEVAULTFILECATEGORIES", StatementEffect::kWrites},
      {"ACTIVATETRUSTEDNETWORKAREA", StatementEffect::kWrites},
      {"DEACTIVATETRUSTEDNETWORKAREA", StatementEffect::kWrites},
      {"LDAPBRANCHADD", StatementEffect::kWrites},
      {"LDAPBRANCHUPDATE", StatementEffect::kWrites},
      {"LDAPBRANCHDELETE", StatementEffect::kWrites},
      {"LDAPBRANCHESLIST", StatementEffect::kReads},
      {"SAFESLOG", StatementEffect::kReads},
      {"REQUESTCONFIRMATIONSTATUS", StatementEffect::kReads},
      {"MAILUSER", StatementEffect::kReads},  // reads the addresses; the mail goes by SMTP
      {"LOGON", StatementEffect::kSession},
      {"LOGOFF", StatementEffect::kSession},
      {"OPENSAFE", StatementEffect::kSession},
      {"CLOSESAFE", StatementEffect::kSession},
      {"LOCK", StatementEffect::kWrites},  // the user's lock, in the user's details
      // The unlock runs on the satellite and then on the master by itself.
      {"UNLOCK", StatementEffect::kWritesByStep},
      {"DEFINE", StatementEffect::kLocal},
      {"DEFINEFROMFILE", StatementEffect::kLocal},
      {"TIME", StatementEffect::kLocal},
      {"GENERATEPASSWORD", StatementEffect::kLocal},
      {"CREATELOGONFILE", StatementEffect::kLocal},
      {"CTLADDCERT", StatementEffect::kLocal},
      {"CTLREMOVECERT", StatementEffect::kLocal},
  };
  for (const Case& c : kCases) {
    const std::optional<StatementEffect> effect = EffectOfCommand(c.command);
    ASSERT_TRUE(effect.has_value()) << c.command;
    EXPECT_EQ(*effect, c.effect) << c.command << " is " << EffectName(*effect) << ", not "
                                 << EffectName(c.effect);
  }
}

// The advice after a lost reply asks the same question of each command: a command changes the
// vault there exactly when it is a write here. MAILUSER only reads the vault, while the mail it
// sends is a change that cannot be taken back.
TEST(ExecutorRegistryTest, TheWritesAreTheCommandsWhoseLostReplyLeavesTheOutcomeOpen) {
  for (int i = 0; i < kCommandCount; ++i) {
    const CommandTableEntry& entry = kCommandTable[i];
    const std::optional<StatementEffect> effect = statement_effect(entry.executor);
    if (!effect.has_value()) {
      continue;
    }
    SCOPED_TRACE(entry.name);
    LostReplyRisk risk = LostReplyRisk::kNone;
    ASSERT_TRUE(find_lost_reply_risk(entry.name, &risk, nullptr));
    const bool writes =
        *effect == StatementEffect::kWrites || *effect == StatementEffect::kWritesByStep;
    const bool mail = std::string_view(entry.name) == "MAILUSER";
    EXPECT_EQ(risk == LostReplyRisk::kChanges, writes || mail) << EffectName(*effect);
  }
}

}  // namespace
