#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "nimbrageneric/NimbraSedes/NBVTestSupport.h"
#include "nimbrageneric/NimbraSedes/NBVaultProtocol.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/nimbrai18n/I18NTestSupport.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"

namespace {

constexpr BINVERSIONINFO kPeer600 = {6, 0, 0, 0};
constexpr BINVERSIONINFO kPeer590 = {5, 90, 0, 0};
constexpr BINVERSIONINFO kPeer800 = {8, 0, 0, 0};

class CNBGI18NStringSerializeTest : public i18ntest::I18NTest {
 protected:
  void SetUp() override {
    I18NTest::SetUp();
    NBVaultProtocol::Init(NBVaultProtocol::kClientMode);
  }
};

// Both passes into an area of exactly the size (|fill| in every byte first).
std::vector<uint8_t> SerializeBoth(CNBGI18NString& text, const BINVERSIONINFO& peer, int32_t method,
                                   int32_t max_size = -1, bool truncate = false,
                                   uint8_t fill = 0xEE) {
  const int32_t size = text.Serialize(&peer, {}, method, max_size, truncate);
  EXPECT_GT(size, 0);
  std::vector<uint8_t> out(static_cast<size_t>(size), fill);
  ExactBytes area(out, out.size());
  std::span<uint8_t> writable(area.data.get(), area.size);
  EXPECT_EQ(text.Serialize(&peer, writable, method, max_size, truncate), size);
  return {writable.begin(), writable.end()};
}

// The message code and reason of the I18N exception that |action| throws.
struct Failure {
  std::string code;
  std::string reason;
};
Failure FailureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const CNBGI18NBaseException& e) {
    return {e.GetMessageCode(), e.GetReason()};
  }
  return {};
}

