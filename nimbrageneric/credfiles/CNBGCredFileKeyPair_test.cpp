#include "nimbrageneric/credfiles/CNBGCredFileKeyPair.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "nimbrageneric/credfiles/CNBGCryptoSvcsOSProtection.h"
#include "nimbrageneric/credfiles/CredFileV2TestSupport.h"

namespace credfile_test {
namespace {

class KeyPairTest : public CredFileV2Test {
 protected:
  // A file on disk with a current key, open for changes.
  std::unique_ptr<CNBGCredFileKeyPair> OpenCopy() {
    auto file = std::make_unique<CNBGCredFileKeyPair>(Stream(CopyTestData("credv2_keypair.cred")));
    file->SetVerificationAttributes(CNBGCredFileValidationAttributes());
    file->LoadVerificationAttributes();
    return file;
  }
  static std::string Stored(CNBGCredFileKeyPair& file, const char* key) {
    MuscleString value;
    return file.GetStream()->GetStringValue(MuscleString("\\") + MuscleString(key), value) == 0
               ? std::string(value.Cstr())
               : std::string("<none>");
  }
  static CNBGDestructableBuffer Key(const std::string& bytes) {
    return CNBGDestructableBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  static std::string Bytes(CNBGDestructableBuffer& buffer) {
    return buffer.GetSize() == 0
               ? std::string()
               : std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
  }
};

TEST_F(KeyPairTest, HandWrittenFileReadsItsKeyWithAZeroBehind) {
  auto file = OpenCopy();
  EXPECT_EQ(Utf8(file->ReadUserName()), "svc-keys");
  CNBGDestructableBuffer key;
  ASSERT_EQ(file->GetPrivateKey(key), 0) << LastText();
  const std::string expected("\x00\x00\x00\x04\x01\x02\x03\x04\xA1\xA2\xA3\xA4\x00", 13);
  EXPECT_EQ(Bytes(key), expected);
  EXPECT_EQ(file->GetNewPrivateKey(key), CNBGParmsStream::kNoSuchParm);
  EXPECT_EQ(key.GetSize(), 0u);
  EXPECT_EQ(file->GetTempPrivateKey(key), CNBGParmsStream::kNoSuchParm);
  int logon = 0;
  file->GetConversionClass(logon);
  EXPECT_EQ(logon, kCredLogonClassKeyPair);
}

TEST_F(KeyPairTest, GeneratedKeyIsPlacedAsCurrentThenNext) {
  const int es256 = NBGFindSignatureAlgorithm("ES256");
  auto file = OpenCopy();
  ASSERT_EQ(file->RemovePrivateKey(), 0);
  ASSERT_EQ(file->GenerateTempPrivateKey(es256), 0) << LastText();
  const std::string temp = Stored(*file, "TempPrivateKey");
  ASSERT_EQ(file->CommitTempPrivateKey(), 0);
  EXPECT_EQ(Stored(*file, "PrivateKey"), temp);  // byte for byte: moved, not re-sealed
  EXPECT_EQ(Stored(*file, "TempPrivateKey"), "<none>");

  CNBGDestructableBuffer key;
  ASSERT_EQ(file->GetPrivateKey(key), 0);
  EXPECT_GT(key.GetSize(), 5u);
  EXPECT_EQ(key.GetData()[3], static_cast<uint8_t>(es256));  // big-endian algorithm id

  ASSERT_EQ(file->GenerateTempPrivateKey(es256), 0);
  const std::string second = Stored(*file, "TempPrivateKey");
  ASSERT_EQ(file->CommitTempPrivateKey(), 0);
  EXPECT_EQ(Stored(*file, "PrivateKey"), temp);
  EXPECT_EQ(Stored(*file, "NewPrivateKey"), second);

  ASSERT_EQ(file->GenerateTempPrivateKey(es256), 0);
  const std::string third = Stored(*file, "TempPrivateKey");
  ASSERT_EQ(file->CommitTempPrivateKey(), 0);
  EXPECT_EQ(Stored(*file, "PrivateKey"), second);
  EXPECT_EQ(Stored(*file, "NewPrivateKey"), third);
  EXPECT_EQ(Stored(*file, "TempPrivateKey"), "<none>");
}

TEST_F(KeyPairTest, CommitWithoutTemporaryKeyChangesNothing) {
  auto file = OpenCopy();
  const std::string current = Stored(*file, "PrivateKey");
  CNBGError::Current().Clear();
  EXPECT_EQ(file->CommitTempPrivateKey(), -1);
  EXPECT_EQ(LastCode(), std::string("NBSPR001E"));
  EXPECT_NE(LastText().find("Unsupported credentials file configuration"), std::string::npos);
  EXPECT_EQ(Stored(*file, "PrivateKey"), current);
  // Nor does committing a next key that is not there.
  EXPECT_EQ(file->CommitNewPrivateKey(), -1);
  EXPECT_EQ(Stored(*file, "PrivateKey"), current);
}

TEST_F(KeyPairTest, KeysAreWrittenRemovedAndReadBackFromDisk) {
  const std::string path = CopyTestData("credv2_keypair.cred");
  {
    CNBGCredFileKeyPair file(Stream(path));
    ASSERT_EQ(file.SetNewPrivateKey(Key("next-key")), 0);
    ASSERT_EQ(file.SetTempPrivateKey(Key("temp-key")), 0);
    ASSERT_EQ(file.SetDisableSyncPasswordToDR(true), 0);
    ASSERT_EQ(file.Serialize(), 0) << LastText();
  }
  EXPECT_EQ(ReadFile("credv2_keypair.cred").find("next-key"), std::string::npos);
  CNBGCredFileKeyPair file(Stream(path));
  file.LoadVerificationAttributes();
  CNBGDestructableBuffer key;
  ASSERT_EQ(file.GetNewPrivateKey(key), 0);
  EXPECT_EQ(Bytes(key), std::string("next-key\0", 9));
  ASSERT_EQ(file.GetTempPrivateKey(key), 0);
  EXPECT_EQ(Bytes(key), std::string("temp-key\0", 9));
  EXPECT_TRUE(file.GetDisableSyncPasswordToDR());

  EXPECT_EQ(file.SetNewPrivateKey(CNBGDestructableBuffer()), 0);  // empty: removes
  EXPECT_EQ(Stored(file, "NewPrivateKey"), "<none>");
  EXPECT_EQ(file.RemoveNewPrivateKey(), -1);
  EXPECT_EQ(file.DiscardTempPrivateKey(), 0);
  EXPECT_EQ(file.DiscardTempPrivateKey(), 0);
}

}  // namespace
}  // namespace credfile_test
