#include "nimbrageneric/NimbraSedes/NBVOutputFieldCharArray.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nimbrageneric/NimbraSedes/NBVOutputFieldBaseType.h"
#include "nimbrageneric/NimbraSedes/NBVOutputFieldFixedCharArray.h"
#include "nimbrageneric/NimbraSedes/NBVOutputFieldFixedSizeCharArrayReference.h"
#include "nimbrageneric/NimbraSedes/NBVTestSupport.h"
#include "testsupport/VaultVersions.h"

namespace {

using namespace std::string_literals;
using Bytes = std::vector<uint8_t>;

using testsupport::kPeer3_10, testsupport::kPeer9_60;

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string TextOf(const NBVOutputFieldCharStorage& field) {
  const char* text = field.GetTextStorage();
  return std::string(text, NBVBoundedTextLength(text, field.GetTextCapacity()));
}

// A field under test and the character array that holds what it decodes: the field itself, or
// the main field of a reference.
struct Holder {
  virtual ~Holder() = default;
  virtual NBVOutputFieldBase& Field() = 0;
  virtual const NBVOutputFieldCharStorage& Text() const = 0;
};

template <typename F>
struct Single : Holder {
  NBVOutputFieldBase& Field() override { return field; }
  const NBVOutputFieldCharStorage& Text() const override { return field; }
  F field;
};

template <typename Main, typename Ref>
struct Pair : Holder {
  Pair() { ref.Bind(&main, "Name_3_51"); }
  NBVOutputFieldBase& Field() override { return ref; }
  const NBVOutputFieldCharStorage& Text() const override { return main; }
  Main main;
  Ref ref;
};

template <typename H>
std::function<std::unique_ptr<Holder>()> Make() {
  return [] { return std::make_unique<H>(); };
}

struct DecodeCase {
  const char* what;
  std::function<std::unique_ptr<Holder>()> make;
  std::string wire;   // exactly the bytes received
  const char* code;   // the failure of a bad case (Deserialize GXRPT075E, flatten GXRPT076E)
  uint64_t consumed;  // also what Deserialize returns
  std::string flat;   // the flat entry
  std::string text;   // the text held after Deserialize
};

const DecodeCase kDecodeCases[] = {
    {"variable text stops at its terminator; what follows is the next field",
     Make<Single<NBVOutputFieldCharArray<29, VERSION_5_00>>>(), "abc\0xyz"s, nullptr, 4, "abc\0"s,
     "abc"},
    {"an address of 8 characters", Make<Single<NBVOutputFieldCharArray<17, VERSION_5_00>>>(),
     "10.0.0.1\0"s, nullptr, 9, "10.0.0.1\0"s, "10.0.0.1"},
    {"empty text: the terminator alone", Make<Single<NBVOutputFieldCharArray<17, VERSION_5_00>>>(),
     "\0"s, nullptr, 1, "\0"s, ""},
    {"12 letters into 11 bytes: 11 taken, 10 kept; L and the zero start the next field",
     Make<Single<NBVOutputFieldCharArray<11, VERSION_5_00>>>(), "ABCDEFGHIJKL\0"s, nullptr, 11,
     "ABCDEFGHIJ\0"s, "ABCDEFGHIJ"},
    {"exactly N bytes without a zero at the end of the data still make a text",
     Make<Single<NBVOutputFieldCharArray<11, VERSION_5_00>>>(), "ABCDEFGHIJK", nullptr, 11,
     "ABCDEFGHIJ\0"s, "ABCDEFGHIJ"},
    {"bad: the data ends inside the text, before its terminator",
     Make<Single<NBVOutputFieldCharArray<29, VERSION_5_00>>>(), "abc", "GXRPT075E", 0, "", ""},
    {"bad: nothing left for the text", Make<Single<NBVOutputFieldCharArray<29, VERSION_5_00>>>(),
     "", "GXRPT075E", 0, "", ""},
    {"fixed text: the bytes after the terminator are passed over",
     Make<Single<NBVOutputFieldFixedCharArray<40, VERSION_3_10>>>(),
     "abc\0"s + std::string(36, '\xEE'), nullptr, 40, "abc"s + std::string(37, '\0'), "abc"},
    {"fixed text without a zero keeps N - 1 characters",
     Make<Single<NBVOutputFieldFixedCharArray<40, VERSION_3_10>>>(), std::string(40, 'A'), nullptr,
     40, std::string(39, 'A') + "\0"s, std::string(39, 'A')},
    {"fixed text of 256 bytes without a zero",
     Make<Single<NBVOutputFieldFixedCharArray<256, VERSION_9_60>>>(), std::string(256, 'x'),
     nullptr, 256, std::string(255, 'x') + "\0"s, std::string(255, 'x')},
    {"bad: a fixed text cut short, even with its terminator inside",
     Make<Single<NBVOutputFieldFixedCharArray<40, VERSION_3_10>>>(),
     "abc\0"s + std::string(35, '\0'), "GXRPT075E", 0, "", ""},
    {"older form: 29 bytes taken, the text and its zero at the variable main field's place",
     Make<Pair<NBVOutputFieldCharArray<29, VERSION_7_00>,
               NBVOutputFieldFixedSizeCharArrayReference<29, VERSION_3_51>>>(),
     "Finance"s + std::string(22, '\0'), nullptr, 29, "Finance\0"s, "Finance"},
    {"older form: garbage after the terminator is passed over",
     Make<Pair<NBVOutputFieldCharArray<17, VERSION_5_00>,
               NBVOutputFieldFixedSizeCharArrayReference<17, VERSION_3_50>>>(),
     "10.0.0.1\0"s + std::string(8, '\xEE'), nullptr, 17, "10.0.0.1\0"s, "10.0.0.1"},
    {"older form of 161 bytes without a zero into a main field of 4000: 160 characters",
     Make<Pair<NBVOutputFieldCharArray<4000, VERSION_7_00>,
               NBVOutputFieldFixedSizeCharArrayReference<161, VERSION_3_51>>>(),
     std::string(161, 'v'), nullptr, 161, std::string(160, 'v') + "\0"s, std::string(160, 'v')},
    {"older form of a fixed main field: the flat entry is the main field's 157 bytes",
     Make<Pair<NBVOutputFieldFixedCharArray<157, VERSION_7_00>,
               NBVOutputFieldFixedSizeCharArrayReference<40, VERSION_3_10>>>(),
     "old\0"s + std::string(36, '\xEE'), nullptr, 40, "old"s + std::string(154, '\0'), "old"},
    {"bad: an older form cut short",
     Make<Pair<NBVOutputFieldCharArray<29, VERSION_5_00>,
               NBVOutputFieldFixedSizeCharArrayReference<29, VERSION_3_10>>>(),
     "Finance"s + std::string(21, '\0'), "GXRPT075E", 0, "", ""},
};

TEST(NBVOutputFieldCharArrayTest, DecodedIntoTheFieldAndIntoTheFlatBuffer) {
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(c.what);
    const Bytes wire = BytesOf(c.wire);
    const ExactBytes received(wire, wire.size());
    uint64_t consumed = 99;
    uint64_t produced = 99;
    if (c.code != nullptr) {
      std::unique_ptr<Holder> h = c.make();
      ExpectProtocolFailure(c.code, [&] { h->Field().Deserialize(&kPeer9_60, received.span()); });
      ExpectProtocolFailure("GXRPT076E", [&] {
        h->Field().DirectFlatten(&kPeer9_60, received.span(), {}, consumed, produced);
      });
      EXPECT_EQ(consumed, 99u) << "a failed flatten leaves the outs";
      continue;
    }
    std::unique_ptr<Holder> h = c.make();
    EXPECT_EQ(h->Field().Deserialize(&kPeer9_60, received.span()), c.consumed);
    EXPECT_EQ(TextOf(h->Text()), c.text);

    std::unique_ptr<Holder> fresh = c.make();
    EXPECT_EQ(fresh->Field().DirectFlatten(&kPeer9_60, received.span(), {}, consumed, produced), 0);
    EXPECT_EQ(consumed, c.consumed);
    EXPECT_EQ(produced, c.flat.size());
    // Exactly as large as the entry, so a write past it is seen by AddressSanitizer.
    std::unique_ptr<uint8_t[]> flat(new uint8_t[produced]);
    fresh->Field().DirectFlatten(&kPeer9_60, received.span(), {flat.get(), produced}, consumed,
                                 produced);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(flat.get()), produced), c.flat);
    EXPECT_EQ(TextOf(fresh->Text()), "") << "flattening leaves the field's text";
    if (produced > 1) {
      ExpectProtocolFailure("GXRPT076E", [&] {
        fresh->Field().DirectFlatten(&kPeer9_60, received.span(), {flat.get(), produced - 1},
                                     consumed, produced);
      });
    }
    ExpectProtocolFailure("GXRPT072E", [&] {
      fresh->Field().DirectFlatten(&kPeer9_60, {}, {flat.get(), produced}, consumed, produced);
    });
  }
}

