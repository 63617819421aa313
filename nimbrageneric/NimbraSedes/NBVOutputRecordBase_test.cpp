#include "nimbrageneric/NimbraSedes/NBVOutputRecordBase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimbrageneric/NimbraSedes/NBVOutputFieldBaseTypeReference.h"
#include "nimbrageneric/NimbraSedes/NBVOutputFieldTimeT32.h"
#include "nimbrageneric/NimbraSedes/NBVOutputRecord.h"
#include "nimbrageneric/NimbraSedes/NBVTestSupport.h"
#include "nimbrageneric/NimbraSedes/NBVaultProtocolExceptions.h"
#include "testsupport/VaultVersions.h"

namespace {

using Bytes = std::vector<uint8_t>;

using testsupport::kPeer10_01, testsupport::kPeer9_50, testsupport::kPeer5_50;

inline constexpr char kGatedName[] = "GatedRecordOutput";
class GatedRecordOutputNG : public NBVOutputRecord<24, kGatedName> {
 public:
  GatedRecordOutputNG() {
    AddField(count, "Count");
    AddField(new_flag, "NewFlag");
    AddField(length, "Length");
    AddField(created, "Created");
    AddField(options, "Options");
    AddReference(options_5_00, options, "Options_5_00");
    AddReference(options_3_50, options, "Options_3_50");
    AddField(size, "Size");
    AddField(serial, "Serial");
    AddField(port, "Port");
  }
  void Fill(bool old_options) {
    count.SetValue(258);
    new_flag.SetValue(true);
    length.SetValue(258);
    created.SetValue(1600000000);
    options.SetValue(old_options ? 0xFFFFFFFEu : 0x00010005u);
    size.SetValue(0x0102030405060708);
    serial.SetValue(256);
    port.SetValue(8080);
  }

