#include "platform/DataProtection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<unsigned char>;

// Key folders and the machine id all live in a temporary folder: the real
// user's keys are never touched.
class DataProtectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/nbos_protect_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(name));
    root_ = name;
    WriteMachineId("3d1219c7c4c5404aaa1f6d2a48adfda4\n");
    Use("user-a");
  }
  void TearDown() override {
    nbos_set_data_protection_paths(nullptr, nullptr, nullptr);
    fs::remove_all(root_);
  }

  void Use(const std::string& user_folder) {
    nbos_set_data_protection_paths((root_ / user_folder / "keys").c_str(),
                                   (root_ / "machine").c_str(), (root_ / "machine-id").c_str());
  }
  void WriteMachineId(const std::string& id) { std::ofstream(root_ / "machine-id") << id; }

  // Empty on failure.
  Bytes Protect(const std::string& data, const std::string& entropy, int machine) {
    unsigned char* blob = nullptr;
    uint32_t blob_len = 0;
    if (!nbos_protect_data(data.data(), static_cast<uint32_t>(data.size()), entropy.data(),
                           static_cast<uint32_t>(entropy.size()), machine, &blob, &blob_len)) {
      return {};
    }
    Bytes out(blob, blob + blob_len);
    nbos_local_free(blob);
    return out;
  }
  bool Unprotect(const Bytes& blob, const std::string& entropy, int machine,
                 std::string* out_data = nullptr) {
    unsigned char* data = nullptr;
    uint32_t data_len = 0;
    if (!nbos_unprotect_data(blob.data(), static_cast<uint32_t>(blob.size()), entropy.data(),
                             static_cast<uint32_t>(entropy.size()), machine, &data, &data_len)) {
      EXPECT_EQ(nullptr, data);
      return false;
    }
    if (out_data != nullptr) {
      out_data->assign(reinterpret_cast<char*>(data), data_len);
    }
    nbos_local_free(data);
    return true;
  }

  fs::path root_;
};

