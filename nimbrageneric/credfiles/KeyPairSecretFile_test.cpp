#include "nimbrageneric/credfiles/KeyPairSecretFile.h"

#include <string>

#include "nimbrageneric/credfiles/CNBGCryptoSvcsOSProtection.h"
#include "nimbrageneric/credfiles/SecretFileTestSupport.h"

namespace {

class KeyPairSecretFileTest : public SecretFileFixture {
 protected:
  std::unique_ptr<KeyPairSecretFile> NewKeyPairFile() {
    auto file = std::make_unique<KeyPairSecretFile>(NewStream(dir_.File("keys.cred")));
    EXPECT_EQ(file->SetAttribute("SecretFileVersion", "3"), 0);
    EXPECT_EQ(file->SetAttribute("SecretFileType", "KeyPair"), 0);
    EXPECT_EQ(file->SetUsernameValue(CNBGI18NString(2, "svc")), 0);
    EXPECT_EQ(file->SetVerifiesParms(SNBGCreateSecretFileVerifiesParms()), 0);
    return file;
  }
  static std::string Stored(SecretFile& file, const char* key) {
    MuscleString text;
    return file.GetAttribute(key, text) == 0 ? text.Cstr() : "";
  }
};

// Each commit shifts: the first key becomes current, the second waits as new, the third makes
// the waiting key current and waits itself. Keys move in their protected form.
TEST_F(KeyPairSecretFileTest, GenerateAndCommitRotatesTheKeys) {
  auto file = NewKeyPairFile();
  const int es256 = NBGFindSignatureAlgorithm("ES256");
  std::string generated[3];
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(file->GenerateTempKey(es256), 0) << CNBGError::Current().GetLastErrorText().Cstr();
    generated[i] = Stored(*file, "TempSecret");
    ASSERT_FALSE(generated[i].empty());
    ASSERT_EQ(file->CommitTempKey(), 0);
    EXPECT_EQ(Stored(*file, "TempSecret"), "");
  }
  EXPECT_EQ(Stored(*file, "Secret"), generated[1]);
  EXPECT_EQ(Stored(*file, "NewSecret"), generated[2]);

  // The keys still decrypt after a save and a load: a private key of the algorithm.
  ASSERT_EQ(file->Serialize(), 0);
  KeyPairSecretFile read(NewStream(dir_.File("keys.cred")));
  ASSERT_EQ(read.Deserialize(), 0);
  read.LoadVerificationAttributes();
  CNBGDestructableBuffer key;
  ASSERT_EQ(read.GetSecret(key), 0);
  ASSERT_GT(key.GetSize(), 4u);
  EXPECT_EQ(key.GetData()[3], es256);  // the 4-byte big-endian algorithm id first
  int conversion = 0;
  read.GetConversionClass(conversion);
  EXPECT_EQ(conversion, kCredLogonClassNone);
}

TEST_F(KeyPairSecretFileTest, FailuresLeaveTheKeysAlone) {
  auto file = NewKeyPairFile();
  // An unknown algorithm: nothing is written.
  EXPECT_LT(file->GenerateTempKey(0), 0);
  EXPECT_EQ(LastCode(), "NBSCF006E");
  EXPECT_EQ(Stored(*file, "TempSecret"), "");
  // Nothing to commit.
  EXPECT_EQ(file->CommitTempKey(), -1);
  EXPECT_EQ(LastCode(), "NBSPR001E");
  EXPECT_NE(LastText().find("Unsupported secret file configuration"), std::string::npos);
  // Nothing to promote.
  EXPECT_EQ(file->PromoteNewKey(), -1);
  EXPECT_EQ(LastCode(), "NBSCF003E");
}

}  // namespace
