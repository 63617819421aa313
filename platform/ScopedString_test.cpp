#include "platform/ScopedString.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/tsos_exception.h"

namespace {

bool AllZero(const char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] != 0) {
      return false;
    }
  }
  return true;
}

// Short texts live inside the object, long ones on the heap: both must be
// zeroed in place, and the bytes behind a shortened text as well.
TEST(ScopedStringTest, WipeZeroesTheWholeStorage) {
  for (const size_t len : {size_t{5}, size_t{200}}) {
    SCOPED_TRACE(len);
    ScopedString secret(std::string(len, 'S'));
    secret.Assign("x");  // the old bytes stay behind the new end
    const char* storage = secret.c_str();
    const size_t capacity = secret.str().capacity();
    ASSERT_GE(capacity, len);
    secret.Wipe();
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(storage, secret.c_str()) << "wiping must not give the storage back";
    EXPECT_TRUE(AllZero(storage, capacity));
  }
}

TEST(ScopedStringTest, GrowsAndMovesWithoutLosingText) {
  ScopedString text;
  for (int i = 0; i < 1000; ++i) {
    text.Append('a' + i % 26);
  }
  text.Append(std::string_view("end"));
  ASSERT_EQ(1003u, text.size());
  EXPECT_EQ("end", text.str().substr(1000));

  ScopedString moved(std::move(text));
  EXPECT_EQ(1003u, moved.size());
  EXPECT_TRUE(text.empty());  // NOLINT(bugprone-use-after-move): the source is wiped

  ScopedString copy;
  copy = moved;
  EXPECT_EQ(moved.str(), copy.str());
  copy.Assign(std::string_view(copy.str()).substr(1000));  // a part of itself
  EXPECT_EQ("end", copy.str());
}

TEST(TsosExceptionTest, MessageForms) {
  const struct {
    tsos_exception e;
    const char* message;
  } kCases[] = {
      {tsos_exception("Pipe close cannot read"), "Pipe close cannot read"},
      {tsos_exception("WMI Run command failed with errors", std::string("bad")),
       "WMI Run command failed with errors [bad]"},
      {tsos_exception("Pipe create failed", int64_t{-24}), "Pipe create failed [-24]"},
      {tsos_exception("WMI GetAll failed", -2, -9996), "WMI GetAll failed [-2,-9996]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message);
    const tsos_exception copy(c.e);
    const std::exception& as_std = copy;
    EXPECT_STREQ(c.message, as_std.what());
  }
}

}  // namespace