TEST_F(CNBGI18NStringSerializeTest, WritesTheHandWrittenForms) {
  const struct {
    const char* name;
    std::function<void(CNBGI18NString&)> set;
    BINVERSIONINFO peer;
    int32_t method;
    int32_t max_size;
    const char* vector;
  } kCases[] = {
      {"UTF-16 value", [](CNBGI18NString& s) { s.AssignAscii("abc"), s.GetUChars(); }, kPeer600,
       CNBGI18NString::UNICODE_HEADER, -1, "serialized_abc_utf16.hex"},
      // Parked UTF-8 goes out as it is, without a conversion.
      {"parked UTF-8", [](CNBGI18NString& s) { s.AssignUTF8("abc"); }, kPeer800,
       CNBGI18NString::UNICODE_HEADER, -1, "serialized_abc_utf8.hex"},
      {"empty", [](CNBGI18NString& s) { s.AssignAscii(""); }, kPeer600,
       CNBGI18NString::UNICODE_HEADER, -1, "serialized_empty.hex"},
      {"never set", [](CNBGI18NString&) {}, kPeer600, CNBGI18NString::UNICODE_HEADER, -1,
       "serialized_empty.hex"},
      {"plain", [](CNBGI18NString& s) { s.AssignAscii("abc"); }, kPeer590,
       CNBGI18NString::FLAT_ASCII, 29, "flat_ascii_abc.hex"},
      {"fixed", [](CNBGI18NString& s) { s.AssignAscii("abc"); }, kPeer590,
       CNBGI18NString::FLAT_ASCII_FIXED, 8, "flat_ascii_fixed_abc_8.hex"},
      // Sized in bytes of the code page: one UTF-16 unit, two bytes.
      {"plain, two-byte character", [](CNBGI18NString& s) { s.AssignUTF8("\xC3\xA9"); }, kPeer590,
       CNBGI18NString::FLAT_ASCII, -1, "flat_ascii_eacute.hex"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CNBGI18NString text(0);
    c.set(text);
    const std::vector<uint8_t> expected = LoadNBVVector(c.vector);
    EXPECT_EQ(HexOf(SerializeBoth(text, c.peer, c.method, c.max_size)), HexOf(expected));
  }
}

TEST_F(CNBGI18NStringSerializeTest, ReadsTheHandWrittenForms) {
  const struct {
    const char* vector;
    const char* utf8;
    int32_t taken;
  } kCases[] = {
      {"serialized_abc_utf16.hex", "abc", 33},
      {"serialized_abc_utf8.hex", "abc", 31},
      {"serialized_h_eacute_euro_utf16.hex", "h\xC3\xA9\xE2\x82\xAC", 33},
      {"serialized_empty.hex", "", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.vector);
    const std::vector<uint8_t> wire = LoadNBVVector(c.vector);
    const ExactBytes received(wire, wire.size());
    CNBGI18NString text(0);
    text.AssignAscii("old");
    EXPECT_EQ(text.Deserialize(&kPeer600, received.span(), false), c.taken);
    EXPECT_EQ(i18ntest::Utf8(text), c.utf8);
  }
}

TEST_F(CNBGI18NStringSerializeTest, ReadUTF8StaysParkedAndGoesOutUnchanged) {
  const std::vector<uint8_t> wire = LoadNBVVector("serialized_abc_utf8.hex");
  CNBGI18NString text(0);
  ASSERT_EQ(text.Deserialize(&kPeer600, wire, false), 31);
  EXPECT_EQ(HexOf(SerializeBoth(text, kPeer600, CNBGI18NString::UNICODE_HEADER)), HexOf(wire));
}

TEST_F(CNBGI18NStringSerializeTest, SevenBitUTF8AsReceivedIsItsOwnLocalText) {
  ASSERT_TRUE(SNBGI18NGlobal::IsOperativeUTF8());
  auto parked = [](const char* utf8) {
    CNBGI18NString made(0);
    made.AssignUTF8(utf8);
    return SerializeBoth(made, kPeer800, CNBGI18NString::UNICODE_HEADER);
  };
  const struct {
    const char* name;
    std::vector<uint8_t> wire;
    bool plain;
    const char* local;
    bool seven_bit;
  } kCases[] = {
      {"UTF-8, seven bits", LoadNBVVector("serialized_abc_utf8.hex"), false, "abc", true},
      {"UTF-8, a path", parked("Root\\Safes/Ab 1"), false, "Root\\Safes/Ab 1", true},
      {"UTF-8, two-byte character", parked("h\xC3\xA9"), false, "h\xC3\xA9", false},
      {"UTF-16", LoadNBVVector("serialized_abc_utf16.hex"), false, "abc", false},
      {"empty", LoadNBVVector("serialized_empty.hex"), false, "", false},
      {"plain", {'x', 'y', 0}, true, "xy", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CNBGI18NString text(0);
    ASSERT_GT(text.Deserialize(c.plain ? &kPeer590 : &kPeer600, c.wire, c.plain), 0);
    const char* seven = text.PeekSevenBitText();
    EXPECT_EQ(seven != nullptr, c.seven_bit);
    const std::string peeked = seven != nullptr ? seven : "";
    EXPECT_STREQ(text.GetAscii(), c.local);
    if (c.seven_bit) {
      EXPECT_EQ(peeked, c.local);
    }
  }
}

TEST_F(CNBGI18NStringSerializeTest, ReadsPlainTextUpToItsZeroWithinTheReceivedBytes) {
  CNBGI18NString text(0);
  const std::vector<uint8_t> xyz = {'x', 'y', 'z', 0, 'q'};
  EXPECT_EQ(text.Deserialize(&kPeer590, xyz, true), 4);
  EXPECT_STREQ(text.GetAscii(), "xyz");
  // No zero among the received bytes: refused, nothing read past them.
  const ExactBytes cut(xyz, 3);
  EXPECT_EQ(FailureOf([&] { text.Deserialize(&kPeer590, cut.span(), true); }).code, "NBS8N102E");
  EXPECT_EQ(FailureOf([&] { text.Deserialize(&kPeer600, {}, false); }).code, "NBS8N059E");
}

TEST_F(CNBGI18NStringSerializeTest, RefusesMalformedOrShortHeaders) {
  const std::vector<uint8_t> good = LoadNBVVector("serialized_abc_utf16.hex");
  const struct {
    const char* why;
    size_t offset;  // byte to change (good.size(): none)
    uint8_t value;
    size_t received;
    const char* code;
  } kCases[] = {
      {"the header claims one byte more than was received", 4, 0x22, 33, "NBS8N102E"},
      {"the data ends inside the header", good.size(), 0, 20, "NBS8N102E"},
      {"the data ends inside the text", good.size(), 0, 30, "NBS8N102E"},
      {"the text runs past the overall length", 26, 0x07, 33, "NBS8N102E"},
      {"an overall length of 0", 4, 0x00, 33, "NBS8N055E"},
      {"a negative string length", 19, 0xFF, 33, "NBS8N055E"},
      {"another code page", 18, 0x01, 33, "NBS8N058E"},
      {"encoding 1", 10, 0x01, 33, "NBS8N060E"},
      {"more units than text bytes", 22, 0x04, 33, "NBS8N060E"},
      {"method 7", 8, 0x07, 33, "NBS8N056E"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    std::vector<uint8_t> wire = good;
    if (c.offset < wire.size()) {
      wire[c.offset] = c.value;
    }
    const ExactBytes received(wire, c.received);
    CNBGI18NString text(0);
    text.AssignAscii("old");
    const Failure failure = FailureOf([&] { text.Deserialize(&kPeer600, received.span(), false); });
    EXPECT_EQ(failure.code, c.code) << failure.reason;
    if (failure.code != "NBS8N060E") {
      EXPECT_STREQ(text.GetAscii(), "old");
    }
  }
}

// Each string's header is read afresh: a header its peer does not send (one older than 6.00)
// finds nothing left of the header read before it on the same thread, whichever reader reads it.
TEST_F(CNBGI18NStringSerializeTest, NoHeaderValueCarriesOverToTheNextString) {
  const std::vector<uint8_t> good = LoadNBVVector("serialized_abc_utf16.hex");
  uint64_t consumed = 0;
  uint64_t copied = 0;
  const struct {
    const char* reader;
    std::function<void(CNBGI18NString&)> read_for_590;
  } kReaders[] = {
      {"Deserialize", [&](CNBGI18NString& s) { s.Deserialize(&kPeer590, good, false); }},
      {"DeserializeToCharArray",
       [&](CNBGI18NString& s) { s.DeserializeToCharArray(&kPeer590, good, {}, consumed, copied); }},
  };
  for (const auto& r : kReaders) {
    SCOPED_TRACE(r.reader);
    CNBGI18NString first(0);
    ASSERT_EQ(first.Deserialize(&kPeer600, good, false), 33);
    EXPECT_STREQ(first.GetAscii(), "abc");
    CNBGI18NString second(0);
    EXPECT_EQ(FailureOf([&] { r.read_for_590(second); }).code, "NBS8N055E");
    // A good header after the refused one reads whole again.
    CNBGI18NString third(0);
    EXPECT_EQ(third.Deserialize(&kPeer600, good, false), 33);
    EXPECT_STREQ(third.GetAscii(), "abc");
  }
}

TEST_F(CNBGI18NStringSerializeTest, WrongEncodingIsReportedInsideTheConversionError) {
  std::vector<uint8_t> wire = LoadNBVVector("serialized_abc_utf16.hex");
  wire[10] = 0x01;
  CNBGI18NString text(0);
  const Failure failure = FailureOf([&] { text.Deserialize(&kPeer600, wire, false); });
  EXPECT_EQ(failure.reason,
            "NBS8N060E I18N String conversion error during deserialization. Reason: NBS8N064E "
            "I18N wrong encoding during deserialization.");
}

TEST_F(CNBGI18NStringSerializeTest, TheWritersCodePageTravelsAndMustMatchTheReaders) {
  std::vector<uint8_t> wire;
  {
    SNBGI18NGlobal settings;
    settings.iCodepageId = 8859;
    i18ntest::ScopedRestart restart(settings);
    CNBGI18NString text(0);
    text.AssignAscii("abc");
    wire = SerializeBoth(text, kPeer600, CNBGI18NString::UNICODE_HEADER);
    CNBGI18NString back(0);
    EXPECT_EQ(back.Deserialize(&kPeer600, wire, false), 33);
    EXPECT_STREQ(back.GetAscii(), "abc");
  }
  ASSERT_EQ(wire.size(), 33u);
  EXPECT_EQ(HexOf(std::span(wire).subspan(15, 4)), "00 00 22 9B ");  // 8859, big-endian
  CNBGI18NString text(0);
  EXPECT_EQ(FailureOf([&] { text.Deserialize(&kPeer600, wire, false); }).code, "NBS8N058E");
}

TEST_F(CNBGI18NStringSerializeTest, HeaderOnlyLeavesTheValueAndTakesTheOverallLength) {
  std::vector<uint8_t> wire = LoadNBVVector("serialized_abc_utf16.hex");
  wire[8] = 0x02;
  CNBGI18NString text(0);
  text.AssignAscii("kept");
  EXPECT_EQ(text.Deserialize(&kPeer600, wire, false), 33);
  EXPECT_STREQ(text.GetAscii(), "kept");
}

TEST_F(CNBGI18NStringSerializeTest, PlainFormsAreBoundedAsAsked) {
  CNBGI18NString text(0);
  text.AssignAscii("abcdef");
  EXPECT_EQ(HexOf(SerializeBoth(text, kPeer590, CNBGI18NString::FLAT_ASCII, 4, true)),
            "61 62 63 00 ");
  const Failure too_small =
      FailureOf([&] { text.Serialize(&kPeer590, {}, CNBGI18NString::FLAT_ASCII_FIXED, 3, false); });
  EXPECT_EQ(too_small.code, "NBS8N063E");
  EXPECT_NE(too_small.reason.find("[3]"), std::string::npos) << too_small.reason;
  EXPECT_NE(too_small.reason.find("[7]"), std::string::npos) << too_small.reason;
  EXPECT_EQ(FailureOf([&] {
              text.Serialize(&kPeer590, {}, CNBGI18NString::FLAT_ASCII_FIXED, 0, true);
            }).code,
            "NBS8N057E");
  EXPECT_EQ(FailureOf([&] { text.Serialize(&kPeer590, {}, CNBGI18NString::UNICODE_HEADER); }).code,
            "NBS8N053E");
}

// A text cut to a bound is cut at a character boundary, and a cut taken again at that point
// keeps it: the write pass writes the text the size pass measured, so that a reader taking the
// text up to its zero stops at the end of the area and the next field follows.
TEST_F(CNBGI18NStringSerializeTest, ACutTextFillsTheSizeItsSizePassMeasured) {
  const struct {
    const char* why;
    std::string bytes;  // received as plain text
    int32_t bound;
    int32_t size;  // the area, its zero included
  } kCases[] = {
      {"bytes that never lead", std::string(40, '\xFF'), 29, 29},
      {"lead bytes without continuation", std::string(40, '\xF0'), 29, 29},
      {"a lead byte and a plain letter", "abc\xE2" "d", 5, 5},
      {"a whole character crossing the bound", "ab\xE2\x82\xAC", 5, 3},
      {"a character ending at the bound", "ab\xC3\xA9zz", 5, 5},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    CNBGI18NString text(0);
    const std::string received = c.bytes + '\0';
    ASSERT_EQ(text.Deserialize(&kPeer590,
                               {reinterpret_cast<const uint8_t*>(received.data()), received.size()},
                               /*plain=*/true),
              static_cast<int32_t>(received.size()));
    const std::vector<uint8_t> wire =
        SerializeBoth(text, kPeer590, CNBGI18NString::FLAT_ASCII, c.bound, true);
    ASSERT_EQ(wire.size(), static_cast<size_t>(c.size)) << HexOf(wire);
    EXPECT_EQ(wire.back(), 0);
    EXPECT_EQ(std::memchr(wire.data(), 0, wire.size()), &wire.back()) << HexOf(wire);
    CNBGI18NString back(0);
    EXPECT_EQ(back.Deserialize(&kPeer590, wire, /*plain=*/true), c.size);
  }
}

TEST_F(CNBGI18NStringSerializeTest, TheWritePassMustMatchItsSizePass) {
  const struct {
    const char* why;
    std::function<void(CNBGI18NString&, std::span<uint8_t>)> write;
    const char* code;
  } kCases[] = {
      {"no size pass",
       [](CNBGI18NString& s, std::span<uint8_t> out) {
         s.Serialize(&kPeer600, out, CNBGI18NString::UNICODE_HEADER);
       },
       "NBS8N051E"},
      {"another method",
       [](CNBGI18NString& s, std::span<uint8_t> out) {
         s.Serialize(&kPeer600, {}, CNBGI18NString::UNICODE_HEADER);
         s.Serialize(&kPeer600, out, CNBGI18NString::FLAT_ASCII);
       },
       "NBS8N052E"},
      {"another peer",
       [](CNBGI18NString& s, std::span<uint8_t> out) {
         s.Serialize(&kPeer600, {}, CNBGI18NString::UNICODE_HEADER);
         s.Serialize(&kPeer800, out, CNBGI18NString::UNICODE_HEADER);
       },
       "NBS8N062E"},
      {"the text grew",
       [](CNBGI18NString& s, std::span<uint8_t> out) {
         s.Serialize(&kPeer600, {}, CNBGI18NString::UNICODE_HEADER);
         s.Append(CNBGI18NString(1, "d"));
         s.Serialize(&kPeer600, out, CNBGI18NString::UNICODE_HEADER);
       },
       "NBS8N054E"},
      {"a buffer shorter than the size",
       [](CNBGI18NString& s, std::span<uint8_t> out) {
         s.Serialize(&kPeer600, {}, CNBGI18NString::UNICODE_HEADER);
         s.Serialize(&kPeer600, out.first(32), CNBGI18NString::UNICODE_HEADER);
       },
       "NBS8N102E"},
      {"header only cannot be written",
       [](CNBGI18NString& s, std::span<uint8_t> out) {
         EXPECT_EQ(s.Serialize(&kPeer600, {}, CNBGI18NString::HEADER_ONLY), 0);
         s.Serialize(&kPeer600, out, CNBGI18NString::HEADER_ONLY);
       },
       "NBS8N051E"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    CNBGI18NString text(0);
    text.AssignAscii("abc");
    std::vector<uint8_t> out(64, 0x55);
    EXPECT_EQ(FailureOf([&] { c.write(text, out); }).code, c.code);
    EXPECT_EQ(out[0], 0) << "a failed write leaves an empty string behind";
    // The pending header is gone: the next write needs its own size pass.
    EXPECT_EQ(
        FailureOf([&] { text.Serialize(&kPeer600, out, CNBGI18NString::UNICODE_HEADER); }).code,
        "NBS8N051E");
  }
}

TEST_F(CNBGI18NStringSerializeTest, CopiesTheSerializedFormWithoutDecodingIt) {
  const std::vector<uint8_t> wire = LoadNBVVector("serialized_abc_utf16.hex");
  CNBGI18NString scratch(0);
  uint64_t consumed = 0;
  uint64_t copied = 0;
  std::vector<uint8_t> target(33, 0xEE);
  EXPECT_EQ(scratch.DeserializeToCharArray(&kPeer600, wire, target, consumed, copied), 0);
  EXPECT_EQ(consumed, 33u);
  EXPECT_EQ(copied, 33u);
  EXPECT_EQ(target, wire);

  const std::vector<uint8_t> empty = LoadNBVVector("serialized_empty.hex");
  EXPECT_EQ(scratch.DeserializeToCharArray(&kPeer600, empty, {}, consumed, copied), 0);
  EXPECT_EQ(consumed, 1u);

  std::vector<uint8_t> small(32, 0xEE);
  EXPECT_EQ(FailureOf([&] {
              scratch.DeserializeToCharArray(&kPeer600, wire, small, consumed, copied);
            }).code,
            "NBS8N102E");
  EXPECT_EQ(small, std::vector<uint8_t>(32, 0xEE));
  const ExactBytes cut(wire, 32);
  EXPECT_EQ(FailureOf([&] {
              scratch.DeserializeToCharArray(&kPeer600, cut.span(), {}, consumed, copied);
            }).code,
            "NBS8N102E");
}

// Every form a reply may hold, well made or not, read three ways: by a string (Deserialize,
// then the seven-bit view), copied unread (DeserializeToCharArray and CopySerializedForm), and
// in place (PeekSerializedSevenBitText). The copies agree in outcome and bytes; the in-place
// read gives a text exactly when the string takes the form and holds seven-bit UTF-8 (or the
// empty string), the same text and the same length, and leaves everything else to the string.
TEST_F(CNBGI18NStringSerializeTest, ReadingInPlaceAgreesWithTheStringOnEveryForm) {
  ASSERT_TRUE(SNBGI18NGlobal::IsOperativeUTF8());
  auto parked = [](const char* utf8) {
    CNBGI18NString made(0);
    made.AssignUTF8(utf8);
    return SerializeBoth(made, kPeer800, CNBGI18NString::UNICODE_HEADER);
  };
  const std::vector<uint8_t> abc = LoadNBVVector("serialized_abc_utf8.hex");
  // |wire| with the big-endian |width|-byte number at |offset| replaced by |value|.
  auto with = [](std::vector<uint8_t> wire, size_t offset, size_t width, uint32_t value) {
    for (size_t i = 0; i < width; ++i) {
      wire[offset + i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
    }
    return wire;
  };
  auto byte_at = [](std::vector<uint8_t> wire, size_t offset, uint8_t value) {
    wire[offset] = value;
    return wire;
  };
  constexpr size_t kWhole = SIZE_MAX;
  const struct {
    const char* name;
    std::vector<uint8_t> wire;
    size_t received;  // bytes that arrived (the rest is cut off); kWhole: all of them
    BINVERSIONINFO peer;
  } kCases[] = {
      {"seven-bit UTF-8", abc, abc.size(), kPeer600},
      {"a path", parked("Root\\Safes/Ab 1"), kWhole, kPeer800},
      {"two-byte character", parked("h\xC3\xA9"), kWhole, kPeer800},
      {"UTF-16", LoadNBVVector("serialized_abc_utf16.hex"), kWhole, kPeer600},
      {"empty", LoadNBVVector("serialized_empty.hex"), kWhole, kPeer600},
      {"nothing received", abc, 0, kPeer600},
      {"cut by one byte", abc, abc.size() - 1, kPeer600},
      {"cut inside the header", abc, 20, kPeer600},
      {"a peer without the header", abc, abc.size(), kPeer590},
      {"overall length 0", with(abc, 1, 4, 0), abc.size(), kPeer600},
      {"overall length past the bytes", with(abc, 1, 4, 32), abc.size(), kPeer600},
      {"overall length inside the header", with(abc, 1, 4, 20), abc.size(), kPeer600},
      {"text past the overall length", with(abc, 5, 2, 28), abc.size(), kPeer600},
      {"header only", with(abc, 7, 2, CNBGI18NString::HEADER_ONLY), abc.size(), kPeer600},
      {"unknown method", with(abc, 7, 2, 9), abc.size(), kPeer600},
      {"UTF-16 marked on UTF-8 bytes", with(abc, 9, 2, 3), abc.size(), kPeer600},
      {"unknown encoding", with(abc, 9, 2, 7), abc.size(), kPeer600},
      {"other code page", with(abc, 15, 4, 77), abc.size(), kPeer600},
      {"negative string length", with(abc, 19, 4, 0xFFFFFFFF), abc.size(), kPeer600},
      {"string length of the whole text", with(abc, 19, 4, 4), abc.size(), kPeer600},
      {"negative text length", with(abc, 23, 4, 0xFFFFFFFF), abc.size(), kPeer600},
      {"no zero after the text", byte_at(abc, 30, 'd'), abc.size(), kPeer600},
      {"a zero inside the text", byte_at(abc, 28, 0), abc.size(), kPeer600},
      {"a high byte", byte_at(abc, 27, 0xE9), abc.size(), kPeer600},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const size_t received = c.received == kWhole ? c.wire.size() : c.received;
    const ExactBytes bytes(c.wire, received);

    CNBGI18NString text(0);
    int32_t taken = 0;
    const Failure read = FailureOf([&] { taken = text.Deserialize(&c.peer, bytes.span(), false); });
    std::string expected;
    bool expect_text = false;
    if (read.code.empty()) {
      const char* seven = text.PeekSevenBitText();
      expect_text = seven != nullptr || (received > 0 && c.wire[0] == 0);
      expected = seven != nullptr ? seven : "";
    }
    int32_t peeked_taken = -1;
    const char* peeked =
        CNBGI18NString::PeekSerializedSevenBitText(&c.peer, bytes.span(), peeked_taken);
    ASSERT_EQ(peeked != nullptr, expect_text) << read.code;
    if (peeked != nullptr) {
      EXPECT_EQ(std::string(peeked), expected);
      EXPECT_EQ(peeked_taken, taken);
      EXPECT_GE(peeked, reinterpret_cast<const char*>(bytes.data.get()));
      EXPECT_LT(peeked, reinterpret_cast<const char*>(bytes.data.get() + received));
    } else {
      EXPECT_EQ(peeked_taken, 0);
    }

    CNBGI18NString scratch(0);
    std::vector<uint8_t> by_string(c.wire.size() + 8, 0xEE);
    std::vector<uint8_t> by_copy(c.wire.size() + 8, 0xEE);
    uint64_t string_consumed = 0, string_copied = 0, consumed = 0, copied = 0;
    const Failure by_string_failure = FailureOf([&] {
      scratch.DeserializeToCharArray(&c.peer, bytes.span(), by_string, string_consumed,
                                     string_copied);
    });
    const Failure by_copy_failure = FailureOf([&] {
      CNBGI18NString::CopySerializedForm(&c.peer, bytes.span(), by_copy, consumed, copied);
    });
    EXPECT_EQ(by_copy_failure.code, by_string_failure.code);
    EXPECT_EQ(by_copy_failure.reason, by_string_failure.reason);
    EXPECT_EQ(by_copy, by_string);
    EXPECT_EQ(consumed, string_consumed);
    EXPECT_EQ(copied, string_copied);
  }
}

}  // namespace