  NBVOutputFieldBaseType<int32_t, VERSION_ANY, 0> count;
  NBVOutputFieldBaseType<bool, VERSION_9_90, 0> new_flag;
  NBVOutputFieldBaseType<int32_t, VERSION_3_10, 1> length;
  NBVOutputFieldTimeT32<VERSION_3_10, 0> created;
  NBVOutputFieldBaseType<uint32_t, VERSION_7_00, 0> options;
  NBVOutputFieldBaseTypeReference<int16_t, VERSION_5_00, uint32_t> options_5_00;
  NBVOutputFieldBaseTypeReference<int16_t, VERSION_3_50, uint32_t> options_3_50;
  NBVOutputFieldBaseType<int64_t, VERSION_5_00, 0> size;
  NBVOutputFieldBaseType<uint64_t, VERSION_9_60, 0> serial;
  NBVOutputFieldBaseType<uint16_t, VERSION_3_50, 0> port;
};

inline constexpr char kEndName[] = "EndBlockLikeRecord";
class NoHeaderRecord : public NBVOutputRecord<-1024, kEndName> {
 public:
  NoHeaderRecord() { AddField(value, "Value"); }
  NBVOutputFieldBaseType<int32_t, VERSION_ANY, 0> value;
};

// Writes |record| for |peer| with the two passes and returns the bytes.
Bytes Write(NBVOutputRecordBase& record, const BINVERSIONINFO& peer, bool omit_header = false) {
  const uint64_t n = record.Serialize(&peer, {}, omit_header);
  Bytes wire(n, 0xCC);
  EXPECT_EQ(record.Serialize(&peer, wire, omit_header), n);
  return wire;
}

class NBVOutputRecordBaseTest : public ::testing::Test {
 protected:
  void SetUp() override { NBVaultProtocol::Init(NBVaultProtocol::kClientMode); }
  void TearDown() override { NBVaultProtocol::Init(NBVaultProtocol::kClientMode); }
};

TEST_F(NBVOutputRecordBaseTest, WrittenForEachPeerVersion) {
  const struct {
    BINVERSIONINFO peer;
    const char* vector;
    bool old_options;
  } cases[] = {
      {kPeer10_01, "gated_record_10_01.hex", false},
      {kPeer9_50, "gated_record_9_50.hex", false},
      {kPeer5_50, "gated_record_5_50.hex", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vector);
    GatedRecordOutputNG record;
    record.Fill(c.old_options);
    EXPECT_EQ(Write(record, c.peer), LoadNBVVector(c.vector));
  }
}

TEST_F(NBVOutputRecordBaseTest, ReadForEachPeerVersion) {
  const struct {
    BINVERSIONINFO peer;
    const char* vector;
    bool new_flag;
    uint32_t options;
    uint64_t serial;
  } cases[] = {
      {kPeer10_01, "gated_record_10_01.hex", true, 0x00010005u, 256},
      {kPeer9_50, "gated_record_9_50.hex", false, 0x00010005u, 0},
      {kPeer5_50, "gated_record_5_50.hex", false, 0xFFFFFFFEu, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vector);
    const Bytes wire = LoadNBVVector(c.vector);
    const ExactBytes received(wire, wire.size());
    GatedRecordOutputNG record;
    EXPECT_EQ(record.Deserialize(&c.peer, received.span()), wire.size());
    EXPECT_EQ(record.m_iOutputId.GetValue(), 24);
    EXPECT_EQ(record.count.GetValue(), 258);
    EXPECT_EQ(record.new_flag.GetValue(), c.new_flag);
    EXPECT_EQ(record.length.GetValue(), 258);
    EXPECT_EQ(record.created.GetValue(), 1600000000);
    EXPECT_EQ(record.options.GetValue(), c.options);
    EXPECT_EQ(record.size.GetValue(), 0x0102030405060708);
    EXPECT_EQ(record.serial.GetValue(), c.serial);
    EXPECT_EQ(record.port.GetValue(), 8080);
    // A second record of the same kind with the same object takes the same fields again.
    EXPECT_EQ(record.Deserialize(&c.peer, received.span()), wire.size());
    EXPECT_EQ(record.options.GetValue(), c.options);
  }
}

TEST_F(NBVOutputRecordBaseTest, FlattenedForEachPeerVersion) {
  const struct {
    BINVERSIONINFO peer;
    const char* vector;
    const char* flat_vector;
  } cases[] = {
      {kPeer10_01, "gated_record_10_01.hex", "gated_record_10_01_flat.hex"},
      {kPeer5_50, "gated_record_5_50.hex", "gated_record_5_50_flat.hex"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vector);
    const Bytes wire = LoadNBVVector(c.vector);
    const Bytes expected = LoadNBVVector(c.flat_vector);
    const ExactBytes received(wire, wire.size());
    GatedRecordOutputNG record;
    uint64_t taken = 0;
    uint64_t written = 0;
    EXPECT_EQ(record.DirectFlatten(&c.peer, received.span(), {}, taken, written), 0);
    EXPECT_EQ(taken, wire.size());
    EXPECT_EQ(written, expected.size());
    Bytes flat(written, 0xCC);
    EXPECT_EQ(record.DirectFlatten(&c.peer, received.span(), flat, taken, written), 0);
    EXPECT_EQ(taken, wire.size());
    EXPECT_EQ(flat, expected);
    EXPECT_EQ(record.count.GetValue(), 0) << "flattening leaves the fields' values";

    // The readers walk the flat form with a fresh record of the class.
    GatedRecordOutputNG reader;
    std::span<const uint8_t> cursor = flat;
    EXPECT_EQ(reader.count.ReadFromOutputBuffer(&c.peer, cursor), 258);
    reader.new_flag.ReadFromOutputBuffer(&c.peer, cursor);
    EXPECT_EQ(reader.length.ReadFromOutputBuffer(&c.peer, cursor), 258);
    EXPECT_EQ(reader.created.ReadFromOutputBuffer(&c.peer, cursor), 1600000000);
    reader.options.ReadFromOutputBuffer(&c.peer, cursor);
    EXPECT_EQ(reader.size.ReadFromOutputBuffer(&c.peer, cursor), 0x0102030405060708);
    reader.serial.ReadFromOutputBuffer(&c.peer, cursor);
    EXPECT_EQ(reader.port.ReadFromOutputBuffer(&c.peer, cursor), 8080);
    EXPECT_TRUE(cursor.empty());
  }
}

TEST_F(NBVOutputRecordBaseTest, OneRecordObjectFlattensForEachPeerInTurn) {
  // A list's record object flattens every record of a reply for one peer; cleared, it serves
  // the next peer with that peer's fields (the options from 7.00 or from their 16-bit
  // alternatives), never with the fields it took for the one before.
  const struct {
    BINVERSIONINFO peer;
    const char* vector;
    const char* flat_vector;
    bool clear_values;  // ClearFieldValues before the peer's records, else ClearSources
  } cases[] = {
      {kPeer10_01, "gated_record_10_01.hex", "gated_record_10_01_flat.hex", false},
      {kPeer5_50, "gated_record_5_50.hex", "gated_record_5_50_flat.hex", false},
      {kPeer10_01, "gated_record_10_01.hex", "gated_record_10_01_flat.hex", true},
      {kPeer5_50, "gated_record_5_50.hex", "gated_record_5_50_flat.hex", true},
  };
  GatedRecordOutputNG record;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vector);
    if (c.clear_values) {
      record.ClearFieldValues();
    } else {
      record.ClearSources();
    }
    const Bytes wire = LoadNBVVector(c.vector);
    const Bytes expected = LoadNBVVector(c.flat_vector);
    for (int repeat = 0; repeat < 2; ++repeat) {
      uint64_t taken = 0;
      uint64_t written = 0;
      Bytes flat(expected.size(), 0xCC);
      EXPECT_EQ(record.DirectFlatten(&c.peer, wire, flat, taken, written), 0);
      EXPECT_EQ(taken, wire.size());
      EXPECT_EQ(written, expected.size());
      EXPECT_EQ(flat, expected);
    }
  }
}

