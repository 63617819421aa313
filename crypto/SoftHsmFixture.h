// Test fixture: a private SoftHSM token folder in a temporary folder, reached through the test
// module that reports SoftHSM's slots and mechanisms as hardware, and a private runtime folder
// for the modules' lock files. Nothing outside the temporary folder is touched.
//
//   class MyTest : public SoftHsmFixture {};
//   TEST_F(MyTest, Works) {
//     InitToken("mytoken", "1234");                  // a token with user PIN 1234
//     tscrypto_hsm* hsm = nullptr;
//     ASSERT_EQ(tscrypto_hsm_open(TestModule(), 1000, &hsm), 0);
//   }
#ifndef CRYPTO_SOFTHSMFIXTURE_H
#define CRYPTO_SOFTHSMFIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testsupport/TestPeer.h"

// The software module itself, whose slots do not qualify.
inline constexpr char kSoftHsmModule[] = "/usr/lib/softhsm/libsofthsm2.so";

// The sandbox alone, for fixtures that derive from another fixture.
class SoftHsmSandbox {
 public:
  static bool Available() { return access(kSoftHsmModule, R_OK) == 0; }
  // "" when SoftHSM and the test module can be used, else what is missing.
  static std::string WhyNot() {
    if (!Available()) {
      return std::string(kSoftHsmModule) + " is missing (package softhsm2)";
    }
    if (access(TestModule(), R_OK) != 0) {
      return std::string("the test module ") + TestModule() + " is missing";
    }
    return "";
  }
  void Start() {
    char dir_template[] = "/tmp/nbhsmtestXXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
    std::filesystem::create_directory(dir_ + "/tokens");
    std::filesystem::create_directory(dir_ + "/run");
    std::filesystem::permissions(dir_ + "/run", std::filesystem::perms::owner_all);
    std::ofstream(dir_ + "/softhsm2.conf")
        << "directories.tokendir = " << dir_ << "/tokens\n"
        << "objectstore.backend = file\nlog.level = ERROR\nslots.removable = false\n";
    Save("SOFTHSM2_CONF", &old_conf_);
    Save("XDG_RUNTIME_DIR", &old_runtime_);
    setenv("SOFTHSM2_CONF", (dir_ + "/softhsm2.conf").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
  }
  void Stop() {
    if (dir_.empty()) {
      return;
    }
    Restore("SOFTHSM2_CONF", old_conf_);
    Restore("XDG_RUNTIME_DIR", old_runtime_);
    std::filesystem::remove_all(dir_);
    dir_.clear();
  }

  // Initialises a token in the first free slot with the user PIN `pin`.
  void InitToken(const std::string& label, const std::string& pin) {
    const std::string command = "softhsm2-util --init-token --free --label '" + label +
                                "' --so-pin 87654321 --pin '" + pin + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  static const char* TestModule() { return NB_P11_TEST_MODULE; }

 private:
  struct Saved {
    bool set = false;
    std::string value;
  };
  static void Save(const char* name, Saved* out) {
    const char* value = getenv(name);
    out->set = value != nullptr;
    out->value = value != nullptr ? value : "";
  }
  static void Restore(const char* name, const Saved& saved) {
    if (saved.set) {
      setenv(name, saved.value.c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

  std::string dir_;
  Saved old_conf_;
  Saved old_runtime_;
};

class SoftHsmFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    NB_REQUIRE_PEER("SoftHSM 2", SoftHsmSandbox::Available(), SoftHsmSandbox::WhyNot());
    sandbox_.Start();
  }
  void TearDown() override { sandbox_.Stop(); }

  void InitToken(const std::string& label, const std::string& pin) {
    sandbox_.InitToken(label, pin);
  }
  static const char* TestModule() { return SoftHsmSandbox::TestModule(); }

 private:
  SoftHsmSandbox sandbox_;
};

#endif  // CRYPTO_SOFTHSMFIXTURE_H
