#include "nimbrageneric/NimbraSedes/NBVOutputFieldNarrowReferenceToI18NString.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "nimbrageneric/NimbraSedes/NBVOutputFieldI18NString.h"
#include "nimbrageneric/NimbraSedes/NBVOutputRecord.h"
#include "nimbrageneric/NimbraSedes/NBVTestSupport.h"
#include "nimbrageneric/NimbraSedes/NBVaultProtocol.h"
#include "nimbrageneric/nimbrai18n/I18NTestSupport.h"
#include "testsupport/VaultVersions.h"

namespace {

using Bytes = std::vector<uint8_t>;

using testsupport::kPeer5_50, testsupport::kPeer3_50;

// The user-details record's certificate name: UTF-8 since 5.00, fixed-size before.
inline constexpr char kUserName[] = "UserDetailsOutputNameListOutput";
class UserDetailsOutputNG : public NBVOutputRecord<-17, kUserName> {
 public:
  UserDetailsOutputNG() {
    AddField(dn, "CertificateDN");
    AddReference(dn_5_00, dn, "CertificateDN_5_00");
    AddReference(dn_3_20sr1, dn, "CertificateDN_3_20SR1");
    AddField(short_name, "ShortName");
    AddReference(short_name_3_10, short_name, "ShortName_3_10");
  }
  NBVOutputFieldI18NString<512, VERSION_7_00> dn;
  NBVOutputFieldReferenceToI18NStringWithoutMinVersion<512, VERSION_5_00> dn_5_00;
  NBVOutputFieldFixedSizeCharArrayReferenceToI18NString<512, VERSION_3_10> dn_3_20sr1;
  NBVOutputFieldI18NString<10, VERSION_7_00> short_name;
  NBVOutputFieldFixedSizeCharArrayReferenceToI18NString<10, VERSION_3_10> short_name_3_10;
};

class NarrowReferenceTest : public i18ntest::I18NTest {
 protected:
  void SetUp() override {
    I18NTest::SetUp();
    NBVaultProtocol::Init(NBVaultProtocol::kClientMode);
  }
  UserDetailsOutputNG record_;
};

Bytes Text(const std::string& text, size_t pad_to = 0) {
  Bytes bytes(text.begin(), text.end());
  bytes.push_back(0);
  if (bytes.size() < pad_to) {
    bytes.resize(pad_to, 0x77);
  }
  return bytes;
}

TEST_F(NarrowReferenceTest, FixedSizeAreasAreTakenWhole) {
  const struct {
    const char* why;
    Bytes wire;
    const char* value;
    uint64_t produced;
  } kCases[] = {
      // Bytes after the zero are not text.
      {"text, zero, other bytes", Text("12345", 10), "12345", 6},
      {"no zero: the last byte is dropped", Bytes(10, '9'), "999999999", 10},
      {"empty", Text("", 10), "", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const ExactBytes received(c.wire, c.wire.size());
    EXPECT_EQ(record_.short_name_3_10.Deserialize(&kPeer3_50, received.span()), 10u);
    EXPECT_EQ(i18ntest::Utf8(record_.short_name.Value()), c.value);
    uint64_t consumed = 0;
    uint64_t produced = 0;
    Bytes entry(c.produced);
    record_.short_name_3_10.DirectFlatten(&kPeer3_50, received.span(), entry, consumed, produced);
    EXPECT_EQ(consumed, 10u);
    EXPECT_EQ(produced, c.produced);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry.data())), c.value);
  }
}

TEST_F(NarrowReferenceTest, FixedSizeSerializeAlwaysFillsTheArea) {
  record_.short_name.Value().AssignAscii("abcdefghijkl");
  EXPECT_EQ(record_.short_name_3_10.Serialize(&kPeer3_50, {}), 10u);
  Bytes area(10, 0xEE);
  record_.short_name_3_10.Serialize(&kPeer3_50, area);
  EXPECT_EQ(HexOf(area), HexOf(Text("abcdefghi")));
}

