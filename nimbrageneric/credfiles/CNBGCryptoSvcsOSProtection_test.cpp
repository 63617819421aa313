#include "nimbrageneric/credfiles/CNBGCryptoSvcsOSProtection.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/tscrypto_asymkey.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/credfiles/CredFileTestSupport.h"

namespace credfile_test {
namespace {

using OSProtectionTest = CredFileTest;

CNBGDestructableBuffer Bytes(const std::string& text) {
  return CNBGDestructableBuffer(text.data(), static_cast<uint32_t>(text.size()));
}

std::string Text(const CNBGDestructableBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
}

// The reason of the exception that |body| throws, "" when it throws none.
template <typename Body>
std::string Failure(Body body, int* out_code = nullptr) {
  try {
    body();
  } catch (const CNBGExceptionAssertion& e) {
    if (out_code != nullptr) {
      *out_code = e.GetCode();
    }
    return e.GetReason().Cstr();
  }
  return "";
}

TEST_F(OSProtectionTest, OpensOnlyWhereTheScopeAllows) {
  const CNBGDestructableBuffer secret = Bytes("the secret");
  const CNBGDestructableBuffer entropy = Bytes("salted");
  CNBGDestructableBuffer user_blob;
  CNBGDestructableBuffer machine_blob;
  NBGProtectBuffer(secret, entropy, user_blob, /*machine_scope=*/false);
  NBGProtectBuffer(secret, entropy, machine_blob, /*machine_scope=*/true);
  EXPECT_EQ(std::string::npos, Text(user_blob).find("the secret"));

  const struct {
    const char* name;
    const char* user;
    const CNBGDestructableBuffer& blob;
    bool machine_scope;
    bool opens;
  } kCases[] = {
      {"user scope, same user", "user-a", user_blob, false, true},
      {"machine scope, same user", "user-a", machine_blob, true, true},
      // Machine scope is for every user of the machine.
      {"machine scope, another user", "user-b", machine_blob, true, true},
      {"user scope, another user", "user-b", user_blob, false, false},
      {"user blob opened at machine scope", "user-a", user_blob, true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    UseUser(c.user);
    CNBGDestructableBuffer plain = Bytes("untouched");
    int code = 0;
    const std::string failure =
        Failure([&] { NBGUnprotectBuffer(c.blob, entropy, plain, c.machine_scope); }, &code);
    if (c.opens) {
      EXPECT_EQ("", failure);
      EXPECT_EQ("the secret", Text(plain));
    } else {
      EXPECT_EQ("UnprotectBuffer failed (Code: " + std::to_string(code) + ")", failure);
      EXPECT_NE(0, code);
      EXPECT_EQ("untouched", Text(plain));
    }
  }
}

TEST_F(OSProtectionTest, BlobIsBoundToEntropyMachineAndBytes) {
  const CNBGDestructableBuffer entropy = Bytes("salted");
  CNBGDestructableBuffer blob;
  NBGProtectBuffer(Bytes("the secret"), entropy, blob, /*machine_scope=*/true);
  CNBGDestructableBuffer plain;

  EXPECT_NE("", Failure([&] { NBGUnprotectBuffer(blob, Bytes("other"), plain, true); }));
  EXPECT_NE("", Failure([&] { NBGUnprotectBuffer(blob, CNBGDestructableBuffer(), plain, true); }));
  CNBGDestructableBuffer changed(blob);
  changed.GetData()[changed.GetSize() - 1] ^= 1;
  EXPECT_NE("", Failure([&] { NBGUnprotectBuffer(changed, entropy, plain, true); }));
  // Another machine: the same key files, another machine identity.
  WriteFile("machine-id", "0123456789abcdef0123456789abcdef\n");
  EXPECT_NE("", Failure([&] { NBGUnprotectBuffer(blob, entropy, plain, true); }));
  EXPECT_EQ(0u, plain.GetSize());
}

TEST_F(OSProtectionTest, EmptyEntropyRoundTrips) {
  CNBGDestructableBuffer blob;
  NBGProtectBuffer(Bytes("x"), CNBGDestructableBuffer(), blob, false);
  CNBGDestructableBuffer plain;
  NBGUnprotectBuffer(blob, CNBGDestructableBuffer(), plain, false);
  EXPECT_EQ("x", Text(plain));
}

TEST_F(OSProtectionTest, ProtectFailureCarriesTheSystemError) {
  // A file where the user's key folder should be: no key can be made.
  WriteFile("blocked", "");
  nbos_set_data_protection_paths(Path("blocked/keys").c_str(), Path("machine").c_str(),
                                 Path("machine-id").c_str());
  CNBGDestructableBuffer out = Bytes("untouched");
  int code = 0;
  const std::string failure =
      Failure([&] { NBGProtectBuffer(Bytes("s"), CNBGDestructableBuffer(), out, false); }, &code);
  EXPECT_NE(0, code);
  EXPECT_EQ("ProtectBuffer failed (Code: " + std::to_string(code) + ")", failure);
  EXPECT_EQ("untouched", Text(out));
}

TEST_F(OSProtectionTest, FindsSignatureAlgorithmsByExactName) {
  const struct {
    const char* name;
    int alg;
  } kCases[] = {{"ES256", 4}, {"RS512", 3}, {"es256", 0}, {"", 0}, {"ES256 ", 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.alg, NBGFindSignatureAlgorithm(c.name));
  }
}

TEST_F(OSProtectionTest, ExportsANewPrivateKey) {
  CNBGDestructableBuffer key;
  ASSERT_EQ(0, NBGCreateExportedPrivateKey(TSCRYPTO_ASYM_ECDSA256_R1, key));
  ASSERT_GT(key.GetSize(), 12u);
  EXPECT_EQ(std::string("\0\0\0\4", 4), Text(key).substr(0, 4));
  tscrypto_asymkey* imported = nullptr;
  ASSERT_EQ(0, tscrypto_asymkey_import(key.GetSize(), key.GetData(), &imported));
  uint32_t is_private = 0;
  EXPECT_EQ(0, tscrypto_asymkey_is_private(imported, &is_private));
  EXPECT_EQ(1u, is_private);
  tscrypto_asymkey_free(&imported);

  CNBGDestructableBuffer second;
  ASSERT_EQ(0, NBGCreateExportedPrivateKey(TSCRYPTO_ASYM_ECDSA256_R1, second));
  EXPECT_NE(Text(key), Text(second));

  CNBGDestructableBuffer none = Bytes("old");
  EXPECT_EQ(-1, NBGCreateExportedPrivateKey(99, none));
  EXPECT_EQ(0u, none.GetSize());
}

}  // namespace
}  // namespace credfile_test
