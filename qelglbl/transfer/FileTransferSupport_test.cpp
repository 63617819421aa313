// The temporary files of retrieves: held by their process from creation until they are moved or
// wiped, so that a sweep takes exactly the ones whose process is gone, however young.
#include "qelglbl/transfer/FileTransferSupport.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

class TransferTempFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "nbtransfer-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  bool Exists(const std::string& path) const { return std::filesystem::exists(path); }

  std::string dir_;
};

TEST_F(TransferTempFilesTest, OnlyFilesThatNoLiveRetrieveHoldsAreSwept) {
  // A killed retrieve's file, left this very moment: no process holds it.
  const std::string left = dir_ + "/.nbtransfer.K1lled";
  std::ofstream(left) << "decrypted";
  // A live retrieve's files: one open, one closed between its steps (received, not yet placed).
  std::string open_path;
  std::string closed_path;
  FILE* open_file = CreateTransferTempFile(dir_, &open_path);
  ASSERT_NE(open_file, nullptr);
  FILE* closed_file = CreateTransferTempFile(dir_, &closed_path);
  ASSERT_NE(closed_file, nullptr);
  ASSERT_EQ(std::fclose(closed_file), 0);
  EXPECT_FALSE(Exists(left)) << "the creation swept the folder first";

  EXPECT_EQ(SweepTransferTempFiles(dir_), 0);
  EXPECT_TRUE(Exists(open_path));
  EXPECT_TRUE(Exists(closed_path)) << "a closed file of a live retrieve was swept";

  // Moved into place, the file lets go of its hold; the target is no temporary file.
  ASSERT_TRUE(MoveOverTarget(closed_path, dir_ + "/placed.txt"));
  EXPECT_TRUE(Exists(dir_ + "/placed.txt"));
  ASSERT_EQ(std::fclose(open_file), 0);
  WipeTransferFile(open_path);
  EXPECT_FALSE(Exists(open_path));
  EXPECT_EQ(SweepTransferTempFiles(dir_), 0);
  EXPECT_TRUE(Exists(dir_ + "/placed.txt"));
}

}  // namespace
