#include "emulator/process/FileContentStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "crypto/CryptoLibraryFixture.h"
#include "emulator/services/FileTransferWire.h"
#include "emulator/process/VaultEmulator.h"

namespace {

namespace fs = std::filesystem;

class FileContentStoreTest : public CryptoLibraryFixture {
 protected:
  void SetUp() override {
    CryptoLibraryFixture::SetUp();
    state_ = std::string(NB_TEST_BINARY_DIR) + "/file_store_state_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(state_);
    VaultEmulatorOptions options;
    options.state_dir = state_;
    vault_ = std::make_unique<VaultEmulator>(options);
    std::string why;
    ASSERT_TRUE(vault_->Start(&why)) << why;
  }
  void TearDown() override {
    vault_.reset();
    fs::remove_all(state_);
    CryptoLibraryFixture::TearDown();
  }
  void Put(const StoredFileKey& key) {
    uint32_t version = 0;
    std::string why;
    ASSERT_TRUE(emufile::StorePlainVersion(*vault_, key, "content", &version, &why)) << why;
  }
  bool Has(const StoredFileKey& key) { return !vault_->files().Versions(key).empty(); }

  std::string state_;
  std::unique_ptr<VaultEmulator> vault_;
};

// What the catalogue moves, the store moves: a folder with the folders below it (its name in
// any letter case), never a folder whose name only begins like it; a file; a whole safe. A
// change of letter case only keeps what is stored.
TEST_F(FileContentStoreTest, MovesFollowTheCatalogue) {
  Put({"S", "Root\\A", "a.txt"});
  Put({"S", "Root\\A\\B", "b.txt"});
  Put({"S", "Root\\AB", "c.txt"});
  vault_->files().MoveFolder("S", "root\\a", "Root\\C");
  EXPECT_TRUE(Has({"S", "Root\\C", "a.txt"}));
  EXPECT_TRUE(Has({"S", "Root\\C\\B", "b.txt"}));
  EXPECT_FALSE(Has({"S", "Root\\A", "a.txt"}));
  EXPECT_TRUE(Has({"S", "Root\\AB", "c.txt"}));

  EXPECT_TRUE(vault_->files().MoveFile({"S", "Root\\AB", "c.txt"}, {"S", "Root", "d.txt"}));
  EXPECT_TRUE(Has({"S", "Root", "d.txt"}));
  EXPECT_FALSE(Has({"S", "Root\\AB", "c.txt"}));
  // A name that holds a file already is not taken over.
  EXPECT_FALSE(vault_->files().MoveFile({"S", "Root\\C", "a.txt"}, {"S", "Root", "d.txt"}));
  EXPECT_TRUE(Has({"S", "Root\\C", "a.txt"}));

  EXPECT_TRUE(vault_->files().RenameSafe("S", "T"));
  EXPECT_TRUE(Has({"T", "Root", "d.txt"}));
  EXPECT_FALSE(Has({"S", "Root", "d.txt"}));
  // Names in another letter case are the same names, as in the catalogue.
  EXPECT_TRUE(vault_->files().RenameSafe("T", "t"));
  EXPECT_TRUE(vault_->files().MoveFile({"t", "ROOT", "D.TXT"}, {"T", "root", "d.txt"}));
  EXPECT_TRUE(Has({"T", "Root", "d.txt"}));
  EXPECT_TRUE(Has({"t", "root\\c", "A.TXT"}));
}

}  // namespace
