#include "nimbrageneric/credfiles/ProtectionBuilder.h"

#include <string>
#include <vector>

#include "nimbrageneric/credfiles/SecretFileProtectionBuilder.h"
#include "nimbrageneric/credfiles/SecretFileTestSupport.h"

namespace {

class ProtectionBuilderTest : public SecretFileFixture {
 protected:
  static CNBGDestructableBuffer Bytes(const std::string& text) {
    return CNBGDestructableBuffer(text.data(), static_cast<uint32_t>(text.size()));
  }
  static std::string Text(const CNBGDestructableBuffer& buffer) {
    const std::vector<unsigned char> bytes = buffer.ToVector();
    return std::string(bytes.begin(), bytes.end());
  }
  const CNBGDestructableBuffer key_ = Bytes("key material text");
};

// The chain of each flag, applied in order and removed in reverse; the stored form is always
// upper-case hexadecimal of the outer seal.
TEST_F(ProtectionBuilderTest, ChainsOfTheFlags) {
  const struct {
    const char* name;
    uint32_t flags;
    std::vector<int> os_scopes;  // user scope switches of the data-protection steps, in order
  } kCases[] = {
      {"seals only", 0x30001, {}},
      {"user scope", 0x30001 | kSecretProtectOSUser, {1}},
      {"machine scope", 0x30001 | kSecretProtectOSMachine, {0}},
      {"both scopes, user first", 0x30001 | kSecretProtectOSUser | kSecretProtectOSMachine, {1, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SecretFileProtectionBuilder chain;
    ASSERT_EQ(chain.BuildProtections(c.flags), 0);
    ASSERT_EQ(chain.GetCount(), c.os_scopes.size() + 2);
    EXPECT_FALSE(chain.GetAt(0)->IsHex());
    EXPECT_TRUE(chain.GetAt(chain.GetCount() - 1)->IsHex());
    for (size_t i = 0; i < c.os_scopes.size(); ++i) {
      const auto* os = dynamic_cast<const OSProtection*>(chain.GetAt(i + 1));
      ASSERT_NE(os, nullptr);
      EXPECT_EQ(os->GetUserScope(), c.os_scopes[i]);
    }
    CNBGDestructableBuffer stored, back;
    ASSERT_EQ(chain.Protect(Bytes("secret"), key_, stored), 0);
    const std::string text = Text(stored);
    EXPECT_EQ(text.size() % 2, 0u);
    EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    ASSERT_EQ(chain.Unprotect(stored, key_, back), 0);
    EXPECT_EQ(Text(back), "secret");
    // Another key material fails at the outer seal, before any data protection runs.
    EXPECT_NE(chain.Unprotect(stored, Bytes("other material"), back), 0);
    EXPECT_EQ(back.GetSize(), 0u);
  }
}

TEST_F(ProtectionBuilderTest, StoredTextDecoding) {
  SecretFileProtectionBuilder chain;
  ASSERT_EQ(chain.BuildProtections(0x30001), 0);
  CNBGDestructableBuffer stored, back;
  ASSERT_EQ(chain.Protect(Bytes("secret"), key_, stored), 0);
  const std::string text = Text(stored);

  std::string lower = text;
  for (char& c : lower) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  const struct {
    const char* name;
    std::string stored;
    bool reads;
  } kCases[] = {
      {"lower-case digits", lower, true},
      {"an odd last digit is ignored", text + "7", true},
      {"a character that is not a digit", text.substr(0, 10) + "G" + text.substr(11), false},
      {"empty", "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chain.Unprotect(Bytes(c.stored), key_, back) == 0, c.reads);
    EXPECT_EQ(Text(back), c.reads ? "secret" : "");
  }
}

TEST_F(ProtectionBuilderTest, EmptySecretReadsBackEmpty) {
  SecretFileProtectionBuilder chain;
  ASSERT_EQ(chain.BuildProtections(0x30001 | kSecretProtectOSUser), 0);
  CNBGDestructableBuffer stored, back;
  ASSERT_EQ(chain.Protect(CNBGDestructableBuffer(), key_, stored), 0);
  ASSERT_EQ(chain.Unprotect(stored, key_, back), 0);
  EXPECT_EQ(back.GetSize(), 0u);
}

TEST_F(ProtectionBuilderTest, BuildAndListLimits) {
  SecretFileProtectionBuilder chain;
  // No token settings: the token step cannot be built.
  EXPECT_EQ(chain.SetHSMParameters(CNBGI18NDestructibleString(), nullptr, CNBGWinFSFileName(""), 0),
            -1);
  EXPECT_EQ(chain.BuildProtections(0x30001 | kSecretProtectHSM), -1);
  EXPECT_EQ(chain.GetCount(), 0u);

  ProtectionBuilder list;
  CNBGDestructableBuffer out;
  EXPECT_EQ(list.Protect(Bytes("x"), key_, out), -1);
  for (size_t i = 0; i < ProtectionBuilder::kMaxProtections; ++i) {
    ASSERT_EQ(list.AddProtection(new MaterialedProtection(false)), 0);
  }
  MaterialedProtection extra(false);
  EXPECT_EQ(list.AddProtection(&extra), -1);
  EXPECT_EQ(list.AddProtection(nullptr), -1);
}

}  // namespace