TEST_F(DataProtectionTest, RoundTripsAtBothScopes) {
  const struct {
    const char* name;
    std::string data;
    std::string entropy;
    int machine;
  } kCases[] = {
      {"user", "the secret password", "entropy", 0},
      {"user, no entropy", "the secret password", "", 0},
      {"machine", "the secret password", "entropy", 1},
      {"empty data", "", "entropy", 0},
      {"binary", std::string("\0\1\2\377", 4), std::string("\0", 1), 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes blob = Protect(c.data, c.entropy, c.machine);
    ASSERT_EQ(kNbosProtectHeaderLen + c.data.size(), blob.size());
    std::string opened;
    ASSERT_TRUE(Unprotect(blob, c.entropy, c.machine, &opened));
    EXPECT_EQ(c.data, opened);
    // Two protections of one secret never look alike (fresh nonce).
    EXPECT_NE(blob, Protect(c.data, c.entropy, c.machine));
  }
}

TEST_F(DataProtectionTest, BlobNeverHoldsThePlainText) {
  const std::string secret = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  const Bytes blob = Protect(secret, "", 0);
  const std::string as_text(blob.begin(), blob.end());
  EXPECT_EQ(std::string::npos, as_text.find("AAAAAAAA"));
}

TEST_F(DataProtectionTest, CreatesPrivateKeyFilesOnFirstUse) {
  ASSERT_FALSE(Protect("x", "", 0).empty());
  ASSERT_FALSE(Protect("x", "", 1).empty());
  struct stat st {};
  ASSERT_EQ(0, stat((root_ / "user-a/keys").c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  ASSERT_EQ(0, stat((root_ / "user-a/keys/dataprotection.key").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_EQ(32, st.st_size);
  // Every user of the machine may read the machine key.
  ASSERT_EQ(0, stat((root_ / "machine/machine-dataprotection.key").c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 0777);
}

// Opening never makes a key: a blob can only open under the key it was made with, and a key
// made by a failed open would sit on disk for no use (or mask a lost key).
TEST_F(DataProtectionTest, OpeningWithoutAKeyCreatesNone) {
  const Bytes user_blob = Protect("secret", "", 0);
  const Bytes machine_blob = Protect("secret", "", 1);
  ASSERT_FALSE(user_blob.empty());
  ASSERT_FALSE(machine_blob.empty());
  Use("user-b");
  fs::remove_all(root_ / "machine");
  errno = 0;
  EXPECT_FALSE(Unprotect(user_blob, "", 0));
  EXPECT_EQ(ENOENT, errno);
  EXPECT_FALSE(Unprotect(machine_blob, "", 1));
  EXPECT_FALSE(fs::exists(root_ / "user-b")) << "no key folder made for the user";
  EXPECT_FALSE(fs::exists(root_ / "machine")) << "no machine key made";
}

TEST_F(DataProtectionTest, KeyFileOthersCouldReadIsRefused) {
  const Bytes blob = Protect("secret", "", 0);
  ASSERT_FALSE(blob.empty());
  ASSERT_EQ(0, chmod((root_ / "user-a/keys/dataprotection.key").c_str(), 0644));
  EXPECT_FALSE(Unprotect(blob, "", 0));
  EXPECT_TRUE(Protect("secret", "", 0).empty());
}

TEST_F(DataProtectionTest, OpensOnlyWithTheSameEntropyKeyMachineAndBytes) {
  const std::string entropy = "entropy";
  const Bytes user_blob = Protect("secret", entropy, 0);
  const Bytes machine_blob = Protect("secret", entropy, 1);
  ASSERT_FALSE(user_blob.empty());
  ASSERT_FALSE(machine_blob.empty());

  auto changed = [](Bytes blob, size_t at) {
    blob[at] ^= 0x01;
    return blob;
  };
  const struct {
    const char* name;
    Bytes blob;
    std::string entropy;
    int machine;
  } kBad[] = {
      {"other entropy", user_blob, "entropz", 0},
      {"entropy missing", user_blob, "", 0},
      {"magic changed", changed(user_blob, 0), entropy, 0},
      {"version changed", changed(user_blob, 4), entropy, 0},
      {"nonce changed", changed(user_blob, 6), entropy, 0},
      {"tag changed", changed(user_blob, 18), entropy, 0},
      {"cipher text changed", changed(user_blob, user_blob.size() - 1), entropy, 0},
      {"cut short", Bytes(user_blob.begin(), user_blob.end() - 1), entropy, 0},
      {"header only", Bytes(user_blob.begin(), user_blob.begin() + 10), entropy, 0},
      // A user blob is not a machine blob, nor the other way round.
      {"user blob at machine scope", user_blob, entropy, 1},
      {"machine blob at user scope", machine_blob, entropy, 0},
  };
  for (const auto& c : kBad) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Unprotect(c.blob, c.entropy, c.machine));
  }

  // Another user has another key; the machine key is shared.
  Use("user-b");
  EXPECT_FALSE(Unprotect(user_blob, entropy, 0));
  EXPECT_TRUE(Unprotect(machine_blob, entropy, 1));

  // On another machine neither opens.
  Use("user-a");
  WriteMachineId("ffffffffffffffffffffffffffffffff\n");
  EXPECT_FALSE(Unprotect(user_blob, entropy, 0));
  EXPECT_FALSE(Unprotect(machine_blob, entropy, 1));
  // And without a machine id nothing is protected at all, nor with the placeholder a machine
  // holds before its first boot completes; the reason names the file.
  for (const char* none : {"", "\n", "uninitialized\n"}) {
    SCOPED_TRACE(none);
    WriteMachineId(none);
    EXPECT_TRUE(Protect("secret", entropy, 0).empty());
    EXPECT_EQ(std::string(nbos_data_protection_failure_reason()),
              "this machine has no machine id: " + (root_ / "machine-id").string() + " holds none");
  }
  // A call that succeeds leaves no reason behind.
  WriteMachineId("3d1219c7c4c5404aaa1f6d2a48adfda4\n");
  EXPECT_FALSE(Protect("secret", entropy, 0).empty());
  EXPECT_STREQ(nbos_data_protection_failure_reason(), "");
}

}  // namespace