TEST_F(NBVOutputRecordBaseTest, FlatteningNamesTheFieldThatDoesNotFit) {
  const Bytes wire = LoadNBVVector("gated_record_10_01.hex");
  const Bytes expected = LoadNBVVector("gated_record_10_01_flat.hex");
  uint64_t taken = 0;
  uint64_t written = 0;
  // The source ends inside Length (after the header, Count and NewFlag).
  const ExactBytes cut(wire, 4 + 4 + 1 + 2);
  for (const bool sizing : {true, false}) {
    SCOPED_TRACE(sizing ? "size pass" : "write pass");
    GatedRecordOutputNG record;
    Bytes flat(expected.size());
    const std::string reason = ExpectProtocolFailure("GXRPT076E", [&] {
      record.DirectFlatten(&kPeer10_01, cut.span(), sizing ? std::span<uint8_t>() : flat, taken,
                           written);
    });
    EXPECT_NE(reason.find("field [Length]"), std::string::npos) << reason;
  }
  // The flat room ends one byte short of Port, the last field.
  GatedRecordOutputNG record;
  Bytes short_flat(expected.size() - 1);
  const std::string reason = ExpectProtocolFailure(
      "GXRPT076E", [&] { record.DirectFlatten(&kPeer10_01, wire, short_flat, taken, written); });
  EXPECT_NE(reason.find("field [Port]"), std::string::npos) << reason;
}

