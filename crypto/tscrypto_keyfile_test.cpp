#include "crypto/tscrypto_keyfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crypto/CryptoLibraryFixture.h"
#include "crypto/tscrypto_errors.h"

namespace {

using Buf = std::vector<unsigned char>;

class KeyfileTest : public CryptoLibraryFixture {
 protected:
  void SetUp() override {
    CryptoLibraryFixture::SetUp();
    dir_ = std::filesystem::temp_directory_path() /
           ("tscrypto_keyfile_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    CryptoLibraryFixture::TearDown();
  }
  static Buf ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Buf(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void WriteAll(const std::filesystem::path& path, const Buf& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<long>(data.size()));
  }

  std::filesystem::path dir_;
};

TEST_F(KeyfileTest, WriteReplacesTheWholeFileWithMode0600) {
  const std::filesystem::path path = dir_ / "safe.key";
  WriteAll(path, Buf(100, 0xAA));  // an older, longer key file
  const Buf bytes = FromHex("00112233445566778899aabbccddeeff");
  tscrypto_symkey* key = nullptr;
  ASSERT_EQ(tscrypto_symkey_create(TSCRYPTO_SYM_AES128, bytes.size(), bytes.data(), &key), 0);
  ASSERT_EQ(tscrypto_keyfile_write(key, path.c_str()), 0);
  const Buf content = ReadAll(path);
  // Only the new blob: none of the old key's bytes stay behind it.
  EXPECT_EQ(ToHex(content.data(), content.size()),
            "00000001" + ToHex(bytes.data(), bytes.size()) + "00000000");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  tscrypto_symkey* back = nullptr;
  ASSERT_EQ(tscrypto_symkey_import(content.size(), content.data(), &back), 0);
  EXPECT_EQ(Buf(back->key, back->key + 16), bytes);
  // No temporary file is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_EQ(tscrypto_keyfile_write(key, (dir_ / "missing" / "k").c_str()), 1020);
  tscrypto_symkey_free(&back);
  tscrypto_symkey_free(&key);
}

// A link at the path (here to a world-readable file) is refused: the key is not written
// through it, and the link and its target stay as they were.
TEST_F(KeyfileTest, WriteRefusesALinkAtThePath) {
  const std::filesystem::path target = dir_ / "elsewhere";
  WriteAll(target, Buf(4, 0x11));
  std::filesystem::permissions(target, std::filesystem::perms(0666),
                               std::filesystem::perm_options::replace);
  const std::filesystem::path path = dir_ / "safe.key";
  std::filesystem::create_symlink(target, path);
  const Buf bytes = FromHex("00112233445566778899aabbccddeeff");
  tscrypto_symkey* key = nullptr;
  ASSERT_EQ(tscrypto_symkey_create(TSCRYPTO_SYM_AES128, bytes.size(), bytes.data(), &key), 0);
  EXPECT_EQ(tscrypto_keyfile_write(key, path.c_str()), TSCRYPTO_E_FILE_OPEN);
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_EQ(ReadAll(target), Buf(4, 0x11));
  tscrypto_symkey_free(&key);
}

TEST_F(KeyfileTest, ReadImportsAnAsymmetricKey) {
  tscrypto_asymkey* priv = nullptr;
  ASSERT_EQ(tscrypto_asymkey_generate(TSCRYPTO_ASYM_ECDSA256_R1, TSCRYPTO_RNG_OPENSSL, nullptr,
                                      nullptr, &priv),
            0);
  uint32_t size = 0;
  ASSERT_EQ(tscrypto_asymkey_export_size(priv, &size), 0);
  Buf blob(size);
  ASSERT_EQ(tscrypto_asymkey_export(priv, blob.size(), blob.data()), 0);
  Buf padded = blob;
  padded.resize(10000, 0x20);  // only the first 8192 bytes are read; the rest is ignored
  WriteAll(dir_ / "client.key", padded);
  tscrypto_asymkey* read = nullptr;
  ASSERT_EQ(tscrypto_keyfile_read((dir_ / "client.key").c_str(), &read), 0);
  EXPECT_EQ(read->is_private, 1u);
  tscrypto_asymkey_free(&read);
  WriteAll(dir_ / "empty.key", Buf());
  EXPECT_EQ(tscrypto_keyfile_read((dir_ / "empty.key").c_str(), &read), 1021);
  EXPECT_EQ(tscrypto_keyfile_read((dir_ / "absent.key").c_str(), &read), 1020);
  EXPECT_EQ(read, nullptr);
  tscrypto_asymkey_free(&priv);
}

}  // namespace
