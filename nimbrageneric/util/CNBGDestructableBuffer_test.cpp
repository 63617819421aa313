#include "nimbrageneric/util/CNBGDestructableBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/core/NBGEventLog.h"
#include "nimbrageneric/strings/destructablestring.h"

namespace {

std::vector<uint8_t> BytesOf(const CNBGDestructableBuffer& b) {
  const uint8_t* p = b.GetData();
  return p == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(p, p + b.GetSize());
}

// The whole block, including the bytes past the logical size.
std::vector<uint8_t> BlockOf(CNBGDestructableBuffer& b) {
  const uint32_t size = b.GetSize();
  b.Resize(b.GetAllocatedSize(), false);
  std::vector<uint8_t> block = BytesOf(b);
  b.Resize(size, false);
  return block;
}

TEST(CNBGDestructableBufferTest, ConstructionAndAssign) {
  const CNBGDestructableBuffer zeros(4);
  EXPECT_EQ(BytesOf(zeros), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(CNBGDestructableBuffer().GetData(), nullptr);

  CNBGDestructableBuffer b("\x01\x02\x03", 3);
  CNBGDestructableBuffer copy(b);
  EXPECT_EQ(BytesOf(copy), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_NE(copy.GetData(), b.GetData());

  const CNBGDestructableBuffer& alias = b;  // self-assignment, through a reference
  b = alias;
  EXPECT_EQ(BytesOf(b), (std::vector<uint8_t>{1, 2, 3}));
  b.Assign(b.GetData() + 1, 2);  // a part of its own data
  EXPECT_EQ(BytesOf(b), (std::vector<uint8_t>{2, 3}));

  // A shorter content keeps the block; no byte of the earlier one shows through.
  CNBGDestructableBuffer big("\xAA\xBB\xCC\xDD", 4);
  big.Assign("\x11", 1);
  EXPECT_EQ(big.GetAllocatedSize(), 4u);
  EXPECT_EQ(BlockOf(big), (std::vector<uint8_t>{0x11, 0, 0, 0}));
}

TEST(CNBGDestructableBufferTest, Resize) {
  CNBGDestructableBuffer b("0123456789", 10);
  b.Resize(4, false);
  EXPECT_EQ(b.GetAllocatedSize(), 10u) << "keeps its block";
  EXPECT_EQ(BlockOf(b), (std::vector<uint8_t>{'0', '1', '2', '3', 0, 0, 0, 0, 0, 0}));
  b.Resize(10, false);
  EXPECT_EQ(BytesOf(b), (std::vector<uint8_t>{'0', '1', '2', '3', 0, 0, 0, 0, 0, 0}));

  CNBGDestructableBuffer exact("0123456789", 10);
  exact.Resize(4, true);
  EXPECT_EQ(exact.GetAllocatedSize(), 4u);
  exact.Resize(10, false);
  EXPECT_EQ(exact.GetAllocatedSize(), 10u);
  EXPECT_EQ(BytesOf(exact), (std::vector<uint8_t>{'0', '1', '2', '3', 0, 0, 0, 0, 0, 0}));

  exact.Resize(0, false);
  EXPECT_EQ(exact.GetData(), nullptr) << "size 0 although the block exists";
  EXPECT_EQ(exact.GetAllocatedSize(), 10u);
  exact.Resize(0, true);
  EXPECT_EQ(exact.GetAllocatedSize(), 0u);

  CNBGDestructableBuffer none;
  none.Resize(3, false);
  EXPECT_EQ(BytesOf(none), (std::vector<uint8_t>{0, 0, 0}));
}

void DiscardEvent(int, int, const char*, const char*) {}

TEST(CNBGDestructableBufferTest, GetAtIsChecked) {
  // The exception logs itself; with no log file registered that would go to syslog.
  const NBGEventSink previous = nbos_set_report_event_sink(&DiscardEvent);
  CNBGDestructableBuffer empty;
  EXPECT_THROW(empty.GetAt(0), CNBGExceptionAssertion);
  try {
    empty.GetAt(0);
  } catch (const CNBGExceptionAssertion& e) {
    EXPECT_STREQ(e.GetReason().Cstr(), "Destructable Buffer is 0 size.");
    EXPECT_EQ(e.GetCode(), 0);
  }
  CNBGDestructableBuffer b("ab", 2);
  EXPECT_EQ(*b.GetAt(1), 'b');
  EXPECT_THROW(b.GetAt(2), CNBGExceptionAssertion) << "past the data";
  nbos_set_report_event_sink(previous);
}

TEST(CNBGDestructableBufferTest, ClearAndZeroize) {
  CNBGDestructableBuffer b("secret", 6);
  EXPECT_EQ(b.Zeroize(), 0);
  EXPECT_EQ(BytesOf(b), std::vector<uint8_t>(6, 0));
  EXPECT_EQ(b.GetAllocatedSize(), 6u);
  b.Clear();
  EXPECT_EQ(b.GetSize(), 0u);
  EXPECT_EQ(b.GetAllocatedSize(), 0u);
  EXPECT_EQ(b.GetData(), nullptr);
}

TEST(CNBGDestructableBufferTest, ToHex) {
  const CNBGDestructableBuffer b("\x00\x9F\xA0\xFF", 4);
  destructablestring hex("old text");
  EXPECT_EQ(b.ToHex(hex, false), 0);
  EXPECT_STREQ(hex.Cstr(), "009FA0FF");
  EXPECT_EQ(b.ToHex(hex, true), 0);
  EXPECT_STREQ(hex.Cstr(), "009FA0FF009FA0FF");
  MuscleString plain("x:");
  EXPECT_EQ(CNBGDestructableBuffer().ToHex(plain, true), 0);
  EXPECT_STREQ(plain.Cstr(), "x:");

  // Growing the target leaves no copy of its earlier text in the storage it left.
  const CNBGDestructableBuffer key(std::string(40, '\x5A').data(), 40);
  destructablestring target("hunter2");
  const char* inline_buf = target.Cstr();
  EXPECT_EQ(key.ToHex(target, true), 0);
  ASSERT_NE(target.Cstr(), inline_buf);
  std::string expected = "hunter2";
  for (int i = 0; i < 40; ++i) {
    expected += "5A";
  }
  EXPECT_EQ(std::string(target.Cstr()), expected);
  for (uint32_t i = 0; i < MuscleString::kInlineSize; ++i) {
    EXPECT_EQ(inline_buf[i], 0) << i;
  }
}

TEST(CNBGDestructableBufferTest, FromHex) {
  struct Case {
    const char* text;
    uint32_t start;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"0aFf", 0, {0x0A, 0xFF}},
      {"x0aFf", 1, {0x0A, 0xFF}},
      {"0aF", 0, {0x0A}},  // a trailing odd character is ignored
      {"0a", 5, {}},       // start beyond the text
      {"zz", 0, {static_cast<uint8_t>((('z' - 87) * 16 + ('z' - 87)) & 0xFF)}},  // not validated
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CNBGDestructableBuffer b(5);
    EXPECT_EQ(b.FromHex(MuscleString(c.text), c.start), 0);
    EXPECT_EQ(BytesOf(b), c.bytes);
  }
  CNBGDestructableBuffer none;
  EXPECT_EQ(none.FromHex(MuscleString("0aff"), 0), 0);
  EXPECT_EQ(none.GetSize(), 0u) << "a buffer without a block receives nothing";

  // Round trip over every byte value.
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) {
    all[i] = static_cast<uint8_t>(i);
  }
  const CNBGDestructableBuffer src(all.data(), 256);
  destructablestring hex;
  ASSERT_EQ(src.ToHex(hex, false), 0);
  CNBGDestructableBuffer back(1);
  back.FromHex(hex, 0);
  EXPECT_EQ(BytesOf(back), all);
}

}  // namespace