TEST_F(NBVOutputRecordBaseTest, GroupTooNewForThePeerHasNoFlatEntry) {
  // A 3.10 vault sends neither Options (7.00) nor its 5.00 and 3.50 alternatives.
  const BINVERSIONINFO peer_3_10 = {3, 10, 0, 0};
  GatedRecordOutputNG record;
  EXPECT_FALSE(record.options.IsRelevant(&peer_3_10));
  EXPECT_TRUE(record.options.IsRelevant(&kPeer5_50));
  // Count, Length and Created: Size (5.00) and Port (3.50) are not sent either.
  const Bytes wire = {0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x01, 0x02,
                      0x02, 0x01, 0x00, 0x00, 0x5F, 0x5E, 0x10, 0x00};
  uint64_t taken = 0;
  uint64_t written = 0;
  Bytes flat(32);
  record.DirectFlatten(&peer_3_10, wire, flat, taken, written);
  EXPECT_EQ(taken, wire.size());
  EXPECT_EQ(written, 4u + 4u + 8u);
  std::span<const uint8_t> cursor = std::span<const uint8_t>(flat).first(written);
  GatedRecordOutputNG reader;
  reader.count.ReadFromOutputBuffer(&peer_3_10, cursor);
  reader.length.ReadFromOutputBuffer(&peer_3_10, cursor);
  reader.created.ReadFromOutputBuffer(&peer_3_10, cursor);
  EXPECT_EQ(reader.options.ReadFromOutputBuffer(&peer_3_10, cursor), 0u);
  EXPECT_TRUE(cursor.empty()) << "the reader took no slot for the absent group";
}

TEST_F(NBVOutputRecordBaseTest, HeaderOnlyForPositiveIdsAndNotWhenOmitted) {
  GatedRecordOutputNG record;
  record.Fill(false);
  const Bytes with_header = Write(record, kPeer10_01);
  ASSERT_GE(with_header.size(), 4u);
  EXPECT_EQ(Bytes(with_header.begin(), with_header.begin() + 4), (Bytes{0x00, 0x00, 0x00, 0x18}));
  record.ClearSources();
  const Bytes without = Write(record, kPeer10_01, /*omit_header=*/true);
  EXPECT_EQ(without, Bytes(with_header.begin() + 4, with_header.end()));

  NoHeaderRecord end_block;
  end_block.value.SetValue(1);
  EXPECT_EQ(Write(end_block, kPeer10_01), (Bytes{0x00, 0x00, 0x00, 0x01}));

  // The id read from the wire replaces the record's own.
  Bytes other = LoadNBVVector("gated_record_10_01.hex");
  other[3] = 0x19;
  GatedRecordOutputNG reader;
  reader.Deserialize(&kPeer10_01, other);
  EXPECT_EQ(reader.m_iOutputId.GetValue(), 25);

  int32_t id = 0;
  EXPECT_EQ(NBVOutputRecordBase::PeekRecordType(with_header, id), 24);
  EXPECT_EQ(id, 24);
  const ExactBytes three(with_header, 3);
  EXPECT_EQ(NBVOutputRecordBase::PeekRecordType(three.span(), id), -1);
}

TEST_F(NBVOutputRecordBaseTest, SizingPassComesFirstForTheSameVersion) {
  GatedRecordOutputNG record;
  record.Fill(false);
  Bytes wire(64);
  ExpectProtocolFailure("GXRPT017E", [&] { record.SerializeRecord(&kPeer10_01, wire); });

  const BINVERSIONINFO sized = {9, 90, 0, 0};
  record.SerializeRecord(&sized, {});
  const BINVERSIONINFO newer = {10, 1, 0, 0};
  ExpectProtocolFailure("GXRPT018E", [&] { record.SerializeRecord(&newer, wire); });
  const BINVERSIONINFO same_value_elsewhere = sized;
  record.SerializeRecord(&sized, {});
  EXPECT_EQ(record.SerializeRecord(&same_value_elsewhere, wire), record.GetByteCount());

  record.SerializeRecord(&sized, {});
  record.ClearSources();
  ExpectProtocolFailure("GXRPT017E", [&] { record.SerializeRecord(&sized, wire); });

  // A write pass into less room than the size pass counted fails inside the field that does
  // not fit, and writes nothing past the buffer.
  const uint64_t n = record.SerializeRecord(&sized, {});
  Bytes small(n - 1);
  const std::string reason =
      ExpectProtocolFailure("GXRPT073E", [&] { record.SerializeRecord(&sized, small); });
  EXPECT_NE(reason.find("[GatedRecordOutput] field [Port]"), std::string::npos) << reason;
}