TEST(NBVOutputFieldCharArrayTest, FlatEntriesAreReadInPlaceAndBounded) {
  NBVOutputFieldCharArray<29, VERSION_5_00> name;
  const Bytes flat = BytesOf("abc\0next"s);
  std::span<const uint8_t> cursor = flat;
  const char* text = name.ReadFromBuffer(&kPeer9_60, cursor);
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(static_cast<const void*>(text), flat.data()) << "no copy";
  EXPECT_EQ(cursor.size(), 4u);

  std::span<const uint8_t> old_cursor = flat;
  EXPECT_STREQ(name.ReadFromBuffer(&kPeer3_10, old_cursor), "") << "not sent by 3.10";
  EXPECT_EQ(old_cursor.size(), flat.size());

  NBVOutputFieldFixedCharArray<40, VERSION_3_10> fixed;
  const Bytes fixed_flat = BytesOf("abc"s + std::string(37, '\0') + "z");
  cursor = fixed_flat;
  EXPECT_STREQ(fixed.ReadFromBuffer(&kPeer9_60, cursor), "abc");
  EXPECT_EQ(cursor.size(), 1u);

  struct BadCase {
    const char* what;
    NBVOutputFieldCharArray<5, VERSION_5_00>* field;
    std::string flat;
  };
  NBVOutputFieldCharArray<5, VERSION_5_00> short_name;
  NBVOutputFieldFixedCharArray<5, VERSION_5_00> short_fixed;
  const BadCase bad[] = {
      {"no terminator within N bytes", &short_name, "abcdefgh"},
      {"the flat buffer ends before the terminator", &short_name, "abc"},
      {"an empty flat buffer", &short_name, ""},
      {"a fixed entry cut short", &short_fixed, "ab\0\0"s},
      {"a fixed entry without a zero", &short_fixed, "abcdefgh"},
  };
  for (const BadCase& c : bad) {
    SCOPED_TRACE(c.what);
    const Bytes bytes = BytesOf(c.flat);
    const ExactBytes exact(bytes, bytes.size());
    std::span<const uint8_t> bad_cursor = exact.span();
    ExpectProtocolFailure("GXRPT075E", [&] { c.field->ReadFromBuffer(&kPeer9_60, bad_cursor); });
    EXPECT_EQ(bad_cursor.size(), bytes.size());
  }
}

