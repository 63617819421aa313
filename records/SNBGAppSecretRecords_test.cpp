#include "records/SNBGAppSecretRecords.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>

#include "nimbrageneric/NimbraSedes/NBVTicketRecords.h"
#include "records/RecordsTestSupport.h"

namespace {

using records_test::Bytes;
using records_test::Dump;
using records_test::FieldLines;
using records_test::Str;

class AppSecretRecordsTest : public records_test::RecordsTest {};

TEST_F(AppSecretRecordsTest, DefaultsResetCopyAndTheSecret) {
  SNBGASMWriteParms write;
  EXPECT_EQ(write.GetStructVersion(), 1);
  EXPECT_EQ(write.CheckParms(), 0);
  EXPECT_EQ(SNBGASMReadParms().CheckParms(), 0);
  EXPECT_EQ(SNBGASMResults().GetStructVersion(), 0);
  static_assert(kSnbgIsWipingType<decltype(write.Data)>, "the secret is a wiping member");
  static_assert(kSnbgIsWipingType<decltype(SNBGASMResults::Data)>, "also when read");

  write.EntityType = 2;
  write.WriteAction = 1;
  write.Type = "kv";
  write.Data.AssignUTF8("s3cr3t");
  write.AsmId.AssignUTF8("id-1");
  write.TableId = 44;
  write.BundleParms.BundleEntryValue1 = 6;
  SNBGASMWriteParms copy;
  copy = write;
  EXPECT_STREQ(copy.Data.GetUTF8(), "s3cr3t");
  EXPECT_EQ(copy.BundleParms.BundleEntryValue1, 6);
  EXPECT_TRUE(copy.IsEqualTo(write));

  write.Reset();
  EXPECT_EQ(write.EntityType, 0);
  EXPECT_EQ(write.TableId, 0);
  EXPECT_EQ(Str(write.Type), "");
  EXPECT_TRUE(write.Data.IsEmpty());
  EXPECT_TRUE(write.AsmId.IsEmpty()) << "no Unicode member here has a narrow half";
}

TEST_F(AppSecretRecordsTest, EqualityTable) {
  const struct {
    const char* what;
    void (*change)(SNBGASMWriteParms&);
    bool equal;
  } kCases[] = {
      {"user name in other case", [](SNBGASMWriteParms& p) { p.UserName.AssignUTF8("ALICE"); },
       true},
      {"type in other case", [](SNBGASMWriteParms& p) { p.Type = "KV"; }, false},
      {"data in other case", [](SNBGASMWriteParms& p) { p.Data.AssignUTF8("PW"); }, true},
      {"another table", [](SNBGASMWriteParms& p) { p.TableId = 2; }, false},
      {"another service", [](SNBGASMWriteParms& p) { p.ServiceId = "svc2"; }, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    SNBGASMWriteParms a;
    a.UserName.AssignUTF8("alice");
    a.Type = "kv";
    a.Data.AssignUTF8("pw");
    a.TableId = 1;
    a.ServiceId = "svc";
    SNBGASMWriteParms b;
    b = a;
    c.change(b);
    EXPECT_EQ(a.IsEqual(b), c.equal);
  }
}

TEST_F(AppSecretRecordsTest, DumpMasksTheDataAndLeavesOutTheTimeInBrief) {
  SNBGASMResults results;
  EXPECT_NE(Dump(results, false).find("<Field Name=\"Data\" Type=\"I18NString\">...</Field>"),
            std::string::npos)
      << "masked also when empty";
  results.Id = -5;
  results.Type = "kv";
  results.Version = "1";
  results.Accounts = std::string(4000, 'a').c_str();
  results.Data.AssignUTF8("top-secret-value");
  results.Timestamp = 4102444800;  // after 2038: the high half is dumped too
  results.AsmId.AssignUTF8("<id>");
  results.Username.AssignUTF8("bob");
  results.ServiceId = "svc";
  const std::string full = Dump(results, false);
  EXPECT_EQ(full.find("top-secret"), std::string::npos);
  EXPECT_NE(full.find("\t\t\t<Field Name=\"Id\" Type=\"int64\">-5</Field>\n"
                      "\t\t\t<Field Name=\"Type\" Type=\"String\">kv</Field>\n"
                      "\t\t\t<Field Name=\"Version\" Type=\"String\">1</Field>\n"),
            std::string::npos);
  EXPECT_NE(full.find("<Field Name=\"Data\" Type=\"I18NString\">...</Field>\n"
                      "\t\t\t<Field Name=\"Timestamp\" Type=\"time_t\">4102444800</Field>\n"
                      "\t\t\t<Field Name=\"AsmId\" Type=\"I18NString\">&lt;id&gt;</Field>\n"
                      "\t\t\t<Field Name=\"Username\" Type=\"I18NString\">bob</Field>\n"
                      "\t\t\t<Field Name=\"ServiceId\" Type=\"String\">svc</Field>\n"),
            std::string::npos)
      << full;
  EXPECT_EQ(FieldLines(full), 9u);
  const std::string brief = Dump(results, true);
  EXPECT_EQ(FieldLines(brief), 8u);
  EXPECT_EQ(brief.find("Timestamp"), std::string::npos);

  SNBGASMResultsList list;
  list.ASMResults.push_back(new SNBGASMResults);
  list.ASMResults.push_back(new SNBGASMResults);
  EXPECT_NE(Dump(list, true).find("End of ASMResults list. Total: 2"), std::string::npos);
  list.Reset();
  EXPECT_TRUE(list.ASMResults.empty());
}

class AppSecretReaderTest : public records_test::ReplyReadersTest {};

// One AppSecretManagementOutputNG entry, every member read; a vault before 11.05 sends none of
// its fields, so a record read from its (empty) entry stays empty and the cursor stays put.
TEST_F(AppSecretReaderTest, ReadsEveryMemberFromItsEntry) {
  AppSecretManagementOutputNG reply;
  reply.m_i64Id.SetValue(int64_t{-5});
  reply.m_szType.SetElement("kv", 0);
  reply.m_szVersion.SetElement("1", 0);
  reply.m_szAccounts.SetElement("a;b", 0);
  reply.m_szi18Data.Value().AssignUTF8("top-secret \xC3\xA9");
  reply.m_Timestamp.SetValue(1700000000);
  reply.m_szi18AsmId.Value().AssignUTF8("asm-1");
  reply.m_szi18Username.Value().AssignUTF8("bob");
  reply.m_szServiceId.SetElement("svc", 0);

  const BINVERSIONINFO kPeer1105 = {11, 5, 0, 0};
  const Bytes flat = records_test::FlatOf(reply, kPeer1105);
  std::span<const uint8_t> cursor(flat);
  SNBGASMResults results;
  ASSERT_EQ(results.ReadFromOutput(&kPeer1105, cursor), 0);
  EXPECT_TRUE(cursor.empty());
  EXPECT_EQ(results.Id, -5);
  EXPECT_EQ(Str(results.Type), "kv");
  EXPECT_EQ(Str(results.Version), "1");
  EXPECT_EQ(Str(results.Accounts), "a;b");
  EXPECT_EQ(std::string(results.Data.GetUTF8()), "top-secret \xC3\xA9");
  EXPECT_EQ(results.Timestamp, 1700000000);
  EXPECT_EQ(std::string(results.AsmId.GetUTF8()), "asm-1");
  EXPECT_EQ(std::string(results.Username.GetUTF8()), "bob");
  EXPECT_EQ(Str(results.ServiceId), "svc");

  const BINVERSIONINFO kPeer1100 = {11, 0, 0, 0};
  const Bytes old_flat = records_test::FlatOf(reply, kPeer1100);
  std::span<const uint8_t> old_cursor(old_flat);
  SNBGASMResults old;
  ASSERT_EQ(old.ReadFromOutput(&kPeer1100, old_cursor), 0);
  EXPECT_EQ(old_cursor.size(), old_flat.size());
  EXPECT_EQ(old.Id, 0);
  EXPECT_EQ(Str(old.Type), "");
  EXPECT_EQ(std::string(old.Data.GetUTF8()), "");
  EXPECT_EQ(old.Timestamp, 0);
}

}  // namespace
