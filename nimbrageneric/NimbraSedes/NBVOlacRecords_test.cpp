#include "nimbrageneric/NimbraSedes/NBVOlacRecords.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nimbrageneric/NimbraSedes/NBVRecordTestSupport.h"
#include "nimbrageneric/NimbraSedes/NBVaultProtocol.h"
#include "nimbrageneric/nimbrai18n/I18NTestSupport.h"
#include "testsupport/VaultVersions.h"
#include "testsupport/TestText.h"

namespace {

using Bytes = std::vector<uint8_t>;

using testsupport::kPeer4_00, testsupport::kPeer4_50, testsupport::kPeer4_60,
    testsupport::kPeer5_00, testsupport::kPeer5_50, testsupport::kPeer6_00, testsupport::kPeer7_00,
    testsupport::kPeer12_01;

class OlacRecordsTest : public i18ntest::I18NTest {
 protected:
  void SetUp() override {
    I18NTest::SetUp();
    NBVaultProtocol::Init(NBVaultProtocol::kClientMode);
  }
};

using testsupport::Text;

TEST_F(OlacRecordsTest, EmptyRecordSizesByVersion) {
  const EmptyRecordSize kSizes[] = {
      {68, kPeer4_60, 4},
      {68, kPeer5_00, 4 + 8 + 1 + 8 + 1 + 8 + 8 + 1 + 2 + 8 + 1},
      {68, kPeer6_00, 50 + 8 + 1 + 1},  // options, external object, description
      {68, kPeer7_00, 60},              // the Unicode user name, one byte when empty
      {70, kPeer4_00, 4},
      {70, kPeer4_50, 4 + 4 + 2 + 8},
      {70, kPeer5_50, 18 + 4},  // SafeOwnershipOptions
      {75, kPeer5_50, 4},
      {75, kPeer6_00, 4 + 4 + 1 + 4 + 1 + 4},
      {76, kPeer5_50, 4},
      {76, kPeer6_00, 18},
      {77, kPeer5_50, 4},
      {77, kPeer6_00, 18},
  };
  ExpectEmptyRecordSizes(kSizes);
}

TEST_F(OlacRecordsTest, RuleOfAnOldAndARecentVault) {
  const struct {
    const char* vector;
    BINVERSIONINFO peer;
    uint64_t size;
    const char* user_from;
    int64_t options;
    const char* description;
  } kCases[] = {
      {"olac_rule_5_00.hex", kPeer5_00, 72, "UserName_5_00", 0, ""},
      {"olac_rule_7_00.hex", kPeer7_00, 120, "UserName", 3, "deny"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.vector);
    const Bytes wire = LoadNBVVector(c.vector);
    ASSERT_EQ(wire.size(), c.size);
    OlacObjectRuleDetailsOutputNG rule;
    EXPECT_EQ(rule.Deserialize(&c.peer, ExactBytes(wire, wire.size()).span()), c.size);
    EXPECT_EQ(rule.m_i64RuleId.GetValue(), 5);
    EXPECT_STREQ(rule.m_UserName.GetSource()->GetName(), c.user_from);
    EXPECT_EQ(Text(rule.m_UserName.Value()), "alice");
    EXPECT_EQ(rule.m_i64UserId.GetValue(), 9);
    EXPECT_STREQ(rule.m_SafeName.GetTextStorage(), "Payroll");
    EXPECT_EQ(rule.m_i64SafeId.GetValue(), 42);
    EXPECT_STREQ(rule.m_FullObjectName.GetTextStorage(), "Root\\f");
    EXPECT_EQ(rule.m_Effect.GetValue(), 0x8001u);
    EXPECT_EQ(rule.m_RuleCreationDate.GetValue(), 1600000000);
    EXPECT_STREQ(rule.m_szAttributesXmlStream.GetTextStorage(), "<a/>");
    EXPECT_EQ(rule.m_i64Options.GetValue(), c.options);
    EXPECT_STREQ(rule.m_RuleDescription.GetTextStorage(), c.description);

    ExpectWrittenBackAsRead(wire, c.peer);
    ExpectEveryCutRefused(wire, c.peer);
  }
}

TEST_F(OlacRecordsTest, EffectivePermissionOf450And550Vaults) {
  const Bytes wire = LoadNBVVector("olac_permission_4_50.hex");
  ASSERT_EQ(wire.size(), 18u);
  OlacObjectEffectivePermissionOutputNG permission;
  EXPECT_EQ(permission.Deserialize(&kPeer4_50, ExactBytes(wire, 18).span()), 18u);
  EXPECT_EQ(permission.m_AccessLevel.GetValue(), 0xFFFF0001u);
  EXPECT_EQ(permission.m_Effect.GetValue(), 1u);
  EXPECT_EQ(permission.m_i64EffectiveRuleId.GetValue(), 5);
  EXPECT_EQ(permission.m_SafeOwnershipOptions.GetValue(), 0);
  ExpectEveryCutRefused(wire, kPeer4_50);

  // A 5.50 vault appends the ownership options; the same 18 bytes are then a cut record.
  Bytes recent = wire;
  recent.insert(recent.end(), {0x00, 0x00, 0x00, 0x06});
  OlacObjectEffectivePermissionOutputNG newer;
  EXPECT_EQ(newer.Deserialize(&kPeer5_50, ExactBytes(recent, 22).span()), 22u);
  EXPECT_EQ(newer.m_SafeOwnershipOptions.GetValue(), 6);
  ExpectEveryCutRefused(recent, kPeer5_50);
}

// The three bags are one layout; only the record type tells them apart.
TEST_F(OlacRecordsTest, BagsDecodeTheSameBytesIntoTheSameFields) {
  OlacObjectRuleResourceBagOutputNG resource;
  resource.m_Type.SetValue(2);
  resource.m_Name.SetElement("Hour", 0);
  resource.m_Operator.SetValue(5);
  resource.m_StringValue.SetElement("08-18", 0);
  resource.m_NumericValue.SetValue(-1);
  const Bytes written = WriteRecord(resource, kPeer12_01);
  EXPECT_EQ(HexOf(written),
            "00 00 00 4B 00 00 00 02 48 6F 75 72 00 00 00 00 05 30 38 2D 31 38 00 FF FF FF FF ");
  for (int32_t id : {75, 76, 77}) {
    SCOPED_TRACE(id);
    Bytes wire = written;
    wire[3] = static_cast<uint8_t>(id);
    std::unique_ptr<NBVOutputRecordBase> bag(CreateOutputRecord(id));
    EXPECT_EQ(bag->Deserialize(&kPeer12_01, ExactBytes(wire, wire.size()).span()), wire.size());
    ASSERT_EQ(bag->GetFields().size(), 5u);
    EXPECT_STREQ(bag->GetFields()[1]->GetName(), "Name");
    const auto* value = dynamic_cast<const NBVOutputFieldCharStorage*>(bag->GetFields()[3]);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value->GetTextStorage(), "08-18");
    ExpectEveryCutRefused(wire, kPeer12_01);
  }
}