TEST(NBVOutputFieldCharArrayTest, VariableTextWritesTheLengthOfItsSizePass) {
  NBVOutputFieldCharArray<29, VERSION_5_00> name;
  name.SetElement("Vault", 0);
  ASSERT_EQ(name.Serialize(&kPeer9_60, {}), 6u);
  Bytes wire(6, 0xCC);
  EXPECT_EQ(name.Serialize(&kPeer9_60, wire), 6u);
  EXPECT_EQ(wire, BytesOf("Vault\0"s));

  name.SetElement("VaultServer", 0);
  EXPECT_EQ(name.Serialize(&kPeer9_60, wire), 6u) << "longer since the size pass: cut";
  EXPECT_EQ(wire, BytesOf("Vault\0"s));
  name.SetElement("Va", 0);
  EXPECT_EQ(name.Serialize(&kPeer9_60, wire), 6u) << "shorter since the size pass: padded";
  EXPECT_EQ(wire, BytesOf("Va\0\0\0\0"s));

  Bytes small(5);
  ExpectProtocolFailure("GXRPT073E", [&] { name.Serialize(&kPeer9_60, small); });
}

TEST(NBVOutputFieldCharArrayTest, FixedFormsAlwaysWriteNBytes) {
  NBVOutputFieldFixedCharArray<157, VERSION_7_00> password;
  password.SetElement("abc", 0);
  EXPECT_EQ(password.Serialize(&kPeer9_60, {}), 157u);
  Bytes wire(157, 0xCC);
  EXPECT_EQ(password.Serialize(&kPeer9_60, wire), 157u);
  EXPECT_EQ(wire, BytesOf("abc"s + std::string(154, '\0')));

  // An older vault gets the main field's text cut to 39 characters in 40 bytes.
  NBVOutputFieldFixedSizeCharArrayReference<40, VERSION_3_10> password310;
  password310.Bind(&password, "Password310");
  password.SetElement(std::string(50, 'p').c_str(), 0);
  EXPECT_EQ(password310.Serialize(&kPeer3_10, {}), 40u);
  Bytes old_wire(40, 0xCC);
  EXPECT_EQ(password310.Serialize(&kPeer3_10, old_wire), 40u);
  EXPECT_EQ(old_wire, BytesOf(std::string(39, 'p') + "\0"s));
  EXPECT_EQ(TextOf(password), std::string(50, 'p')) << "the main field keeps its text";

  Bytes small(39);
  ExpectProtocolFailure("GXRPT073E", [&] { password310.Serialize(&kPeer3_10, small); });
  ExpectProtocolFailure("GXRPT073E", [&] { password.Serialize(&kPeer9_60, small); });
}

