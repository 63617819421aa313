#include "nimbrageneric/util/CNBGBuffer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbrageneric/core/NBGEventLog.h"

namespace {

// Recorded errors are logged; with no log file registered they would go to syslog.
void DiscardEvent(int, int, const char*, const char*) {}

class CNBGBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_sink_ = nbos_set_report_event_sink(&DiscardEvent);
    CNBGError::Current().Clear();
  }
  void TearDown() override {
    CNBGError::Current().Clear();
    nbos_set_report_event_sink(previous_sink_);
  }

 private:
  NBGEventSink previous_sink_ = nullptr;
};

TEST_F(CNBGBufferTest, NoBlockRecordsAndThrows) {
  CNBGBuffer empty(0);
  EXPECT_THROW(empty.GetData(), CNBGExceptionAssertion);
  EXPECT_EQ(CNBGError::Current().GetLastErrorNumber(), CNBGMessages::CodeToNumber("NBSGG004E"));
  const CNBGBuffer& read_only = empty;
  EXPECT_THROW(read_only.GetData(), CNBGExceptionAssertion);
  EXPECT_THROW(empty.GetAsString(), CNBGExceptionAssertion);

  empty.SetSize(0);
  EXPECT_STREQ(empty.GetAsString(), "");
  EXPECT_NE(empty.GetData(), nullptr);
  EXPECT_EQ(empty.GetLength(), 0u);
}

TEST_F(CNBGBufferTest, SetSizeComparesWithTheLength) {
  CNBGBuffer b(100);
  for (uint32_t i = 0; i < 100; ++i) {
    b.GetData()[i] = static_cast<uint8_t>(i);
  }
  const uint8_t* block = b.GetData();
  b.SetSize(10);
  EXPECT_EQ(b.GetData(), block) << "shrinking keeps the block";
  for (uint32_t i = 0; i < 10; ++i) {
    EXPECT_EQ(b.GetData()[i], i);
  }
  EXPECT_EQ(b.GetData()[10], 0) << "a zero after the data";
  b.SetSize(50);  // above the length (though below the block): a new block
  EXPECT_EQ(b.GetLength(), 50u);
  EXPECT_EQ(b.GetData()[50], 0);
  EXPECT_THROW(b.SetSize(-1), std::bad_array_new_length);
  EXPECT_EQ(b.GetLength(), 50u);
}

TEST_F(CNBGBufferTest, AssignCopyAndEquals) {
  EXPECT_TRUE(CNBGBuffer().Equals(CNBGBuffer()));
  EXPECT_TRUE(CNBGBuffer().Equals(CNBGBuffer(0)));
  CNBGBuffer a;
  a.Assign("hello", 5);
  EXPECT_STREQ(a.GetAsString(), "hello");
  EXPECT_FALSE(a.Equals(CNBGBuffer()));
  CNBGBuffer b(a);
  EXPECT_TRUE(b.Equals(a));
  EXPECT_NE(b.GetData(), a.GetData()) << "copies never share";
  CNBGBuffer c(3);
  memcpy(c.GetData(), "hel", 3);
  EXPECT_FALSE(c.Equals(a)) << "different lengths";
  c = a;
  EXPECT_TRUE(c.Equals(a));
  const CNBGBuffer& alias = c;  // self-assignment, through a reference
  c = alias;
  EXPECT_STREQ(c.GetAsString(), "hello");
  // A part of its own data, also when the block must grow.
  c.Assign(c.GetData() + 1, 3);
  EXPECT_STREQ(c.GetAsString(), "ell");
  c.Assign(c.GetData(), 3);
  EXPECT_STREQ(c.GetAsString(), "ell");
}

}  // namespace