TEST_F(NarrowReferenceTest, VariableTextOfExactlyTheFieldSize) {
  NBVOutputFieldI18NString<29, VERSION_7_00> main;
  NBVOutputFieldCharArrayReferenceToI18NString<29, VERSION_5_00> alt;
  alt.Bind(&main, "Name_5_00");
  const Bytes wire = Text(std::string(28, 'n'));
  uint64_t consumed = 0;
  uint64_t produced = 0;
  alt.DirectFlatten(&kPeer5_50, wire, {}, consumed, produced);
  EXPECT_EQ(consumed, 29u);
  EXPECT_EQ(produced, 29u);
  const Bytes empty = Text("");
  alt.DirectFlatten(&kPeer5_50, empty, {}, consumed, produced);
  EXPECT_EQ(consumed, 1u);
  EXPECT_EQ(produced, 1u);
  EXPECT_EQ(alt.Deserialize(&kPeer5_50, empty), 1u);
  EXPECT_EQ(i18ntest::Utf8(main.Value()), "");

  // Serialize: as long as the text, at most N bytes with the zero.
  main.Value().AssignAscii("0123456789");
  EXPECT_EQ(alt.Serialize(&kPeer5_50, {}), 11u);
  main.Value().AssignAscii(std::string(40, 'z').c_str());
  EXPECT_EQ(alt.Serialize(&kPeer5_50, {}), 29u);
  Bytes out(29);
  alt.Serialize(&kPeer5_50, out);
  EXPECT_EQ(HexOf(out), HexOf(Text(std::string(28, 'z'))));
}

TEST_F(NarrowReferenceTest, TheUTF8FormIsReadAndWrittenAsUTF8) {
  const Bytes wire = Text("r\xC3\xA9sum\xC3\xA9");
  Bytes reply = wire;
  const Bytes name = Text("bob", 10);
  reply.insert(reply.end(), name.begin(), name.end());
  const ExactBytes received(reply, reply.size());
  EXPECT_EQ(record_.Deserialize(&kPeer5_50, received.span()), reply.size());
  EXPECT_EQ(i18ntest::Utf8(record_.short_name.Value()), "bob");
  EXPECT_EQ(record_.dn.GetSource(), &record_.dn_5_00);
  EXPECT_EQ(i18ntest::Utf8(record_.dn.Value()), "r\xC3\xA9sum\xC3\xA9");
  uint64_t consumed = 0;
  uint64_t produced = 0;
  Bytes entry(wire.size());
  record_.dn_5_00.DirectFlatten(&kPeer5_50, wire, entry, consumed, produced);
  EXPECT_EQ(entry, wire) << "with the UTF-8 code page the bytes are copied as they came";

  const struct {
    size_t bytes;
    uint64_t size;
    bool fits;
  } kSizes[] = {{511, 512, true}, {512, 513, false}};
  for (const auto& c : kSizes) {
    SCOPED_TRACE(c.bytes);
    record_.dn.Value().AssignUTF8(std::string(c.bytes, 'u').c_str());
    EXPECT_EQ(record_.dn_5_00.Serialize(&kPeer5_50, {}), c.size);
    Bytes out(c.size);
    const std::string code =
        i18ntest::ThrownCode([&] { record_.dn_5_00.Serialize(&kPeer5_50, out); });
    EXPECT_EQ(code, c.fits ? "" : "NBS8N102E");
  }
}

TEST_F(NarrowReferenceTest, ReferencesShareTheMainFieldsMarkAndCompareEqual) {
  EXPECT_FALSE(record_.dn_5_00.IsReferenced());
  EXPECT_TRUE(record_.dn.IsReferenced());
  EXPECT_EQ(record_.dn_5_00.GetReferencedField(), &record_.dn);
  EXPECT_TRUE(record_.dn_5_00.IsEqual(record_.short_name_3_10));
  EXPECT_FALSE(record_.dn_5_00.IsNotEqual(record_.short_name_3_10));
  record_.dn_3_20sr1.MarkAsSource();
  EXPECT_TRUE(record_.dn_5_00.HasOtherSource());
  EXPECT_FALSE(record_.dn_3_20sr1.HasOtherSource());
  EXPECT_TRUE(record_.dn.HasOtherSource());

  NBVOutputFieldCharArrayReferenceToI18NString<29, VERSION_5_00> alt;
  const std::string long_name(40, 'q');
  alt.Bind(&record_.dn, long_name.c_str());
  EXPECT_EQ(std::string(alt.GetName()), long_name.substr(0, 31));
}

}  // namespace