TEST(NBVOutputFieldCharArrayTest, ReferenceToAFieldThatHoldsNoTextIsRefused) {
  NBVOutputFieldBaseType<int32_t, VERSION_7_00, 0> number;
  NBVOutputFieldCharArray<10, VERSION_7_00> too_small;
  NBVOutputFieldFixedSizeCharArrayReference<29, VERSION_3_10> unbound;
  NBVOutputFieldFixedSizeCharArrayReference<29, VERSION_3_10> on_number;
  NBVOutputFieldFixedSizeCharArrayReference<29, VERSION_3_10> on_small;
  on_number.Bind(&number, "Number_3_10");
  on_small.Bind(&too_small, "Small_3_10");
  const Bytes wire(29, 'a');
  Bytes out(29);
  for (auto* ref : {&unbound, &on_number, &on_small}) {
    SCOPED_TRACE(ref->GetName());
    EXPECT_EQ(ref->Serialize(&kPeer3_10, {}), 29u);
    EXPECT_EQ(ref->Deserialize(&kPeer3_10, {}), 29u);
    ExpectProtocolFailure("GXRPT073E", [&] { ref->Serialize(&kPeer3_10, out); });
    ExpectProtocolFailure("GXRPT075E", [&] { ref->Deserialize(&kPeer3_10, wire); });
  }
  EXPECT_EQ(number.GetValue(), 0) << "no text bytes reached the number";
}

TEST(NBVOutputFieldCharArrayTest, TextAccessResetAndEquality) {
  NBVOutputFieldCharArray<29, VERSION_5_00> a;
  NBVOutputFieldCharArray<29, VERSION_5_00> b;
  EXPECT_EQ(a.GetCount(), 29u);
  EXPECT_EQ(a.GetSizeInBytes(), 29u);
  EXPECT_EQ(a.GetSize(), 29u) << "N until the first size pass";
  EXPECT_EQ(a.Deserialize(&kPeer9_60, {}), 1u) << "size query of an empty text";

  EXPECT_STREQ(a.SetElement("abc", 0), "abc");
  EXPECT_EQ(std::string(a.GetElement(0), 4), "abc\0"s);
  EXPECT_EQ(a.Deserialize(&kPeer9_60, {}), 4u);
  EXPECT_TRUE(a.IsNotEqual(b));
  b.SetElement("abc", 0);
  EXPECT_TRUE(a.IsEqual(b));

  a.SetElement(std::string(40, 'x').c_str(), 0);
  EXPECT_EQ(TextOf(a), std::string(28, 'x')) << "cut to N - 1";
  a.SetElement(nullptr, 0);
  EXPECT_EQ(TextOf(a), "");

  a.SetElement("abcdef", 0);
  a.MarkAsSource();
  a.Reset();
  EXPECT_EQ(a.GetSource(), nullptr);
  EXPECT_EQ(TextOf(a), "");
  EXPECT_EQ(a.GetElement(0)[1], 'b') << "only the first byte is cleared";
  b.Reset();
  EXPECT_TRUE(a.IsEqual(b));

  NBVOutputFieldFixedCharArray<256, VERSION_9_60> fixed;
  NBVOutputFieldFixedSizeCharArrayReference<29, VERSION_3_10> ref;
  EXPECT_EQ(fixed.Deserialize(&kPeer9_60, {}), 256u);
  ref.Bind(&a, "Ref");
  EXPECT_EQ(ref.Deserialize(&kPeer3_10, {}), 29u);
  NBVOutputFieldBaseType<int32_t, VERSION_ANY, 0> number;
  EXPECT_FALSE(a.IsEqual(number));
}

}  // namespace