TEST_F(NBVOutputRecordBaseTest, RecordCutShortIsRefusedAtEveryLength) {
  const Bytes wire = LoadNBVVector("gated_record_10_01.hex");
  for (size_t len = 0; len < wire.size(); ++len) {
    SCOPED_TRACE("received " + std::to_string(len) + " of " + std::to_string(wire.size()));
    const ExactBytes received(wire, len);
    GatedRecordOutputNG record;
    const std::string reason = ExpectProtocolFailure(
        "GXRPT075E", [&] { record.Deserialize(&kPeer10_01, received.span()); });
    EXPECT_NE(reason.find("[GatedRecordOutput]"), std::string::npos) << reason;
    uint64_t taken = 0;
    uint64_t written = 0;
    ExpectProtocolFailure("GXRPT076E", [&] {
      record.DirectFlatten(&kPeer10_01, received.span(), {}, taken, written);
    });
  }
  // The field that runs out is the one named.
  const ExactBytes cut(wire, 4 + 4 + 1 + 2);
  GatedRecordOutputNG record;
  const std::string reason =
      ExpectProtocolFailure("GXRPT075E", [&] { record.Deserialize(&kPeer10_01, cut.span()); });
  EXPECT_NE(reason.find("field [Length]"), std::string::npos) << reason;
}

TEST_F(NBVOutputRecordBaseTest, ClearFieldValuesResetsFieldsButNotTheId) {
  GatedRecordOutputNG record;
  record.Fill(false);
  record.SerializeRecord(&kPeer10_01, {});
  EXPECT_EQ(record.ClearFieldValues(), 10);
  EXPECT_EQ(record.GetByteCount(), 0u);
  EXPECT_EQ(record.count.GetValue(), 0);
  EXPECT_EQ(record.options.GetValue(), 0u);
  EXPECT_EQ(record.options.GetSource(), nullptr);
  EXPECT_EQ(record.m_iOutputId.GetValue(), 24);
  EXPECT_STREQ(record.GetName(), "GatedRecordOutput");
  EXPECT_EQ(record.GetRecord(), &record);
}

inline constexpr char kLongName[] = "ARecordNameOfFortyCharactersIsCutAt31Chr";
class LongNamed : public NBVOutputRecord<1, kLongName> {};

TEST_F(NBVOutputRecordBaseTest, RecordNameKeeps31Characters) {
  LongNamed record;
  EXPECT_EQ(std::string(record.GetName()), std::string(kLongName).substr(0, 31));
}

TEST_F(NBVOutputRecordBaseTest, ModesGateTheDecoders) {
  const Bytes wire = LoadNBVVector("gated_record_10_01.hex");
  GatedRecordOutputNG record;
  uint64_t taken = 0;
  uint64_t written = 0;

  NBVaultProtocol::Init(NBVaultProtocol::kServerMode);
  std::string reason =
      ExpectProtocolFailure("GXRPT003E", [&] { record.Deserialize(&kPeer10_01, wire); });
  EXPECT_NE(reason.find("[GatedRecordOutput]"), std::string::npos);
  // With the header omitted the server side may read a record.
  const std::span<const uint8_t> body = std::span<const uint8_t>(wire).subspan(4);
  EXPECT_EQ(record.Deserialize(&kPeer10_01, body, /*omit_header=*/true), wire.size() - 4);
  ExpectProtocolFailure("GXRPT005E",
                        [&] { record.DirectFlatten(&kPeer10_01, wire, {}, taken, written); });

  // Any other mode sets neither side.
  NBVaultProtocol::Init(2);
  EXPECT_FALSE(NBVaultProtocol::IsClientMode());
  EXPECT_FALSE(NBVaultProtocol::IsServerMode());
  ExpectProtocolFailure("GXRPT005E",
                        [&] { record.DirectFlatten(&kPeer10_01, wire, {}, taken, written); });

  NBVaultProtocol::Init(NBVaultProtocol::kClientMode);
  ExpectProtocolFailure("GXRPT032E",
                        [&] { record.DirectFlatten(&kPeer10_01, {}, {}, taken, written); });
}

