#include "nimbrageneric/credfiles/MaterialsBuilder.h"

#include <string>
#include <vector>

#include "nimbrageneric/credfiles/CustomMaterial.h"
#include "nimbrageneric/credfiles/SecretFileMaterialsBuilder.h"
#include "nimbrageneric/credfiles/SecretFileTestSupport.h"

namespace {

class MaterialsBuilderTest : public SecretFileFixture {
 protected:
  // The key material of |flags| with the given stored values; empty on a failed build.
  std::vector<unsigned char> KeyOf(uint32_t flags, const char* app_id, const char* app_path,
                                   const char* user, const char* salt = kSalt) {
    SecretFileMaterialsBuilder builder;
    builder.SetValues(app_id, app_path, salt, user, dir_.File("f.cred").c_str());
    CNBGDestructableBuffer key;
    if (builder.BuildMaterials(flags) != 0 || builder.ComputeKeyMaterial(key) != 0) {
      return {};
    }
    return key.ToVector();
  }
  static std::vector<std::string> NamesOf(const MaterialsBuilder& builder) {
    std::vector<std::string> names;
    for (const destructablestring& name : builder.GetNames()) {
      names.push_back(name.Cstr());
    }
    return names;
  }

  static constexpr char kSalt[] = "00112233";
};

// The key material is Base64 of the SHA-512 counter mask of the joined values, as long as the
// joined text. The value below is independent of the code (python3: base64.b64encode of
// sha512(b"00112233dorixtest" + 4 zero bytes)[:17]).
TEST_F(MaterialsBuilderTest, KeyMaterialIsTheMaskedJoinedValues) {
  const std::vector<unsigned char> key = KeyOf(kSecretMaterialAppID, "DorixTest", "", "");
  EXPECT_EQ(std::string(key.begin(), key.end()), "JxKFTu9qe0stpifsNFfLIE8=");
}

// The order of the values is fixed, whatever bits are set.
TEST_F(MaterialsBuilderTest, MaterialsComeInTheFixedOrder) {
  SecretFileMaterialsBuilder builder;
  builder.SetValues("app", "/p", kSalt, "u", dir_.File("f.cred").c_str());
  ASSERT_EQ(builder.BuildMaterials(0x7FF & ~0x180u), 0);
  EXPECT_EQ(NamesOf(builder),
            (std::vector<std::string>{"AdditionalInformation", "AppID", "DiskSignature",
                                      "OSUsername", "AppPath", "MachineGUID", "ClientIP",
                                      "ClientHostname", "FileMaterial"}));
}

TEST_F(MaterialsBuilderTest, BuildFailuresLeaveTheBuilderEmpty) {
  const struct {
    const char* name;
    uint32_t flags;
    const char* app_id;
    SecretFileMaterialsBuilder::InternalRet why;
  } kCases[] = {
      {"application id bit without an id", kSecretMaterialAppID, "",
       SecretFileMaterialsBuilder::kAppIdMissing},
      {"unsupported bit 0x080", kSecretMaterialUnsupported1, "a",
       SecretFileMaterialsBuilder::kMaterialNotAdded},
      {"unsupported bit 0x100", kSecretMaterialUnsupported2 | kSecretMaterialHostname, "a",
       SecretFileMaterialsBuilder::kMaterialNotAdded},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SecretFileMaterialsBuilder builder;
    builder.SetValues(c.app_id, "", kSalt, "", nullptr);
    EXPECT_EQ(builder.BuildMaterials(c.flags), -1);
    EXPECT_EQ(builder.GetCount(), 0u);
    EXPECT_EQ(builder.GetLastFailure(), c.why);
  }
}

TEST_F(MaterialsBuilderTest, MissingSaltIsDrawnAndReproducesTheKey) {
  SecretFileMaterialsBuilder builder;
  ASSERT_EQ(builder.BuildMaterials(0), 0);
  destructablestring salt;
  builder.GetAdditionalInformation(salt);
  ASSERT_EQ(salt.Length(), 128u);
  EXPECT_TRUE(salt.ConsistsOf("0123456789ABCDEF"));
  CNBGDestructableBuffer key;
  ASSERT_EQ(builder.ComputeKeyMaterial(key), 0);
  EXPECT_EQ(KeyOf(0, "", "", "", salt.Cstr()), key.ToVector());
}

// Stored values are compared without regard to case; empty stored values fall back to the
// running program and the current user.
TEST_F(MaterialsBuilderTest, StoredValuesAndDefaults) {
  const uint32_t flags = kSecretMaterialAppID | kSecretMaterialOSUser | kSecretMaterialAppPath;
  EXPECT_EQ(KeyOf(flags, "DorixTest", "/USR/Bin/Dorix", "CORP\\Alice"),
            KeyOf(flags, "dorixtest", "/usr/bin/dorix", "corp\\alice"));
  exe_path_ = "/USR/BIN/DORIX";
  user_name_ = "corp\\alice";
  EXPECT_EQ(KeyOf(flags, "dorixtest", "", ""),
            KeyOf(flags, "dorixtest", "/usr/bin/dorix", "corp\\alice"));
  EXPECT_NE(KeyOf(flags, "dorixtest", "", ""),
            KeyOf(flags, "dorixtest", "/usr/bin/other", "corp\\alice"));
}

// A failing lookup fails the whole key material; no partial key leaves the builder.
TEST_F(MaterialsBuilderTest, FailingLookupGivesNoKeyMaterial) {
  host_name_.clear();
  SecretFileMaterialsBuilder builder;
  builder.SetValues("", "", kSalt, "", nullptr);
  ASSERT_EQ(builder.BuildMaterials(kSecretMaterialHostname), 0);
  CNBGDestructableBuffer key;
  EXPECT_NE(builder.ComputeKeyMaterial(key), 0);
  EXPECT_EQ(key.GetSize(), 0u);
}

TEST_F(MaterialsBuilderTest, ListLimits) {
  MaterialsBuilder builder;
  CNBGDestructableBuffer key;
  EXPECT_EQ(builder.ComputeKeyMaterial(key), -1);
  EXPECT_EQ(builder.AddMaterial(nullptr), -1);
  for (size_t i = 0; i < MaterialsBuilder::kMaxMaterials; ++i) {
    ASSERT_EQ(builder.AddMaterial(new CustomMaterial("x", "X")), 0);
  }
  CustomMaterial extra("x", "X");
  EXPECT_EQ(builder.AddMaterial(&extra), -1);
  EXPECT_EQ(builder.GetCount(), MaterialsBuilder::kMaxMaterials);
}

}  // namespace
