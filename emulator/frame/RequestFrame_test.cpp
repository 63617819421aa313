#include "emulator/frame/RequestFrame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator/frame/ServiceRequest.h"
#include "testsupport/HexVectorFile.h"

namespace {

// The frame vectors start with their 86 value; the parsers see what follows it.
constexpr size_t kFrameValueSize = 4;

struct LayoutCase {
  const char* vector;
  BINVERSIONINFO layout;
  size_t header_wire;
  int32_t flat_total;
  std::vector<std::string> texts;
};

const LayoutCase kLayouts[] = {
    {"frame_1_41_plain.hex",
     {1, 41, 0, 0},
     109,
     251,
     {"0=GetServerCertificateServ\xFD"
      "115=1.41.0.0\xFD"}},
    {"frame_2_00_plain.hex", {2, 0, 0, 0}, 113, 224, {"0=NoSuchServ\xFD"}},
    {"frame_2_50_plain.hex", {3, 10, 0, 0}, 117, 224, {"0=NoSuchServ\xFD"}},
    {"frame_5_00_two.hex",
     {12, 1, 0, 0},
     153,
     322,
     {"0=GetServerCertificateServ\xFD"
      "115=12.1.0.0\xFD",
      "0=NoSuchServ\xFD"}},
};

struct Parsed {
  WireRequestHeader header{};
  std::vector<RequestEntry> entries;
  std::string why;
  bool ok = false;
};

Parsed Parse(const BINVERSIONINFO& layout, const std::vector<uint8_t>& frame) {
  Parsed p;
  size_t header_len = 0, entries_len = 0;
  const std::span<const uint8_t> all = std::span<const uint8_t>(frame).subspan(kFrameValueSize);
  p.ok = RequestHeaderWireSize(layout, &header_len) && header_len <= all.size() &&
         ParseRequestHeader(layout, all.first(header_len), &p.header, &p.why) &&
         RequestEntriesWireSize(layout, p.header, &entries_len, &p.why) &&
         entries_len == all.size() - header_len &&
         ParseRequestEntries(layout, p.header, all.subspan(header_len), &p.entries, &p.why);
  return p;
}

TEST(RequestFrameTest, EveryLayoutTheClientSendsIsRead) {
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(c.vector);
    const std::vector<uint8_t> frame = LoadHexVector(c.vector);
    size_t header_len = 0;
    ASSERT_TRUE(RequestHeaderWireSize(c.layout, &header_len));
    EXPECT_EQ(header_len, c.header_wire);
    const Parsed p = Parse(c.layout, frame);
    ASSERT_TRUE(p.ok) << p.why;
    EXPECT_EQ(p.header.iTotalLength, c.flat_total) << "the wire total length is adjusted back";
    EXPECT_EQ(p.header.iUserIndex, -1);
    EXPECT_STREQ(p.header.szUserName, "Unknown");
    ASSERT_EQ(p.entries.size(), c.texts.size());
    for (size_t i = 0; i < c.texts.size(); ++i) {
      EXPECT_EQ(p.entries[i].text, c.texts[i]);
      EXPECT_EQ(p.entries[i].user_index, -1);
      EXPECT_EQ(p.entries[i].body_length, static_cast<int32_t>(c.texts[i].size() + 17));
    }
    // Only the oldest layout puts the entry's filler at the probed offset.
    EXPECT_EQ(LooksLikeOldestLayout(std::span<const uint8_t>(frame).subspan(kFrameValueSize)),
              c.layout.major == 1);
  }
}

TEST(RequestFrameTest, RequestIdsAndFlagsOfABundleEntry) {
  const Parsed p = Parse({12, 1, 0, 0}, LoadHexVector("frame_5_00_two.hex"));
  ASSERT_TRUE(p.ok) << p.why;
  EXPECT_EQ(p.entries[0].request_flags, 1);
  const uint8_t ids[14] = {1, 0, 2, 0, 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(p.entries[0].request_ids, p.entries[0].request_ids + 14),
            std::vector<uint8_t>(ids, ids + 14));
}