// Runs in a fresh process (the start flag is never cleared).
TEST(NBVOutputRecordBaseDeathTest, EveryReadOrWriteFailsBeforeTheStart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        GatedRecordOutputNG record;
        const Bytes wire = LoadNBVVector("gated_record_10_01.hex");
        uint64_t taken = 0;
        uint64_t written = 0;
        int failures = 0;
        const auto expect = [&](auto call) {
          try {
            call();
          } catch (const NBVaultProtocolBaseException& e) {
            failures += e.GetMessageCode() == "GXRPT001E" ? 1 : 0;
          }
        };
        expect([&] { record.Deserialize(&kPeer10_01, wire); });
        expect([&] { record.DirectFlatten(&kPeer10_01, wire, {}, taken, written); });
        expect([&] { record.SerializeRecord(&kPeer10_01, {}); });
        // The clearing operations work at any time.
        record.ClearFieldValues();
        record.ClearSources();
        std::exit(failures == 3 && !NBVaultProtocol::IsInitialized() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A field kind that fails the way a Unicode string field does (component "I18N").
class FakeUnicodeFailure : public CNBGElaboratedComponentException {
 public:
  FakeUnicodeFailure()
      : CNBGElaboratedComponentException("CNBGI18NSerializationException", "class CNBGI18NString",
                                         0, "test", 1, "I18N", false, false) {}
  void Report() override {}
};

class FailingField : public NBVOutputFieldVersion<VERSION_ANY> {
 public:
  FailingField() : NBVOutputFieldVersion<VERSION_ANY>(nullptr, 1) {}
  bool unicode = true;
  uint64_t Serialize(const BINVERSIONINFO*, std::span<uint8_t>) override { Fail(); }
  uint64_t Deserialize(const BINVERSIONINFO*, std::span<const uint8_t>) override { Fail(); }
  void Reset() override {}
  int DirectFlatten(const BINVERSIONINFO*, std::span<const uint8_t>, std::span<uint8_t>, uint64_t&,
                    uint64_t&) override {
    Fail();
  }
  bool IsEqual(const NBVOutputFieldBase&) const override { return true; }

 protected:
  const char* GetFieldClassName() const override { return "class FailingField"; }

 private:
  [[noreturn]] void Fail() {
    if (unicode) {
      FakeUnicodeFailure e;
      e.SetMessageText("NBS8N057E Serialized buffer length exceeds its maximum length [%d].", 3);
      throw e;
    }
    NBVThrow<NBVaultOutputDeserializationException>("class FailingField", "test", 1, "GXRPT071E",
                                                    "R", "F");
  }
};

inline constexpr char kFailingName[] = "FailingRecord";
class FailingRecord : public NBVOutputRecord<-5, kFailingName> {
 public:
  FailingRecord() { AddField(field, "Text"); }
  FailingField field;
};

TEST_F(NBVOutputRecordBaseTest, UnicodeFailuresBecomeProtocolFailures) {
  FailingRecord record;
  const Bytes wire = {0x00};
  uint64_t taken = 0;
  uint64_t written = 0;
  const std::string reason =
      ExpectProtocolFailure("GXRPT073E", [&] { record.SerializeRecord(&kPeer10_01, {}); });
  EXPECT_NE(reason.find("record [FailingRecord] field [Text] serialization has failed. Reason: "
                        "NBS8N057E"),
            std::string::npos)
      << reason;
  ExpectProtocolFailure("GXRPT075E", [&] { record.Deserialize(&kPeer10_01, wire); });
  ExpectProtocolFailure("GXRPT076E",
                        [&] { record.DirectFlatten(&kPeer10_01, wire, {}, taken, written); });

  // The layer's own failures pass unchanged.
  record.field.unicode = false;
  ExpectProtocolFailure("GXRPT071E", [&] { record.Deserialize(&kPeer10_01, wire); });
}

// The shape of the serialised Unicode string's header record, which the Unicode layer builds
// on this library alone.
inline constexpr char kHeaderName[] = "I18NSerializedStringBufferHeaderNG";
class HeaderLikeRecord : public NBVOutputRecord<-1025, kHeaderName> {
 public:
  HeaderLikeRecord() {
    AddField(prefix, "ucNotNullBytePrefix");
    AddField(overall, "OverallBufferLength");
    AddField(header_length, "usBufferHeaderLength");
    AddField(method, "usSerializationMethod");
    AddField(encoding, "usSerializationEncoding");
    AddField(options, "uiOptions");
    AddField(codepage, "uiCodepageId");
    AddField(string_length, "StringLength");
    AddField(buffer_length, "SerializedStringBufferLength");
  }
  NBVOutputFieldBaseType<uint8_t, VERSION_6_00, 0> prefix;
  NBVOutputFieldBaseType<int32_t, VERSION_6_00, 0> overall;
  NBVOutputFieldBaseType<uint16_t, VERSION_6_00, 0> header_length;
  NBVOutputFieldBaseType<uint16_t, VERSION_6_00, 0> method;
  NBVOutputFieldBaseType<uint16_t, VERSION_6_00, 0> encoding;
  NBVOutputFieldBaseType<uint32_t, VERSION_6_00, 0> options;
  NBVOutputFieldBaseType<uint32_t, VERSION_6_00, 0> codepage;
  NBVOutputFieldBaseType<int32_t, VERSION_6_00, 0> string_length;
  NBVOutputFieldBaseType<int32_t, VERSION_6_00, 0> buffer_length;
};

TEST_F(NBVOutputRecordBaseTest, SerialisedStringHeaderRecord) {
  const BINVERSIONINFO peer_6 = {6, 0, 0, 0};
  const BINVERSIONINFO peer_5 = {5, 50, 0, 0};
  HeaderLikeRecord header;
  EXPECT_STREQ(header.GetName(), "I18NSerializedStringBufferHeade");  // 31 characters
  EXPECT_EQ(header.SerializeRecord(&peer_5, {}), 0u) << "older peers get no header fields";
  header.prefix.SetValue(0xBA);
  header.overall.SetValue(33);
  header.header_length.SetValue(static_cast<uint16_t>(header.SerializeRecord(&peer_6, {})));
  header.method.SetValue(1);
  header.encoding.SetValue(3);
  header.string_length.SetValue(3);
  header.buffer_length.SetValue(6);
  EXPECT_EQ(header.header_length.GetValue(), 27);
  const Bytes expected = LoadNBVVector("i18n_header_abc_6_00.hex");
  EXPECT_EQ(Write(header, peer_6), expected);

  HeaderLikeRecord reader;
  const ExactBytes received(expected, expected.size());
  EXPECT_EQ(reader.Deserialize(&peer_6, received.span()), 27u);
  EXPECT_EQ(reader.overall.GetValue(), 33);
  EXPECT_EQ(reader.buffer_length.GetValue(), 6);
  EXPECT_EQ(reader.ClearFieldValues(), 9);
  EXPECT_EQ(reader.overall.GetValue(), 0);
  // Five bytes of a header: refused at the field that runs out.
  const ExactBytes cut(expected, 5);
  const std::string reason =
      ExpectProtocolFailure("GXRPT075E", [&] { reader.Deserialize(&peer_6, cut.span()); });
  EXPECT_NE(reason.find("field [usBufferHeaderLength]"), std::string::npos) << reason;
}

}  // namespace
