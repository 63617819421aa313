#include "records/SNBGListStream.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "records/SNBGFileRecords.h"

// A named namespace: the test sources of this program may be compiled in one batch.
namespace list_stream_test {
struct ReusedEntry {
  int value = 0;
  int reads = 0;  // how many entries this element took
};
}  // namespace list_stream_test

template <>
inline constexpr bool kSNBGReadOverwritesAll<list_stream_test::ReusedEntry> = true;

namespace list_stream_test {

std::unique_ptr<SNBGFileIdentifier> Id(int32_t number) {
  auto id = std::make_unique<SNBGFileIdentifier>();
  id->FileNumber = number;
  return id;
}

std::string Numbers(const std::vector<SNBGFileIdentifier*>& list) {
  std::string text;
  for (const SNBGFileIdentifier* id : list) {
    text += std::to_string(id->FileNumber) + ";";
  }
  return text;
}

void FreeAll(std::vector<SNBGFileIdentifier*>& list) {
  for (SNBGFileIdentifier* id : list) {
    delete id;
  }
  list.clear();
}

using Stream = SNBGListStream<SNBGFileIdentifier>;

// A stream takes the elements of its own list only, in order, while it lives; an inner stream
// of another list leaves the outer one bound; a list no stream is bound to, and any list under a
// Hold, holds its elements as before.
TEST(SNBGListStreamTest, OnlyTheBoundListStreamsAndAHoldKeepsEveryListHeld) {
  std::vector<SNBGFileIdentifier*> outer_list;
  std::vector<SNBGFileIdentifier*> inner_list;
  std::vector<SNBGFileIdentifier*> free_list;
  std::string outer_seen;
  std::string inner_seen;
  {
    const Stream outer(outer_list, [&](const SNBGFileIdentifier& id) {
      outer_seen += std::to_string(id.FileNumber) + ";";
    });
    Stream::Append(outer_list, Id(1));
    {
      const Stream inner(inner_list, [&](const SNBGFileIdentifier& id) {
        inner_seen += std::to_string(id.FileNumber) + ";";
      });
      Stream::Append(inner_list, Id(10));
      Stream::Append(outer_list, Id(2));
      Stream::Append(free_list, Id(100));
      {
        const Stream::Hold hold;
        const Stream::Hold inactive(false);
        Stream::Append(outer_list, Id(3));
        Stream::Append(inner_list, Id(11));
      }
      Stream::Append(inner_list, Id(12));
      EXPECT_EQ(inner.streamed(), 2u);
    }
    Stream::Append(inner_list, Id(13));
    Stream::Append(outer_list, Id(4));
    EXPECT_EQ(outer.streamed(), 3u);
  }
  Stream::Append(outer_list, Id(5));
  EXPECT_EQ(outer_seen, "1;2;4;");
  EXPECT_EQ(inner_seen, "10;12;");
  EXPECT_EQ(Numbers(outer_list), "3;5;");
  EXPECT_EQ(Numbers(inner_list), "11;13;");
  EXPECT_EQ(Numbers(free_list), "100;");
  FreeAll(outer_list);
  FreeAll(inner_list);
  FreeAll(free_list);
}

// A stream is bound on its own thread only: another thread appending to the same list holds.
TEST(SNBGListStreamTest, AStreamIsBoundOnItsOwnThreadOnly) {
  std::vector<SNBGFileIdentifier*> list;
  size_t seen = 0;
  const Stream stream(list, [&](const SNBGFileIdentifier&) { ++seen; });
  std::thread([&] { Stream::Append(list, Id(7)); }).join();
  Stream::Append(list, Id(8));
  EXPECT_EQ(seen, 1u);
  EXPECT_EQ(Numbers(list), "7;");
  FreeAll(list);
}

// The first failure is kept; a failure without a code is still a failure.
TEST(SNBGListStreamTest, TheFirstFailureIsKept) {
  struct Case {
    std::vector<int> failures;
    int kept;
  };
  const Case cases[] = {{{}, 0}, {{-5}, -5}, {{-5, -7}, -5}, {{0, -7}, -1}};
  for (const Case& c : cases) {
    std::vector<SNBGFileIdentifier*> list;
    Stream stream(list, [](const SNBGFileIdentifier&) {});
    for (const int f : c.failures) {
      stream.Fail(f);
    }
    EXPECT_EQ(stream.failure(), c.kept);
  }
}

// A reader that sets every member fills one element of the stream's for every entry; a
// failure in the reader or in the consumer drops it, and the next entry starts from a fresh one.
TEST(SNBGListStreamTest, AnElementOfTheStreamsOwnTakesEveryEntry) {
  std::vector<ReusedEntry*> list;
  std::vector<std::string> seen;
  const ReusedEntry* first = nullptr;
  bool same_element = true;
  SNBGListStream<ReusedEntry> stream(list, [&](const ReusedEntry& e) {
    first = first == nullptr ? &e : first;
    same_element = same_element && first == &e;
    if (e.value < 0) {
      throw std::runtime_error("consumer");
    }
    seen.push_back(std::to_string(e.value) + "/" + std::to_string(e.reads));
  });
  auto read = [&](int value, bool fail) {
    stream.Reused([&](ReusedEntry& e) {
      ++e.reads;
      if (fail) {
        throw std::runtime_error("reader");
      }
      e.value = value;
    });
  };
  read(1, false);
  read(2, false);
  EXPECT_TRUE(same_element);
  EXPECT_THROW(read(3, true), std::runtime_error);
  read(4, false);
  EXPECT_THROW(read(-1, false), std::runtime_error);
  read(5, false);
  EXPECT_EQ(seen, (std::vector<std::string>{"1/1", "2/2", "4/1", "5/1"}));
  EXPECT_EQ(stream.streamed(), 5u) << "the entry its consumer refused was handed on";
  EXPECT_TRUE(list.empty());
}

}  // namespace list_stream_test
