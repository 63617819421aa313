// The reply record layouts whose old forms change the record, not only its bytes: the log
// record's codes and texts, the file records' long names, and the rules of single fields
// (mapped access levels, capped sizes, state flags, refused layouts, counted texts) that the
// record vectors do not show.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "keywords/WireMessage.h"

namespace {

using Bytes = std::vector<uint8_t>;

const WireMessageDescriptor* Layout(int type, const BINVERSIONINFO& peer) {
  const WireMessageDescriptor* d = nullptr;
  EXPECT_EQ(FindWireMessageDescriptor(type, &peer, &d), kWireOk) << "type " << type;
  return d;
}

void PutLe(Bytes& b, size_t at, uint64_t value, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    b[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

uint64_t GetLe(const Bytes& b, size_t at, size_t n) {
  uint64_t value = 0;
  for (size_t i = 0; i < n; ++i) {
    value |= static_cast<uint64_t>(b[at + i]) << (8 * i);
  }
  return value;
}

uint64_t GetBe(const Bytes& b, size_t at, size_t n) {
  uint64_t value = 0;
  for (size_t i = 0; i < n; ++i) {
    value = value << 8 | b[at + i];
  }
  return value;
}

void PutText(Bytes& b, size_t at, const std::string& text) {
  std::memcpy(b.data() + at, text.data(), text.size());
}

std::string TextAt(const Bytes& b, size_t at, size_t n) {
  const auto* p = reinterpret_cast<const char*>(b.data() + at);
  return std::string(p, strnlen(p, n));
}

Bytes Pack(const WireMessageDescriptor* d, const Bytes& flat, size_t* out_read = nullptr) {
  Bytes wire(flat.size() + 64);
  size_t read = 0;
  size_t written = 0;
  EXPECT_EQ(PackWireMessage(d, flat, 0, wire, &read, &written), kWireOk);
  if (out_read != nullptr) {
    *out_read = read;
  }
  wire.resize(written);
  return wire;
}

Bytes Unpack(const WireMessageDescriptor* d, const Bytes& wire, size_t flat_size) {
  Bytes flat(flat_size, 0xEE);
  size_t used = 0;
  size_t written = 0;
  EXPECT_EQ(UnpackWireMessageExact(d, wire, 0, flat, &used, &written), kWireOk);
  EXPECT_EQ(written, flat_size);
  return flat;
}

constexpr BINVERSIONINFO kV141 = {1, 41, 0, 0};
constexpr BINVERSIONINFO kV150 = {1, 50, 0, 0};
constexpr BINVERSIONINFO kV160 = {1, 60, 0, 0};
constexpr BINVERSIONINFO kV200 = {2, 0, 0, 0};
constexpr BINVERSIONINFO kV250 = {2, 50, 0, 0};
constexpr BINVERSIONINFO kV350 = {3, 50, 0, 0};
constexpr BINVERSIONINFO kV351 = {3, 51, 0, 0};
constexpr BINVERSIONINFO kV400 = {4, 0, 0, 0};
constexpr BINVERSIONINFO kV450 = {4, 50, 0, 0};
constexpr BINVERSIONINFO kV460 = {4, 60, 0, 0};
constexpr BINVERSIONINFO kV500 = {5, 0, 0, 0};
constexpr BINVERSIONINFO kV550 = {5, 50, 0, 0};

// The log record: code at 20, text at 24, options at 4079 of its 4108 flat bytes.
constexpr size_t kLogFlat = 4108;

Bytes LogRecord(int32_t code, const std::string& text, uint32_t options = 0) {
  Bytes flat(kLogFlat, 0);
  PutLe(flat, 20, static_cast<uint32_t>(code), 4);
  PutText(flat, 24, text);
  PutLe(flat, 4079, options, 4);
  return flat;
}

TEST(WireLogRecordTest, OldVaultsGetValuesAfterTheUserMarkersCutTo28Characters) {
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123";  // 30 characters
  const std::string cut = alphabet.substr(0, 28);
  struct {
    const char* what;
    std::string text;
    uint32_t options;
    std::string sent;
  } const kCases[] = {
      {"a value after /U=", "x/U=" + alphabet + "/y", 0, "x/U=" + cut + "/y"},
      {"no marker", "x/V=" + alphabet + "/y", 0, "x/V=" + alphabet + "/y"},
      {"a short value at the start", "U=bob/y", 0, "U=bob/y"},
      {"a value at the start that ends the text", "U=" + alphabet, 0, "U=" + cut},
      {"the second marker", "a/Ur=" + alphabet + "/b", 0, "a/Ur=" + cut + "/b"},
      {"both markers, twice", "/U=" + alphabet + "/Ur=" + alphabet + "/U=" + alphabet,
       0, "/U=" + cut + "/Ur=" + cut + "/U=" + cut},
      {"0x1E separates when bit 0 of the options is set", "x\x1EU=" + alphabet + "\x1Ey", 1,
       "x\x1EU=" + cut + "\x1Ey"},
      {"0x1E is text otherwise", "x\x1EU=" + alphabet, 0, "x\x1EU=" + alphabet},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    for (const BINVERSIONINFO& v : {kV400, kV450}) {
      const Bytes wire = Pack(Layout(9, v), LogRecord(7, c.text, c.options));
      EXPECT_EQ(TextAt(wire, 24, 4000), c.sent);
    }
    const Bytes wire = Pack(Layout(9, kV500), LogRecord(7, c.text, c.options));
    EXPECT_EQ(TextAt(wire, 24, 4000), c.text) << "5.0 takes the text as it is";
  }
}

TEST(WireLogRecordTest, MessageCodesForOldVaults) {
  struct {
    BINVERSIONINFO peer;
    int32_t code;
    uint32_t sent;
  } const kCases[] = {
      {kV141, 412, 299}, {kV350, 412, 299}, {kV450, 412, 299}, {kV460, 300, 299},
      {kV450, 299, 299}, {kV150, 412, 412}, {kV150, 295, 51},  {kV150, 294, 50},
      {kV450, 295, 295}, {kV500, 412, 412},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.peer.major << "." << c.peer.minor << " code " << c.code);
    const WireMessageDescriptor* d = Layout(9, c.peer);
    const Bytes wire = Pack(d, LogRecord(c.code, ""));
    // The code follows the time, and from 3.51 on the two ids before it; 1.41 in host order.
    const size_t at = d->version_index <= kWireV3_50 ? 4 : 20;
    const uint64_t sent =
        d->version_index == kWireV1_41 ? GetLe(wire, at, 4) : GetBe(wire, at, 4);
    EXPECT_EQ(sent, c.sent);
  }
}

TEST(WireLogRecordTest, OldVaultsTextsGainTheirEmptyPartsAndLoseThemAgain) {
  struct {
    const char* what;
    BINVERSIONINFO peer;
    int32_t code;
    std::string received;
    std::string held;
  } const kCases[] = {
      {"1.50, code 36", kV150, 36, "abc", "abc/I=/N="},
      {"1.50, code 98", kV150, 98, "abc", "abc/I="},
      {"1.50, code 51", kV150, 51, "abc", "abc/I=/N="},
      {"1.41, code 116", kV141, 116, "abc", "abc/I=/N="},
      {"1.41, code 296", kV141, 296, "abc", "abc/I="},
      {"3.50, code 295", kV350, 295, "abc", "abc/I=/N="},
      {"3.51, code 51", kV351, 51, "abc", "abc/N="},
      {"3.51, code 36", kV351, 36, "abc", "abc"},
      {"4.0, code 51", kV400, 51, "abc", "abc"},
      {"1.50, code 36, a text near the limit", kV150, 36, std::string(125, 't'),
       std::string(118, 't') + "/I=/N="},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const WireMessageDescriptor* d = Layout(9, c.peer);
    const Bytes sent = Pack(d, LogRecord(c.code, c.received));
    const Bytes flat = Unpack(d, sent, kLogFlat);
    EXPECT_EQ(TextAt(flat, 24, 4000), c.held);
    EXPECT_EQ(GetLe(flat, 20, 4), static_cast<uint32_t>(c.code));
    // Sending the record back ends its text before the parts that the vault did not send.
    const Bytes back = Pack(d, flat);
    const size_t text = d->version_index >= kWireV3_51 ? 24 : 8;
    if (c.received.size() < 100) {
      EXPECT_EQ(TextAt(back, text, 4000), c.received);
    }
  }
}

TEST(WireLogRecordTest, OldVaultsTextIsCutAtItsMarker) {
  struct {
    BINVERSIONINFO peer;
    int32_t code;
    const char* text;
    const char* sent;
  } const kCases[] = {
      {kV150, 36, "a/I=b", "a"},      {kV150, 51, "a/I=b", "a"},       {kV150, 7, "a/I=b", "a/I=b"},
      {kV141, 117, "a/I=b", "a"},     {kV350, 98, "a/I=b/N=c", "a"},   {kV350, 36, "a/I=b", "a/I=b"},
      {kV351, 99, "a/I=b/N=c", "a/I=b"}, {kV400, 99, "a/I=b/N=c", "a/I=b/N=c"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.peer.major << "." << c.peer.minor << " code " << c.code);
    const WireMessageDescriptor* d = Layout(9, c.peer);
    const Bytes wire = Pack(d, LogRecord(c.code, c.text));
    const size_t text = d->version_index >= kWireV3_51 ? 24 : 8;
    EXPECT_EQ(TextAt(wire, text, 4000), c.sent);
  }
  // Only the NUL is written: the bytes after the marker keep what was packed.
  const Bytes wire = Pack(Layout(9, kV150), LogRecord(36, "a/I=b"));
  EXPECT_EQ(Bytes(wire.begin() + 8, wire.begin() + 14), (Bytes{'a', 0, 'I', '=', 'b', 0}));
}

// The file record (type 12) and the find-files record (13): FileName at 0, FolderName at 2408.
TEST(WireFileRecordTest, OldLayoutsLeaveOutRecordsWithLongNames) {
  struct {
    const char* what;
    int type;
    BINVERSIONINFO peer;
    size_t file_name;
    size_t folder_name;
    size_t wire;  // 0: left out
  } const kCases[] = {
      {"128 characters fit", 12, kV150, 128, 0, 324},
      {"129 do not", 12, kV150, 129, 0, 0},
      {"a 171-character name without NUL", 12, kV141, 171, 0, 0},
      {"1.60 too", 12, kV160, 129, 0, 0},
      {"2.0 carries 170 characters", 12, kV200, 170, 0, 403},
      {"a long folder name", 13, kV160, 5, 129, 0},
      {"a long file name leaves out the find-files record too", 13, kV150, 129, 5, 0},
      {"both short", 13, kV141, 128, 128, 498},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const size_t flat_size = c.type == 12 ? 2379 : 2616;
    Bytes flat(flat_size, 0);
    std::memset(flat.data(), 'f', c.file_name);
    if (c.type == 13) {
      std::memset(flat.data() + 2408, 'd', c.folder_name);
    }
    const WireMessageDescriptor* d = Layout(c.type, c.peer);
    size_t read = 0;
    const Bytes wire = Pack(d, flat, &read);
    EXPECT_EQ(wire.size(), c.wire);
    EXPECT_EQ(read, flat_size) << "the structure offset passes the whole record";
    size_t flat_len = 0;
    size_t wire_len = 0;
    ASSERT_EQ(GetWireMessagePackSizes(d, flat, 0, &flat_len, &wire_len), kWireOk);
    EXPECT_EQ(wire_len, c.wire) << "the size pass measures the record it was given";
  }
}

TEST(WireFileRecordTest, FileSizeOf141IsThirtyTwoBitsSignExtended) {
  const WireMessageDescriptor* d = Layout(12, kV141);
  Bytes flat(2379, 0);
  PutLe(flat, 603, (uint64_t{1} << 32) + 5, 8);
  const Bytes wire = Pack(d, flat);
  EXPECT_EQ(GetLe(wire, 261, 4), 5u) << "the low 32 bits, not capped";
}

// Single fields of the safe, user and logon records.
TEST(WireRecordFieldsTest, AccessLevelsPassTheFlagMappingBefore500) {
  struct {
    const char* what;
    int type;
    BINVERSIONINFO peer;
    size_t wire_at;
    size_t flat_at;
    uint32_t wire_value;
    uint32_t flat_value;
  } const kCases[] = {
      {"safe list, 4.60", 1, kV460, 29, 29, 0x1, 0x1 | 0x400 | 0x80000 | 0x100000 | 0x200000},
      {"safe list, 1.41 in host order", 1, kV141, 29, 29, 0x1,
       0x1 | 0x400 | 0x80000 | 0x100000 | 0x200000},
      {"owner, 3.51", 2, kV351, 58, 158, 0x2, 0x2 | 0x800 | 0x400 | 0x400000},
      {"user safe, 1.50", 7, kV150, 29, 29, 0x2, 0x2 | 0x800 | 0x400 | 0x400000},
      {"safe list, 5.0: as it is", 1, kV500, 1, 29, 0x1, 0x1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const WireMessageDescriptor* d = Layout(c.type, c.peer);
    size_t wire_len = 0;
    size_t flat_len = 0;
    Bytes zeros(512, 0);
    ASSERT_EQ(GetWireMessageUnpackSizes(d, zeros, 0, &wire_len, &flat_len), kWireOk);
    Bytes wire(wire_len, 0);
    const bool host = c.peer.minor == 41;
    for (size_t i = 0; i < 4; ++i) {
      wire[c.wire_at + i] = static_cast<uint8_t>(c.wire_value >> (8 * (host ? i : 3 - i)));
    }
    const Bytes flat = Unpack(d, wire, flat_len);
    EXPECT_EQ(GetLe(flat, c.flat_at, 4), c.flat_value);
  }
  // Sending 0x400 to a 4.60 vault: 0x1 (the safe list does not keep 0x400).
  Bytes flat(240, 0);
  PutLe(flat, 29, 0x400, 4);
  EXPECT_EQ(GetBe(Pack(Layout(1, kV460), flat), 29, 4), 0x1u);
}

TEST(WireRecordFieldsTest, SizesNarrowedTo32Bits) {
  struct {
    const char* what;
    int type;
    BINVERSIONINFO peer;
    size_t flat_at;
    size_t wire_at;
    uint64_t value;
    uint32_t sent;
  } const kCases[] = {
      {"safe list 2.50 caps", 1, kV250, 47, 47, (uint64_t{1} << 32) + 5, 0x7FFFFFFF},
      {"safe list 2.50, a small size", 1, kV250, 47, 47, 1000, 1000},
      {"safe list 1.41 caps too", 1, kV141, 47, 47, 5000000000, 0x7FFFFFFF},
      {"safe details 2.50 caps", 16, kV250, 438, 336, 5000000000, 0x7FFFFFFF},
      {"safe details 1.50 sends the low bits", 16, kV150, 438, 294, 5000000000, 705032704},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Bytes flat(c.type == 1 ? 240 : 1108, 0);
    PutLe(flat, c.flat_at, c.value, 8);
    const Bytes wire = Pack(Layout(c.type, c.peer), flat);
    const bool host = c.peer.minor == 41;
    EXPECT_EQ(host ? GetLe(wire, c.wire_at, 4) : GetBe(wire, c.wire_at, 4), c.sent);
  }
  // Received, a 32-bit size is unsigned.
  Bytes wire(204, 0);
  std::memset(wire.data() + 47, 0xFF, 4);
  EXPECT_EQ(GetLe(Unpack(Layout(1, kV250), wire, 240), 47, 8), 4294967295u);
}

TEST(WireRecordFieldsTest, NamesCutForOldVaults) {
  const std::string forty(40, 'n');
  const std::string long_text(2000, 'm');
  struct {
    const char* what;
    int type;
    BINVERSIONINFO peer;
    size_t flat_size;
    size_t flat_at;
    std::string text;
    size_t kept;
  } const kCases[] = {
      {"owner name to 3.51", 2, kV351, 194, 29, forty, 28},
      {"group description to 4.50", 6, kV450, 1782, 0, std::string(150, 'g'), 100},
      {"user details name to 4.0", 17, kV400, 15352, 8760, forty, 28},
      {"user details name to 5.0", 17, kV500, 15352, 8760, forty, 40},
      {"application metadata to 5.0", 17, kV500, 15352, 11352, long_text, 1024},
      {"application metadata to 5.50", 17, kV550, 15352, 11352, long_text, 2000},
      {"quota owner to 3.50", 16, kV350, 1108, 305, forty, 28},
      {"request user to 3.50", 33, kV350, 8203, 4106, forty, 28},
      {"rule template to 4.0", 38, kV400, 137, 0, forty, 28},
      {"location path to 1.41, its backslash included", 34, kV141, 149, 0, "\\" + forty, 28},
      {"log text to 1.50", 9, kV150, kLogFlat, 24, std::string(300, 'l'), 128},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Bytes flat(c.flat_size, 0);
    PutText(flat, c.flat_at, c.text);
    const WireMessageDescriptor* d = Layout(c.type, c.peer);
    const Bytes wire = Pack(d, flat);
    const Bytes back = Unpack(d, wire, c.flat_size);
    // The decoder puts a backslash in front of a 1.41 location.
    const std::string arrived = TextAt(back, c.flat_at + (c.type == 34 ? 1 : 0), c.text.size());
    EXPECT_EQ(arrived.size(), c.kept);
    EXPECT_EQ(arrived, c.text.substr(0, c.kept));
  }
  // A 40-character user name travels whole to 5.0 in 41 bytes: the record is 41 bytes longer
  // than with an empty name, less the empty name's NUL.
  Bytes empty(15352, 0);
  Bytes named = empty;
  PutText(named, 8760, forty);
  EXPECT_EQ(Pack(Layout(17, kV500), named).size() - Pack(Layout(17, kV500), empty).size(), 40u);
}

TEST(WireRecordFieldsTest, LogonFlagsTravelIn16BitsFrom150) {
  Bytes flat(4260, 0);
  PutLe(flat, 131, 65537, 4);
  const Bytes wire = Pack(Layout(24, kV150), flat);
  EXPECT_EQ(GetBe(wire, 131, 2), 1u);
}

TEST(WireRecordFieldsTest, RequestStateTravelsAsAFlagUpTo31087) {
  const WireMessageDescriptor* d = Layout(33, kV150);
  struct {
    uint32_t flag;
    uint32_t state;
  } const kReceived[] = {{7, 2}, {1, 2}, {0, 1}};
  for (const auto& c : kReceived) {
    Bytes wire(4303, 0);
    wire[4107] = static_cast<uint8_t>(c.flag);
    EXPECT_EQ(GetLe(Unpack(d, wire, 8203), 8155, 4), c.state) << "flag " << c.flag;
  }
  struct {
    uint32_t state;
    uint32_t flag;
  } const kSent[] = {{3, 1}, {2, 1}, {1, 0}, {4, 0}};
  for (const auto& c : kSent) {
    Bytes flat(8203, 0);
    PutLe(flat, 8155, c.state, 4);
    EXPECT_EQ(GetBe(Pack(d, flat), 4104, 4), c.flag) << "state " << c.state;
  }
}

TEST(WireRecordFieldsTest, OldestMessage107SendsTheSecondBlocksEndAgain) {
  Bytes flat(144, 0);
  PutText(flat, 140, std::string("xyz\0", 4));
  const Bytes wire = Pack(Layout(107, kV141), flat);
  ASSERT_EQ(wire.size(), 40u);
  EXPECT_EQ(Bytes(wire.begin() + 36, wire.end()), (Bytes{'x', 'y', 'z', 0}));
}

// Layouts that a peer's version cannot carry: the walk fails and moves nothing.
TEST(WireRecordFieldsTest, RefusedLayoutsFailWithoutMoving) {
  struct {
    int type;
    BINVERSIONINFO peer;
  } const kCases[] = {{17, kV141}, {17, kV150}, {37, kV150}, {37, kV200}};
  Bytes buffer(20000, 0);
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " at " << c.peer.minor);
    const WireMessageDescriptor* d = Layout(c.type, c.peer);
    ASSERT_NE(d, nullptr);
    size_t a = 7;
    size_t b = 7;
    EXPECT_EQ(UnpackWireMessage(d, buffer, 0, buffer, &a, &b), kWireErrMalformed);
    EXPECT_EQ(a + b, 0u);
    EXPECT_EQ(PackWireMessage(d, buffer, 0, buffer, &a, &b), kWireErrMalformed);
    EXPECT_EQ(a + b, 0u);
    EXPECT_EQ(GetWireMessageUnpackSizes(d, buffer, 0, &a, &b), kWireErrMalformed);
    EXPECT_EQ(GetWireMessagePackSizes(d, {}, 0, &a, &b), kWireErrMalformed);
    EXPECT_EQ(a + b, 0u);
    size_t offset = 100;
    EXPECT_EQ(UnpackWireMessageLimited(d, buffer, 0, buffer, &a, &offset), kWireErrMalformed);
    EXPECT_EQ(offset, 100u);
  }
}

TEST(WireRecordFieldsTest, TextRecordsNeedTheirBytes) {
  size_t used = 0;
  size_t written = 0;
  Bytes flat(64);
  struct {
    const char* what;
    BINVERSIONINFO peer;
    Bytes wire;
  } const kCut[] = {
      {"a length past the received bytes", kV150, {0, 0, 0, 6, 'h', 'e', 'l', 'l', 'o'}},
      {"a length of 4 GB", kV150, {0xFF, 0xFF, 0xFF, 0xFF, 'h'}},
      {"half a length", kV150, {0, 0}},
      {"a text whose NUL was not received", kV141, {'h', 'e', 'l', 'l', 'o'}},
  };
  for (const auto& c : kCut) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(UnpackWireMessage(Layout(30, c.peer), c.wire, 0, flat, &used, &written),
              kWireErrTruncated);
    EXPECT_LE(used, c.wire.size());
    EXPECT_EQ(GetWireMessageUnpackSizes(Layout(30, c.peer), c.wire, 0, &used, &written),
              kWireErrTruncated);
  }
  // Without bytes there is nothing to measure.
  for (const BINVERSIONINFO& v : {kV141, kV150}) {
    EXPECT_EQ(GetWireMessageUnpackSizes(Layout(30, v), {}, 0, &used, &written),
              kWireErrTruncated);
    EXPECT_EQ(GetWireMessagePackSizes(Layout(30, v), {}, 0, &used, &written), kWireErrTruncated);
  }
  // An empty text: a zero length, and one NUL in memory.
  ASSERT_EQ(UnpackWireMessageExact(Layout(30, kV500), Bytes{0, 0, 0, 0}, 0, flat, &used,
                                   &written),
            kWireOk);
  EXPECT_EQ(written, 1u);
  // Message 84 is the oldest text record.
  EXPECT_EQ(Layout(84, kV550), WireDescriptorCell(30, kWireV1_41));
}

}  // namespace