TEST_F(OlacRecordsTest, StoredNames) {
  EXPECT_STREQ(OlacObjectRuleDetailsOutputNG().GetName(), "OlacObjectRuleDetailsOutput");
  EXPECT_STREQ(OlacObjectEffectivePermissionOutputNG().GetName(),
               "OlacObjectEffectivePermissionsL");
  EXPECT_STREQ(OlacObjectRuleResourceBagOutputNG().GetName(), "OlacObjectRuleResourceBagOutput");
  EXPECT_STREQ(OlacObjectRuleEnvironmentBagOutputNG().GetName(), "OlacObjectRuleEnvironmentBagOut");
  EXPECT_STREQ(OlacObjectRuleObligationBagOutputNG().GetName(), "OlacObjectRuleObligationBagOutp");
  // Decoding messages name the record by its stored name.
  const Bytes cut = {0x00, 0x00, 0x00, 0x4D, 0x00, 0x00};
  OlacObjectRuleObligationBagOutputNG bag;
  const std::string reason = ExpectProtocolFailure(
      "GXRPT075E", [&] { bag.Deserialize(&kPeer6_00, ExactBytes(cut, 6).span()); });
  EXPECT_NE(reason.find("[OlacObjectRuleObligationBagOutp]"), std::string::npos) << reason;
}

}  // namespace
