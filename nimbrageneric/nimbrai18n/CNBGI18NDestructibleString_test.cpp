#include "nimbrageneric/nimbrai18n/CNBGI18NDestructibleString.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nimbrageneric/nimbrai18n/I18NTestSupport.h"

namespace {

using i18ntest::I18NTest;
using i18ntest::ThrownCode;

using CNBGI18NDestructibleStringTest = I18NTest;

// Records, for every heap storage an assist buffer frees, whether it held only zeros.
class ReleaseWatch {
 public:
  ReleaseWatch() {
    Released().clear();
    CNBGI18NAssistBufferBase::SetReleaseObserver(&Observe);
  }
  ~ReleaseWatch() { CNBGI18NAssistBufferBase::SetReleaseObserver(nullptr); }
  ReleaseWatch(const ReleaseWatch&) = delete;
  ReleaseWatch& operator=(const ReleaseWatch&) = delete;
  static std::vector<bool>& Released() {
    static std::vector<bool> released;
    return released;
  }

 private:
  static void Observe(const void* storage, size_t bytes) {
    const unsigned char* data = static_cast<const unsigned char*>(storage);
    bool zero = true;
    for (size_t i = 0; i < bytes; ++i) {
      zero = zero && data[i] == 0;
    }
    Released().push_back(zero);
  }
};

TEST_F(CNBGI18NDestructibleStringTest, MirrorFollowsTheAssignments) {
  CNBGI18NDestructibleString secret;
  secret.AssignAscii("p\xE4ss", -2);
  secret.SetByteMirror("p\xE4ss");
  EXPECT_STREQ(secret.GetByteMirror().Cstr(), "p\xE4ss");
  CNBGI18NDestructibleString copy(secret);
  EXPECT_STREQ(copy.GetByteMirror().Cstr(), "p\xE4ss");
  CNBGI18NDestructibleString assigned;
  assigned = secret;
  EXPECT_STREQ(assigned.GetByteMirror().Cstr(), "p\xE4ss");
  // The byte is no UTF-8: only the mirror keeps the legacy secret exactly.
  EXPECT_STREQ(assigned.GetAscii(), "p\xEF\xBF\xBDss");

  secret.AssignUTF8("new");
  EXPECT_EQ(secret.GetByteMirror().Length(), 0u);
  CNBGI18NString plain(kI18NEncodingLocal, "plain", 0);
  copy.Assign(plain);
  EXPECT_EQ(copy.GetByteMirror().Length(), 0u);
  EXPECT_STREQ(copy.GetUTF8(), "plain");
  EXPECT_TRUE(copy.GetInner().IsDestructible());
}

TEST_F(CNBGI18NDestructibleStringTest, ClearZeroesTheTextAndTheMirror) {
  CNBGI18NDestructibleString secret;
  secret.AssignUTF8("correct horse battery staple, a long passphrase");
  secret.SetByteMirror("correct horse battery staple, a long passphrase");
  int32_t length = secret.GetLength();
  const UChar* units = secret.GetInner().GetUChars();
  const char* mirror = secret.GetByteMirror().Cstr();
  const char* utf8 = secret.GetUTF8();
  secret.Clear();
  // Each storage stays owned by the object after Clear: these reads are of live memory.
  for (int32_t i = 0; i < length; ++i) {
    ASSERT_EQ(units[i], 0) << i;
    ASSERT_EQ(mirror[i], '\0') << i;
    ASSERT_EQ(utf8[i], '\0') << i;
  }
  EXPECT_TRUE(secret.IsEmpty());
}

TEST_F(CNBGI18NDestructibleStringTest, FreedBuffersHoldOnlyZeros) {
  const char* text = "a secret long enough to leave the inline storage";
  {
    ReleaseWatch watch;
    {
      CNBGI18NDestructibleString secret(kI18NEncodingUTF8, text);
      secret.GetAscii();
      secret.GetLength();
      secret.AssignAscii("another long secret that reuses or regrows the buffers!!");
      secret.GetUTF8();
    }
    ASSERT_FALSE(ReleaseWatch::Released().empty());
    for (bool zero : ReleaseWatch::Released()) {
      EXPECT_TRUE(zero);
    }
  }
  {
    // The hook sees what a plain string leaves behind.
    ReleaseWatch watch;
    { CNBGI18NString plain(kI18NEncodingUTF8, text, 0); }
    ASSERT_EQ(ReleaseWatch::Released().size(), 1u);
    EXPECT_FALSE(ReleaseWatch::Released()[0]);
  }
}

TEST_F(CNBGI18NDestructibleStringTest, FailedAssignmentLeavesNothingOfTheOldSecret) {
  CNBGI18NDestructibleString secret(kI18NEncodingLocal, "old secret");
  secret.SetByteMirror("old secret");
  EXPECT_EQ(ThrownCode([&] { secret.AssignAscii(nullptr); }), "NBS8N021E");
  EXPECT_TRUE(secret.IsEmpty());
  EXPECT_EQ(secret.GetByteMirror().Length(), 0u);
}

TEST(CNBGI18NDestructibleStringLifecycleTest, DestroyedAfterStopWithoutRaising) {
  SNBGI18NGlobal::Start(SNBGI18NGlobal());
  auto secret = std::make_unique<CNBGI18NDestructibleString>(kI18NEncodingUTF8, "pin 1234");
  secret->SetByteMirror("pin 1234");
  CNBGI18NString::StopI18N();
  EXPECT_EQ(ThrownCode([&] { secret->Clear(); }), "");
  EXPECT_EQ(ThrownCode([&] { secret.reset(); }), "");
  SNBGI18NGlobal::Start(SNBGI18NGlobal());
}

}  // namespace
