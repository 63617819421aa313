#include "nimbrageneric/strings/destructablestring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>

namespace {

// Zero bytes of the object itself (its inline buffer) and of the block it points to.
bool AllZero(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != 0) {
      return false;
    }
  }
  return true;
}

TEST(DestructableStringTest, WipeZeroesInlineAndHeapKeepsStorage) {
  destructablestring inline_secret("password");
  const char* inline_buf = inline_secret.Cstr();
  inline_secret.Wipe();
  EXPECT_EQ(inline_secret.Length(), 0u);
  EXPECT_STREQ(inline_secret.Cstr(), "");
  EXPECT_TRUE(AllZero(inline_buf, MuscleString::kInlineSize));

  destructablestring heap_secret(std::string(100, 's').c_str());
  const char* block = heap_secret.Cstr();
  const uint32_t capacity = heap_secret.Capacity();
  heap_secret.Wipe();
  EXPECT_EQ(heap_secret.Cstr(), block) << "storage kept";
  EXPECT_EQ(heap_secret.Capacity(), capacity);
  EXPECT_TRUE(AllZero(block, capacity));
  heap_secret.AssignChars("reuse");
  EXPECT_STREQ(heap_secret.Cstr(), "reuse");
}

TEST(DestructableStringTest, DestructorZeroesObjectBytes) {
  alignas(destructablestring) unsigned char raw[sizeof(destructablestring)];
  auto* s = new (raw) destructablestring("topsecret");
  s->~destructablestring();
  EXPECT_EQ(memmem(raw, sizeof(raw), "topsecret", 9), nullptr);
}

TEST(DestructableStringTest, GrowingLeavesNoCopyInTheInlineBuffer) {
  destructablestring s("hunter2");
  const char* inline_buf = s.Cstr();
  s.Append(MuscleString(std::string(80, 'x').c_str()));
  ASSERT_NE(s.Cstr(), inline_buf);
  EXPECT_TRUE(AllZero(inline_buf, MuscleString::kInlineSize));
  EXPECT_EQ(std::string(s.Cstr()), "hunter2" + std::string(80, 'x'));
}

TEST(DestructableStringTest, CopiesAreIndependent) {
  destructablestring a("pin1234");
  destructablestring b(a);
  a.Wipe();
  EXPECT_STREQ(b.Cstr(), "pin1234");
  destructablestring c;
  c = b;
  EXPECT_STREQ(c.Cstr(), "pin1234");
}

}  // namespace
