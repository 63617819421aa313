#include "nimbrageneric/NimbraSedes/NBVOutputFieldBase.h"

#include <gtest/gtest.h>

#include <string>

#include "nimbrageneric/NimbraSedes/NBVOutputFieldBaseType.h"
#include "nimbrageneric/NimbraSedes/NBVOutputFieldBaseTypeReference.h"
#include "nimbrageneric/NimbraSedes/NBVOutputRecord.h"

namespace {

constexpr uint16_t kAny = kBinVersionAnyPart;

TEST(NBVOutputFieldBaseTest, VersionGate) {
  const struct {
    const char* what;
    BINVERSIONINFO peer;
    bool supports_7_13;
    bool supports_9_01;
    bool supports_9_60;
  } cases[] = {
      {"7.10.20 is older than 7.13 (7.10.30)", {7, 10, 20, 0}, false, false, false},
      {"7.10.30 meets 7.13", {7, 10, 30, 0}, true, false, false},
      {"8.0", {8, 0, 0, 0}, true, false, false},
      {"9.0 with build any: the build is skipped", {9, 0, kAny, 0}, true, true, false},
      {"9.0.0 is older than 9.01 (9.0.1)", {9, 0, 0, 7}, true, false, false},
      {"9.60.0.x meets 9.60", {9, 60, 0, 3}, true, true, true},
      {"9.50", {9, 50, 0, 0}, true, true, false},
  };
  NBVOutputFieldBaseType<int32_t, VERSION_7_13, 0> f_7_13;
  NBVOutputFieldBaseType<int32_t, VERSION_9_01, 0> f_9_01;
  NBVOutputFieldBaseType<int32_t, VERSION_9_60, 0> f_9_60;
  NBVOutputFieldBaseType<int32_t, VERSION_ANY, 0> f_any;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(f_7_13.IsSupported(&c.peer), c.supports_7_13);
    EXPECT_EQ(f_9_01.IsSupported(&c.peer), c.supports_9_01);
    EXPECT_EQ(f_9_60.IsSupported(&c.peer), c.supports_9_60);
    EXPECT_TRUE(f_any.IsSupported(&c.peer));
  }
}

TEST(NBVOutputFieldBaseTest, VersionConstantsKeepTheVaultsValues) {
  EXPECT_EQ(VERSION_7_13.minor, 10);
  EXPECT_EQ(VERSION_7_13.build, 30);
  EXPECT_EQ(VERSION_7_16.build, 60);
  EXPECT_EQ(VERSION_3_20SR1.build, 120);
  EXPECT_EQ(VERSION_3_20SR1.revision, 0);
  EXPECT_EQ(VERSION_3_50.build, kAny);
  EXPECT_EQ(VERSION_8_50.build, 0);
  EXPECT_EQ(VERSION_12_01_00.revision, kAny);
}

TEST(NBVOutputFieldBaseTest, RegisterKeeps31Characters) {
  const std::string forty(40, 'n');
  const std::string thirty_one(31, 'm');
  NBVOutputFieldBaseType<int32_t, VERSION_ANY, 0> a;
  NBVOutputFieldBaseType<int32_t, VERSION_ANY, 0> b;
  EXPECT_EQ(NBVOutputFieldBase::Register(&a, nullptr, forty.c_str()), &a);
  EXPECT_EQ(std::string(a.GetName()), forty.substr(0, 31));
  NBVOutputFieldBase::Register(&b, nullptr, thirty_one.c_str());
  EXPECT_EQ(std::string(b.GetName()), thirty_one);
  NBVOutputFieldBase::Register(&b, nullptr, nullptr);
  EXPECT_EQ(std::string(b.GetName()), thirty_one) << "no name keeps the name";
}

inline constexpr char kGroupName[] = "GroupOutput";
class Group : public NBVOutputRecord<3, kGroupName> {
 public:
  Group() {
    AddField(main, "Main");
    AddReference(alt, main, "Main_3_10");
    AddField(plain, "Plain");
  }
  NBVOutputFieldBaseType<uint32_t, VERSION_7_00, 0> main;
  NBVOutputFieldBaseTypeReference<int16_t, VERSION_3_10, uint32_t> alt;
  NBVOutputFieldBaseType<int32_t, VERSION_ANY, 0> plain;
};

TEST(NBVOutputFieldBaseTest, ReferencesAndSourceMarks) {
  Group group;
  const BINVERSIONINFO peer_5 = {5, 0, 0, 0};

  // Only the main field is referenced; a reference and an unregistered field are not.
  EXPECT_TRUE(group.main.IsReferenced());
  EXPECT_FALSE(group.plain.IsReferenced());
  EXPECT_FALSE(group.alt.IsReferenced());
  NBVOutputFieldBaseType<int32_t, VERSION_ANY, 0> loose;
  EXPECT_FALSE(loose.IsReferenced());

  // For 5.00 the main field is not sent but relevant, since the alternative supplies it.
  EXPECT_FALSE(group.main.IsSupported(&peer_5));
  EXPECT_TRUE(group.main.IsRelevant(&peer_5));
  EXPECT_EQ(group.alt.GetReferencedField(), &group.main);
  EXPECT_EQ(std::string(group.alt.GetName()), "Main_3_10");
  EXPECT_EQ(group.alt.GetOwner(), nullptr);
  EXPECT_EQ(std::string(group.alt.GetRecordName()), "GroupOutput");

  // The alternative marks the main field; then the main field has another source.
  group.alt.MarkAsSource();
  EXPECT_EQ(group.main.GetSource(), &group.alt);
  EXPECT_TRUE(group.main.HasOtherSource());
  EXPECT_FALSE(group.alt.HasOtherSource());
  group.main.MarkAsSource();
  EXPECT_FALSE(group.main.HasOtherSource());
  EXPECT_TRUE(group.alt.HasOtherSource());
  group.main.Reset();
  EXPECT_FALSE(group.alt.HasOtherSource());
}

}  // namespace
