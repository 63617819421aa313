#include "records/AuditActions.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

TEST(AuditActionsTest, LooksUpCodesAndFallsBackOutsideTheTable) {
  struct Case {
    int code;
    int kind;
    int flag;
    const char* name;
  };
  const Case kCases[] = {
      {0, 6, 0, "Delete Directory Map"},
      {385, 6, 0, "BLService Audit Record"},
      {1, 6, 0, ""},     // a code without a row of its own
      {1023, 6, 0, ""},  // the last code of the table
      // Outside the table: kind and flag are those of code 299, the name is empty.
      {-1, audit_action_kind(kAuditFallbackAction), audit_action_flag(kAuditFallbackAction), ""},
      {1024, audit_action_kind(kAuditFallbackAction), audit_action_flag(kAuditFallbackAction), ""},
      {INT_MIN, audit_action_kind(kAuditFallbackAction), audit_action_flag(kAuditFallbackAction),
       ""},
      {INT_MAX, audit_action_kind(kAuditFallbackAction), audit_action_flag(kAuditFallbackAction),
       ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(audit_action_kind(c.code), c.kind);
    EXPECT_EQ(audit_action_flag(c.code), c.flag);
    ASSERT_NE(audit_action_name(c.code), nullptr);
    EXPECT_STREQ(audit_action_name(c.code), c.name);
  }
}

TEST(AuditActionsTest, KindEntriesGiveFormatAndRelatedIds) {
  struct Case {
    int kind;
    const char* format;
    int id_count;
    int id_types[kAuditMaxRelatedIds];
  };
  const Case kCases[] = {
      {0, "", 0, {-1, -1, -1, -1, -1}},
      {4, "U=%s/S=%s/F=%s", 2, {kAuditIdSafe, kAuditIdFile, -1, -1, -1}},
      {11, "U=%s/U=%s/Ur=%s", 2, {kAuditIdUser, kAuditIdUser, -1, -1, -1}},
      {17, "U=%s/S=%s/Ur=%s/I=%ld/N=%s", 2, {kAuditIdSafe, kAuditIdUser, -1, -1, -1}},
      {20, "U=%s/L=%s/Lo=%s", 1, {kAuditIdLocation, -1, -1, -1, -1}},
      {21,
       "U=%s/S=%s/F=%s/Ur=%s/%s/Ef=%s",
       3,
       {kAuditIdSafe, kAuditIdFile, kAuditIdKind21Last, -1, -1}},
      // Kinds 22 and 24 separate their fields with 0x1E, since their texts may hold "/".
      {22,
       "U=%s\x1eS=%s\x1e"
       "F=%s\x1e"
       "Ed=%s\x1eR=%s",
       2,
       {kAuditIdSafe, kAuditIdFile, -1, -1, -1}},
      {26,
       "U=%s/S=%s/F=%s/Ur=%s/Ru=%s/Ef=%s/Rsc=%s",
       3,
       {kAuditIdSafe, kAuditIdFile, kAuditIdKind26Last, -1, -1}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.kind);
    const AuditActionText& text = audit_kind_text(c.kind);
    EXPECT_EQ(std::string(text.format), c.format);
    EXPECT_EQ(text.id_count, c.id_count);
    for (int i = 0; i < kAuditMaxRelatedIds; ++i) {
      EXPECT_EQ(text.id_types[i], c.id_types[i]) << "id " << i;
    }
  }
  // A kind outside 0..26 never indexes past the table.
  EXPECT_EQ(&audit_kind_text(-1), &audit_kind_text(0));
  EXPECT_EQ(&audit_kind_text(kAuditKindCount), &audit_kind_text(0));
}

// Every code, in and out of the table: the pairing tests agree with the kind, the text is the
// kind's entry (no action has an entry of its own yet) and every field of every kind's format
// begins with the acting user, which the log reader relies on for codes of unknown layout.
TEST(AuditActionsTest, EveryCodeIsConsistent) {
  for (int code = -2; code <= kAuditActionCount + 1; ++code) {
    SCOPED_TRACE(code);
    const int kind = audit_action_kind(code);
    ASSERT_GE(kind, 0);
    ASSERT_LT(kind, kAuditKindCount);
    EXPECT_EQ(audit_action_is_kind7(code), kind == 7);
    EXPECT_EQ(audit_action_is_kind8(code), kind == 8);
    EXPECT_EQ(&audit_action_text(code), &audit_kind_text(kind));
    EXPECT_LT(std::strlen(audit_action_name(code)), static_cast<size_t>(kAuditActionNameSize));
  }
  for (int kind = 1; kind < kAuditKindCount; ++kind) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(std::string(audit_kind_text(kind).format).rfind("U=%s", 0), 0u);
  }
}

}  // namespace
