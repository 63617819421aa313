#include "records/SNBGRecordReader.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "nimbrageneric/NimbraSedes/NBVAdministrationRecords.h"
#include "nimbrageneric/NimbraSedes/NBVTicketRecords.h"
#include "nimbrageneric/NimbraSedes/NBVaultProtocol.h"
#include "records/RecordsTestSupport.h"
#include "records/SNBGControlRecords.h"
#include "records/SNBGGroupRecords.h"

// The sample readers are those of the group and control families, on their reply records.
#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVAdministrationRecords.def"
#include "records/SNBGReplyMainFields.inc"
#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVTicketRecords.def"
#include "records/SNBGReplyMainFields.inc"

namespace {

using records_test::Bytes;
using records_test::FlatOf;

constexpr BINVERSIONINFO kPeer12 = {12, 1, 0, 0};
constexpr BINVERSIONINFO kPeer9 = {9, 60, 0, 0};
constexpr BINVERSIONINFO kPeer6 = {6, 50, 0, 0};

class RecordReaderTest : public records_test::ReplyReadersTest {};

TEST_F(RecordReaderTest, ReplyOrderIsTheRegistrationOrder) {
  SNBGReplyMainFields<GroupMemberOutputNG> member;
  SNBGReplyMainFields<AreasListOutputNG> area;
  SNBGReplyMainFields<GetVaultInfoOutputNG> info;
  EXPECT_TRUE(NBVReplyOrderMatchesRegistration(member));
  EXPECT_TRUE(NBVReplyOrderMatchesRegistration(area));
  EXPECT_TRUE(NBVReplyOrderMatchesRegistration(info));
}

TEST_F(RecordReaderTest, ScalarsAndTextsFillTheRecordAndMoveTheCursor) {
  // Flat form by hand: "HQ" 00, 0xFFFF (2 bytes, host order), -7 (4 bytes, host order).
  const Bytes flat = {'H', 'Q', 0x00, 0xFF, 0xFF, 0xF9, 0xFF, 0xFF, 0xFF, 0xAA};
  std::span<const uint8_t> cursor(flat);
  SNBGArea area;
  ASSERT_EQ(area.ReadFromOutput(&kPeer9, cursor), 0);
  EXPECT_STREQ(area.AreaDesc.Cstr(), "HQ");
  EXPECT_EQ(area.WSSecurityLevel, -1) << "the unsigned value is kept bit for bit";
  EXPECT_EQ(area.Options, -7);
  EXPECT_EQ(cursor.size(), 1u) << "the next record starts after the last field";

  GetVaultInfoOutputNG reply;
  reply.m_VaultServerVersion.SetElement("14.2.0", 0);
  reply.m_VaultServerTimeZone.SetValue(-120);
  reply.m_VaultServerTime.SetValue(int64_t{4102444800});
  const Bytes info_flat = FlatOf(reply, kPeer12);
  std::span<const uint8_t> info_cursor(info_flat);
  SNBGGetVaultInfoDetails info;
  info.ReadFromOutput(&kPeer12, info_cursor);
  EXPECT_STREQ(info.VaultServerVersion.Cstr(), "14.2.0");
  EXPECT_EQ(info.VaultServerTimeZone, -120);
  EXPECT_EQ(info.VaultServerTime, 4102444800);
  EXPECT_TRUE(info_cursor.empty());

  // A vault older than every field: the members are overwritten with 0 or empty and the cursor
  // stays.
  std::span<const uint8_t> old_cursor(info_flat);
  info.ReadFromOutput(&kPeer9, old_cursor);
  EXPECT_EQ(info.VaultServerVersion.Length(), 0u);
  EXPECT_EQ(info.VaultServerTime, 0);
  EXPECT_EQ(old_cursor.size(), info_flat.size());
}

TEST_F(RecordReaderTest, TwinPairFollowsTheUnicodeOnlySwitch) {
  GroupMemberOutputNG reply;
  reply.m_UserName.Value().AssignUTF8("Ren\xC3\xA9");
  reply.m_i64UserObjectId.SetValue(99);
  reply.m_iMemberOptions.SetValue(4);
  const Bytes flat = FlatOf(reply, kPeer12);

  std::span<const uint8_t> cursor(flat);
  SNBGGroupMember unicode_only;
  unicode_only.ReadFromOutput(&kPeer12, cursor);
  EXPECT_TRUE(cursor.empty());
  EXPECT_STREQ(unicode_only.i18nUserName.GetUTF8(), "Ren\xC3\xA9");
  EXPECT_EQ(unicode_only.UserName.Length(), 0u);
  EXPECT_EQ(unicode_only.i64UserObjectId, 99);
  EXPECT_EQ(unicode_only.iMemberOptions, 4);

  SetRecordsUnicodeOnly(false);  // as the client infrastructure does at start-up
  std::span<const uint8_t> again(flat);
  SNBGGroupMember legacy;
  legacy.ReadFromOutput(&kPeer12, again);
  EXPECT_STREQ(legacy.UserName.Cstr(), "Ren\xC3\xA9");
  EXPECT_TRUE(legacy.i18nUserName.IsEmpty());

  // A vault older than 7.00 sends neither the name nor the options.
  GroupMemberOutputNG old_reply;
  old_reply.m_i64UserObjectId.SetValue(5);
  const Bytes old_flat = FlatOf(old_reply, kPeer6);
  std::span<const uint8_t> old_cursor(old_flat);
  SNBGGroupMember old;
  old.UserName.AssignChars("stale");
  old.ReadFromOutput(&kPeer6, old_cursor);
  EXPECT_EQ(old.UserName.Length(), 0u);
  EXPECT_EQ(old.i64UserObjectId, 5);
  EXPECT_EQ(old.iMemberOptions, 0);
  EXPECT_TRUE(old_cursor.empty());
}

TEST_F(RecordReaderTest, NarrowTextsAreCutAtACharacterBoundary) {
  const struct {
    const char* text;
    uint32_t max_len;
    uint32_t cut;
  } kCases[] = {
      {nullptr, 4, 4},
      {"abc", 4, 4},                     // fits: the limit stays
      {"abcd", 4, 4},                    // exactly the limit
      {"Ren\xC3\xA9", 4, 3},             // the two-byte character would be split
      {"Ren\xC3\xA9", 5, 5},
      {"a\xE2\x82\xAC", 2, 1},           // a three-byte character, cut after its first byte
      {"a\xE2\x82\xAC", 3, 1},           // ... after its second byte
      {"\xF0\x9F\x98\x80x", 3, 0},       // nothing of a four-byte character is kept
      {"\xF0\x9F\x98\x80x", 4, 4},
      {"abc", 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << (c.text != nullptr ? c.text : "(null)") << " " << c.max_len);
    EXPECT_EQ(SNBGCutLength(c.text, c.max_len), c.cut);
  }

  // Through a reader: a plain narrow twin of a 129-character field never ends inside a
  // character.
  std::string name;
  for (int i = 0; i < 65; ++i) {
    name += "\xC3\xA9";  // 130 bytes
  }
  GroupMemberOutputNG reply;
  reply.m_UserName.Value().AssignUTF8(name.c_str());
  const Bytes flat = FlatOf(reply, kPeer12);
  SetRecordsUnicodeOnly(false);
  std::span<const uint8_t> cursor(flat);
  SNBGGroupMember member;
  member.ReadFromOutput(&kPeer12, cursor);
  EXPECT_EQ(std::string(member.UserName.Cstr()), name.substr(0, 128));
}

TEST_F(RecordReaderTest, ShortFlatBufferFailsWithoutReadingPastIt) {
  const Bytes flat = {'H', 'Q', 0x00, 0xFF};  // the 16-bit value is cut
  std::span<const uint8_t> cursor(flat);
  SNBGArea area;
  EXPECT_ANY_THROW(area.ReadFromOutput(&kPeer9, cursor));
  EXPECT_STREQ(area.AreaDesc.Cstr(), "HQ") << "members read before the failure keep their values";
}

}  // namespace