TEST(RequestFrameTest, FramesWhoseLengthsDoNotAddUpAreRefused) {
  struct Bad {
    const char* why;
    size_t offset;  // in the vector, 86 value included
    uint8_t value;
  };
  // frame_2_50_plain.hex: header at 4, entry at 121 (body length at 135), body at 157.
  const Bad kCases[] = {
      {"code 318 is a reply, not a request", 12, 0x3E},
      {"total length one larger than the entries", 4, 0xB5},
      {"entry count 2 for one entry", 117, 0x02},
      {"entry count 0", 117, 0x00},
      {"body length one larger: the body runs past the frame", 135, 0x1F},
      {"the text's NUL and the spare byte replaced: no terminator", 186, 0x41},
  };
  const std::vector<uint8_t> good = LoadHexVector("frame_2_50_plain.hex");
  ASSERT_TRUE(Parse({3, 10, 0, 0}, good).ok);
  for (const Bad& c : kCases) {
    SCOPED_TRACE(c.why);
    std::vector<uint8_t> frame = good;
    frame[c.offset] = c.value;
    if (c.offset == 186) {
      frame[187] = c.value;
    }
    EXPECT_FALSE(Parse({3, 10, 0, 0}, frame).ok);
  }
}

TEST(RequestFrameTest, ABytePastTheLastEntryIsRefused) {
  const std::vector<uint8_t> frame = LoadHexVector("frame_2_50_plain.hex");
  const std::span<const uint8_t> all = std::span<const uint8_t>(frame).subspan(kFrameValueSize);
  WireRequestHeader header{};
  std::string why;
  ASSERT_TRUE(ParseRequestHeader({3, 10, 0, 0}, all.first(117), &header, &why));
  std::vector<uint8_t> longer(all.begin() + 117, all.end());
  longer.push_back(0);
  std::vector<RequestEntry> entries;
  EXPECT_FALSE(ParseRequestEntries({3, 10, 0, 0}, header, longer, &entries, &why));
}

TEST(ServiceRequestTest, PairsServiceNameAndSeparators) {
  struct Case {
    const char* text;
    BINVERSIONINFO version;
    bool ok;
    const char* service;
  };
  const Case kCases[] = {
      {"0=Logon\xFD"
       "1=Safe\xFD",
       {12, 1, 0, 0},
       true,
       "Logon"},
      // A text that holds 0x1F anywhere is separated by 0x1F: 0xFD is then a value byte.
      {"0=Lo\xFDgon\x1F"
       "1=Safe\x1F",
       {12, 1, 0, 0},
       true,
       "Lo\xFDgon"},
      // The key "S" names the service only for a vault the client takes for 1.41.
      {"S=Logon\xFD", {1, 41, 0, 0}, true, "Logon"},
      {"S=Logon\xFD", {12, 1, 0, 0}, false, ""},
      {"1=Safe\xFD", {12, 1, 0, 0}, false, ""},  // the first pair is not the service name
      {"0=Logon", {12, 1, 0, 0}, false, ""},     // no separator after the last pair
      {"0Logon\xFD", {12, 1, 0, 0}, false, ""},  // no "="
      {"", {12, 1, 0, 0}, false, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    ServiceRequest request;
    EXPECT_EQ(request.Parse(c.text, c.version), c.ok);
    if (c.ok) {
      EXPECT_EQ(request.ServiceName(), c.service);
    }
  }
}

TEST(ServiceRequestTest, ValuesAreFoundByTheVaultsKeywordNumbers) {
  // Before 5.0 the keywords from ConfirmationHandling (220) on are numbered one lower.
  ServiceRequest old_vault;
  ASSERT_TRUE(
      old_vault.Parse("0=X\xFD"
                      "1=Root\xFD"
                      "219=Because\xFD",
                      {4, 60, 0, 0}));
  EXPECT_EQ(old_vault.Value("SafeName"), "Root");
  EXPECT_EQ(old_vault.Value("ConfirmationHandling"), "Because");
  EXPECT_FALSE(old_vault.Value("OperationReason").has_value());
  ServiceRequest new_vault;
  ASSERT_TRUE(
      new_vault.Parse("0=X\xFD"
                      "220=Because\xFD",
                      {12, 1, 0, 0}));
  EXPECT_EQ(new_vault.Value("ConfirmationHandling"), "Because");
  EXPECT_FALSE(new_vault.Value("NoSuchKeyword").has_value());
}

// Two keywords whose names differ in letter case only are two keywords: each name reads its own
// number, and a name in another case reads none.
TEST(ServiceRequestTest, NamesAreMatchedExactly) {
  ServiceRequest request;
  ASSERT_TRUE(
      request.Parse("0=X\xFD"
                    "237=upper\xFD"
                    "244=lower\xFD",
                    {12, 1, 0, 0}));
  EXPECT_EQ(request.Value("EventTypeID"), "upper");
  EXPECT_EQ(request.Value("EventTypeId"), "lower");
  EXPECT_FALSE(request.Value("eventtypeid").has_value());
  EXPECT_FALSE(request.Value("SAFENAME").has_value());
}

}  // namespace
