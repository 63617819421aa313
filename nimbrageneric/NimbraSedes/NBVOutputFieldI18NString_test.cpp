#include "nimbrageneric/NimbraSedes/NBVOutputFieldI18NString.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "nimbrageneric/NimbraSedes/NBVOutputFieldI18NStringReference.h"
#include "nimbrageneric/NimbraSedes/NBVOutputFieldNarrowReferenceToI18NString.h"
#include "nimbrageneric/NimbraSedes/NBVOutputRecord.h"
#include "nimbrageneric/NimbraSedes/NBVTestSupport.h"
#include "nimbrageneric/NimbraSedes/NBVaultProtocol.h"
#include "nimbrageneric/nimbrai18n/I18NTestSupport.h"
#include "testsupport/VaultVersions.h"

namespace {

using Bytes = std::vector<uint8_t>;

using testsupport::kPeer8_00, testsupport::kPeer7_50, testsupport::kPeer6_50,
    testsupport::kPeer5_50, testsupport::kPeer5_00, testsupport::kPeer4_00, testsupport::kPeer3_50,
    testsupport::kPeer3_10;

// The request text of a safe request: Unicode since 7.00, then three older forms.
inline constexpr char kRequestName[] = "SafeRequestOutput";
class SafeRequestOutputNG : public NBVOutputRecord<-7, kRequestName> {
 public:
  SafeRequestOutputNG() {
    AddField(req, "Req");
    AddReference(req600, req, "Req600");
    AddReference(req500, req, "Req500");
    AddReference(req350, req, "Req350");
    AddField(count, "Count");
  }
  NBVOutputFieldI18NString<4100, VERSION_7_00> req;
  NBVOutputFieldCharArrayReferenceToI18NString<4100, VERSION_6_00> req600;
  NBVOutputFieldCharArrayReferenceToI18NString<601, VERSION_5_00> req500;
  NBVOutputFieldFixedSizeCharArrayReferenceToI18NString<601, VERSION_3_50> req350;
  NBVOutputFieldBaseType<int32_t, VERSION_ANY, 0> count;
};

class UnicodeFieldTest : public i18ntest::I18NTest {
 protected:
  void SetUp() override {
    I18NTest::SetUp();
    NBVaultProtocol::Init(NBVaultProtocol::kClientMode);
  }
};

// Measures, then flattens |wire| (an exact-size copy) with a fresh record.
template <typename Record>
Bytes Flatten(const BINVERSIONINFO& peer, const Bytes& wire, uint64_t* out_taken = nullptr) {
  const ExactBytes received(wire, wire.size());
  Record measure;
  uint64_t taken = 0;
  uint64_t size = 0;
  measure.DirectFlatten(&peer, received.span(), {}, taken, size);
  Record record;
  Bytes flat(size, 0xEE);
  uint64_t written = 0;
  record.DirectFlatten(&peer, received.span(), flat, taken, written);
  EXPECT_EQ(written, size) << "the measuring pass gives the writing pass's counts";
  if (out_taken != nullptr) {
    *out_taken = taken;
  }
  return flat;
}

TEST_F(UnicodeFieldTest, OneFieldOfTheGroupCarriesTheTextForEachPeer) {
  const struct {
    const char* name;
    BINVERSIONINFO peer;
    const char* wire;
    const char* flat;
    const char* supplier;  // null: no field of the group
  } kCases[] = {
      {"8.00: the Unicode field", kPeer8_00, "i18n_req_8_00.hex", "i18n_req_8_00_flat.hex", "Req"},
      {"6.50: the 6.00 narrow form", kPeer6_50, "i18n_req_narrow.hex", "i18n_req_narrow_flat.hex",
       "Req600"},
      {"5.00: the 5.00 narrow form", kPeer5_00, "i18n_req_narrow.hex", "i18n_req_narrow_flat.hex",
       "Req500"},
      {"4.00: the fixed-size form", kPeer4_00, "i18n_req_3_50.hex", "i18n_req_narrow_flat.hex",
       "Req350"},
      {"3.10: none", kPeer3_10, "i18n_req_3_10.hex", "i18n_req_3_10_flat.hex", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes wire = LoadNBVVector(c.wire);
    const ExactBytes received(wire, wire.size());

    SafeRequestOutputNG record;
    EXPECT_EQ(record.Deserialize(&c.peer, received.span()), wire.size());
    EXPECT_EQ(record.count.GetValue(), 258);
    EXPECT_EQ(i18ntest::Utf8(record.req.Value()), c.supplier != nullptr ? "abc" : "");
    if (c.supplier != nullptr) {
      ASSERT_NE(record.req.GetSource(), nullptr);
      EXPECT_STREQ(record.req.GetSource()->GetName(), c.supplier);
    } else {
      EXPECT_EQ(record.req.GetSource(), nullptr);
    }

    // Written back for the same peer, the record gives the bytes it was read from.
    const uint64_t size = record.SerializeRecord(&c.peer, {});
    Bytes again(size, 0);
    record.SerializeRecord(&c.peer, again);
    EXPECT_EQ(HexOf(again), HexOf(wire));

    uint64_t taken = 0;
    const Bytes flat = Flatten<SafeRequestOutputNG>(c.peer, wire, &taken);
    EXPECT_EQ(taken, wire.size());
    EXPECT_EQ(HexOf(flat), HexOf(LoadNBVVector(c.flat)));

    // The result reader walks a record of its own over the flat entries.
    const SafeRequestOutputNG reader;
    std::span<const uint8_t> cursor(flat);
    CNBGI18NString target(1, "stale");
    EXPECT_EQ(reader.req.ReadFromOutputBuffer(&c.peer, cursor, target),
              c.supplier != nullptr ? 4100 : 0);
    EXPECT_EQ(i18ntest::Utf8(target), c.supplier != nullptr ? "abc" : "");
    EXPECT_EQ(reader.count.ReadFromOutputBuffer(&c.peer, cursor), 258);
    EXPECT_TRUE(cursor.empty());
  }
}

TEST_F(UnicodeFieldTest, TheSourceMarkKeepsTheSameSupplierUntilCleared) {
  const Bytes wire = LoadNBVVector("i18n_req_narrow.hex");
  SafeRequestOutputNG record;
  record.Deserialize(&kPeer6_50, wire);
  record.Deserialize(&kPeer6_50, wire);
  EXPECT_EQ(record.req.GetSource(), &record.req600);
  // Reset of an alternative touches neither the main value nor its mark.
  record.req600.Reset();
  EXPECT_EQ(record.req.GetSource(), &record.req600);
  EXPECT_EQ(i18ntest::Utf8(record.req.Value()), "abc");
  record.req.Reset();
  EXPECT_EQ(record.req.GetSource(), nullptr);
  EXPECT_EQ(i18ntest::Utf8(record.req.Value()), "");
}

TEST_F(UnicodeFieldTest, DecodersStopAtTheEndOfTheReceivedData) {
  const Bytes unicode = LoadNBVVector("i18n_req_8_00.hex");
  Bytes claims_more = unicode;
  claims_more[4] = 0x30;  // OverallBufferLength 48: past the 37 bytes received
  const Bytes narrow = LoadNBVVector("i18n_req_narrow.hex");
  const Bytes fixed = LoadNBVVector("i18n_req_3_50.hex");
  const struct {
    const char* why;
    BINVERSIONINFO peer;
    const Bytes& wire;
    size_t received;
    const char* field;
  } kCases[] = {
      {"the header claims more bytes than were received", kPeer8_00, claims_more,
       claims_more.size(), "Req"},
      {"the data ends inside the header", kPeer8_00, unicode, 20, "Req"},
      {"the data ends inside the text", kPeer8_00, unicode, 30, "Req"},
      {"narrow text without its zero", kPeer6_50, narrow, 3, "Req600"},
      {"a fixed area cut short", kPeer3_50, fixed, 600, "Req350"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const ExactBytes received(c.wire, c.received);
    SafeRequestOutputNG record;
    const std::string reason =
        ExpectProtocolFailure("GXRPT075E", [&] { record.Deserialize(&c.peer, received.span()); });
    EXPECT_NE(reason.find(std::string("record [SafeRequestOutput] field [") + c.field + "]"),
              std::string::npos)
        << reason;
    SafeRequestOutputNG flattening;
    uint64_t taken = 0;
    uint64_t written = 0;
    const std::string flat_reason = ExpectProtocolFailure("GXRPT076E", [&] {
      flattening.DirectFlatten(&c.peer, received.span(), {}, taken, written);
    });
    EXPECT_NE(flat_reason.find(std::string("field [") + c.field + "]"), std::string::npos)
        << flat_reason;
  }
}

TEST_F(UnicodeFieldTest, NoSourceIsAFaultOfTheCaller) {
  SafeRequestOutputNG record;
  uint64_t taken = 7;
  uint64_t written = 7;
  const std::string reason =
      ExpectProtocolFailure("GXRPT071E", [&] { record.req.Deserialize(&kPeer8_00, {}); });
  EXPECT_NE(reason.find("record [SafeRequestOutput] field [Req]"), std::string::npos) << reason;
  ExpectProtocolFailure("GXRPT072E",
                        [&] { record.req.DirectFlatten(&kPeer8_00, {}, {}, taken, written); });
  const std::string alt = ExpectProtocolFailure(
      "GXRPT072E", [&] { record.req500.DirectFlatten(&kPeer5_00, {}, {}, taken, written); });
  EXPECT_NE(alt.find("record [SafeRequestOutput] field [Req500]"), std::string::npos) << alt;
  ExpectProtocolFailure("GXRPT071E", [&] { record.req350.Deserialize(&kPeer3_50, {}); });
  EXPECT_EQ(taken, 7u);
  EXPECT_EQ(written, 7u);
}

TEST_F(UnicodeFieldTest, SerializeChoosesTheFormByPeer) {
  NBVOutputFieldI18NString<29, VERSION_7_00> field;
  field.Value().AssignAscii("abc");
  field.Value().GetUChars();
  EXPECT_EQ(field.Serialize(&kPeer8_00, {}), 33u);
  Bytes unicode(33);
  EXPECT_EQ(field.Serialize(&kPeer8_00, unicode), 33u);
  Bytes expected = LoadNBVVector("i18n_req_8_00.hex");
  expected.resize(33);
  EXPECT_EQ(HexOf(unicode), HexOf(expected));

  // Older peers: narrow text bounded by N (29 bytes with the zero).
  EXPECT_EQ(field.Serialize(&kPeer5_00, {}), 4u);
  Bytes narrow(4);
  field.Serialize(&kPeer5_00, narrow);
  EXPECT_EQ(HexOf(narrow), "61 62 63 00 ");
  field.Value().AssignAscii(std::string(40, 'x').c_str());
  EXPECT_EQ(field.Serialize(&kPeer5_00, {}), 29u);
  Bytes cut(29);
  field.Serialize(&kPeer5_00, cut);
  EXPECT_EQ(std::string(cut.begin(), cut.end() - 1), std::string(28, 'x'));
  EXPECT_EQ(cut.back(), 0);
  EXPECT_EQ(field.GetSize(), 29u);

  field.Value().Clear();
  EXPECT_EQ(field.Serialize(&kPeer8_00, {}), 1u);
}

TEST_F(UnicodeFieldTest, FlatEntriesOfTheMainField) {
  NBVOutputFieldI18NString<11, VERSION_7_00> small;
  Bytes unicode = LoadNBVVector("i18n_req_8_00.hex");
  unicode.resize(33);
  const ExactBytes received(unicode, unicode.size());
  uint64_t consumed = 0;
  uint64_t produced = 0;
  // N does not bound the serialised form.
  small.DirectFlatten(&kPeer8_00, received.span(), {}, consumed, produced);
  EXPECT_EQ(consumed, 33u);
  EXPECT_EQ(produced, 33u);
  Bytes entry(33);
  small.DirectFlatten(&kPeer8_00, received.span(), entry, consumed, produced);
  EXPECT_EQ(entry, unicode);
  EXPECT_EQ(i18ntest::Utf8(small.Value()), "") << "flattening leaves the field's value";

  // A narrow text longer than the field: the entry is cut to N - 1 bytes, and the input moves
  // past the whole text, so the rest of it is not read as the next fields.
  NBVOutputFieldI18NString<20, VERSION_5_00> old;
  Bytes text(30, 'y');
  text.push_back(0);
  text.push_back(0x42);
  Bytes flat(20);
  old.DirectFlatten(&kPeer5_50, text, flat, consumed, produced);
  EXPECT_EQ(consumed, 31u);
  EXPECT_EQ(produced, 20u);
  EXPECT_EQ(std::string(flat.begin(), flat.end() - 1), std::string(19, 'y'));
  EXPECT_EQ(flat.back(), 0);
  // A cut does not split a character of the (UTF-8) code page.
  NBVOutputFieldI18NString<3, VERSION_5_00> tiny;
  const Bytes accented = {'a', 0xC3, 0xA9, 'b', 0};
  Bytes tiny_flat(3, 0xEE);
  tiny.DirectFlatten(&kPeer5_50, accented, tiny_flat, consumed, produced);
  EXPECT_EQ(consumed, 5u);
  EXPECT_EQ(produced, 2u);
  EXPECT_EQ(HexOf(tiny_flat), "61 00 EE ");
  // Read back, the text takes the whole entry however long the wire text was.
  EXPECT_EQ(old.Deserialize(&kPeer5_50, text), 31u);
  EXPECT_EQ(i18ntest::Utf8(old.Value()), std::string(30, 'y'));
}

TEST_F(UnicodeFieldTest, AnEntryTooBigForTheFlatBufferIsRefused) {
  NBVOutputFieldI18NString<257, VERSION_7_00> field;
  Bytes unicode = LoadNBVVector("i18n_req_8_00.hex");
  unicode.resize(33);
  Bytes flat(32, 0xEE);
  uint64_t consumed = 0;
  uint64_t produced = 0;
  EXPECT_EQ(i18ntest::ThrownCode(
                [&] { field.DirectFlatten(&kPeer8_00, unicode, flat, consumed, produced); }),
            "NBS8N102E");
  EXPECT_EQ(flat, Bytes(32, 0xEE));
}

// A record whose only field starts below 6.00: its 5.x entries are narrow text.
inline constexpr char kEventsName[] = "SafesEventsListOutput";
class SafesEventsListOutputNG : public NBVOutputRecord<-8, kEventsName> {
 public:
  SafesEventsListOutputNG() { AddField(event_data, "szEventData"); }
  NBVOutputFieldI18NString<4000, VERSION_5_00> event_data;
};

TEST_F(UnicodeFieldTest, AFieldOlderThanTheUnicodeFormReadsItsNarrowEntries) {
  const Bytes wire = {'a', 'b', 'c', 0};
  const Bytes flat = Flatten<SafesEventsListOutputNG>(kPeer5_50, wire);
  EXPECT_EQ(flat, wire);
  const SafesEventsListOutputNG reader;
  std::span<const uint8_t> cursor(flat);
  CNBGI18NString target(0);
  EXPECT_EQ(reader.event_data.ReadFromOutputBuffer(&kPeer5_50, cursor, target), 4000);
  EXPECT_EQ(i18ntest::Utf8(target), "abc");
}

// The file-category record: a Unicode alternative before the narrow ones.
inline constexpr char kCategoriesName[] = "SafeFileCategoriesListOutput";
class SafeFileCategoriesListOutputNG : public NBVOutputRecord<-9, kCategoriesName> {
 public:
  SafeFileCategoriesListOutputNG() {
    AddField(valid_values, "ValidValues");
    AddReference(valid_values_7_00, valid_values, "ValidValues_7_00");
    AddReference(valid_values_6_00, valid_values, "ValidValues_6_00");
    AddReference(valid_values_4_00, valid_values, "ValidValues_4_00");
    AddReference(valid_values_3_50, valid_values, "ValidValues_3_50");
    AddReference(valid_values_3_20sr1, valid_values, "ValidValues_3_20SR1");
  }
  NBVOutputFieldI18NString<4001, VERSION_8_60> valid_values;
  NBVOutputFieldI18NStringReference<2001, VERSION_7_00> valid_values_7_00;
  NBVOutputFieldCharArrayReferenceToI18NString<2001, VERSION_6_00> valid_values_6_00;
  NBVOutputFieldFixedSizeCharArrayReferenceToI18NString<2001, VERSION_4_00> valid_values_4_00;
  NBVOutputFieldFixedSizeCharArrayReferenceToI18NString<501, VERSION_3_50> valid_values_3_50;
  NBVOutputFieldFixedSizeCharArrayReferenceToI18NString<161, VERSION_3_10> valid_values_3_20sr1;
};

TEST_F(UnicodeFieldTest, TheEntryIsReadInTheFormOfTheFieldThatWroteIt) {
  Bytes unicode = LoadNBVVector("i18n_req_8_00.hex");
  unicode.resize(33);
  const Bytes narrow = {'a', 'b', 'c', 0};
  const struct {
    const char* name;
    BINVERSIONINFO peer;
    const Bytes& wire;
  } kCases[] = {
      {"7.50: the Unicode reference", kPeer7_50, unicode},
      {"6.50: the narrow reference", kPeer6_50, narrow},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes flat = Flatten<SafeFileCategoriesListOutputNG>(c.peer, c.wire);
    EXPECT_EQ(flat, c.wire);
    const SafeFileCategoriesListOutputNG reader;
    std::span<const uint8_t> cursor(flat);
    CNBGI18NString target(0);
    EXPECT_EQ(reader.valid_values.ReadFromOutputBuffer(&c.peer, cursor, target), 4001);
    EXPECT_EQ(i18ntest::Utf8(target), "abc");
    EXPECT_TRUE(cursor.empty());
  }
}

TEST_F(UnicodeFieldTest, TheUnicodeReferenceDecodesTheUnicodeForm) {
  Bytes unicode = LoadNBVVector("i18n_req_8_00.hex");
  unicode.resize(33);
  SafeFileCategoriesListOutputNG record;
  EXPECT_EQ(record.Deserialize(&kPeer7_50, unicode), 33u);
  EXPECT_EQ(record.valid_values.GetSource(), &record.valid_values_7_00);
  EXPECT_EQ(i18ntest::Utf8(record.valid_values.Value()), "abc");
  const uint64_t size = record.SerializeRecord(&kPeer7_50, {});
  Bytes again(size);
  record.SerializeRecord(&kPeer7_50, again);
  EXPECT_EQ(again, unicode);
}

TEST_F(UnicodeFieldTest, APeerOlderThanTheWholeGroupHasNoEntry) {
  const Bytes flat = {0x61, 0x00};
  const SafeFileCategoriesListOutputNG reader;
  const BINVERSIONINFO ancient = {3, 0, 0, 0};
  std::span<const uint8_t> cursor(flat);
  CNBGI18NString target(1, "stale");
  EXPECT_FALSE(reader.valid_values.IsRelevant(&ancient));
  EXPECT_EQ(reader.valid_values.ReadFromOutputBuffer(&ancient, cursor, target), 0);
  EXPECT_EQ(cursor.size(), 2u);
  EXPECT_EQ(i18ntest::Utf8(target), "");
  EXPECT_TRUE(reader.valid_values.IsRelevant(&kPeer3_10));
}

}  // namespace
