#include "nimbrageneric/NimbraSedes/NBVOutputFieldTypeArray.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nimbrageneric/NimbraSedes/NBVOutputFieldBaseTypeArray.h"
#include "nimbrageneric/NimbraSedes/NBVOutputFieldCharArray.h"
#include "nimbrageneric/NimbraSedes/NBVOutputFieldFixedCharArray.h"
#include "nimbrageneric/NimbraSedes/NBVOutputFieldFixedSizeCharArrayReference.h"
#include "nimbrageneric/NimbraSedes/NBVOutputRecord.h"
#include "nimbrageneric/NimbraSedes/NBVTestSupport.h"
#include "testsupport/VaultVersions.h"

namespace {

using Bytes = std::vector<uint8_t>;

using testsupport::kPeer3_00, testsupport::kPeer3_10, testsupport::kPeer3_50,
    testsupport::kPeer9_60;

inline constexpr char kArrayRecordName[] = "ArrayRecordOutput";
class ArrayRecordOutputNG : public NBVOutputRecord<7, kArrayRecordName> {
 public:
  ArrayRecordOutputNG() {
    AddField(issuer_ip, "szIssuerIP");
    AddReference(issuer_ip350, issuer_ip, "szIssuerIP350");
    AddField(note, "Note");
    AddField(version, "LicenseVersion");
    AddField(ticket, "Ticket");
    AddField(ids, "Ids");
    AddField(password, "Password");
    AddReference(password310, password, "Password310");
    AddField(fingerprint, "Fingerprint");
  }

  NBVOutputFieldCharArray<17, VERSION_5_00> issuer_ip;
  NBVOutputFieldFixedSizeCharArrayReference<17, VERSION_3_50> issuer_ip350;
  NBVOutputFieldFixedCharArray<40, VERSION_3_10> note;
  NBVOutputFieldBaseTypeArray<uint16_t, 4, VERSION_3_50> version;
  NBVOutputFieldBaseTypeArray<uint8_t, 16, VERSION_3_10> ticket;
  NBVOutputFieldBaseTypeArray<int64_t, 5, VERSION_3_51> ids;
  NBVOutputFieldFixedCharArray<157, VERSION_7_00> password;
  NBVOutputFieldFixedSizeCharArrayReference<40, VERSION_3_10> password310;
  NBVOutputFieldCharArray<33, VERSION_9_60> fingerprint;
};

// What a reader takes out of one flat record, in field order.
struct ReadValues {
  std::string issuer_ip;
  std::string note;
  std::array<uint16_t, 4> version{};
  std::array<uint8_t, 16> ticket{};
  std::array<int64_t, 5> ids{};
  std::string password;
  std::string fingerprint;
};

ReadValues ReadFlat(const BINVERSIONINFO& peer, std::span<const uint8_t>& cursor) {
  ArrayRecordOutputNG reader;
  ReadValues v;
  v.issuer_ip = reader.issuer_ip.ReadFromBuffer(&peer, cursor);
  v.note = reader.note.ReadFromBuffer(&peer, cursor);
  reader.version.ReadFromBuffer(&peer, cursor, v.version);
  reader.ticket.ReadFromBuffer(&peer, cursor, v.ticket);
  reader.ids.ReadFromBuffer(&peer, cursor, v.ids);
  v.password = reader.password.ReadFromBuffer(&peer, cursor);
  v.fingerprint = reader.fingerprint.ReadFromBuffer(&peer, cursor);
  return v;
}

struct VersionCase {
  const char* wire_file;
  const char* flat_file;
  BINVERSIONINFO peer;
  ReadValues values;
};

const VersionCase kVersionCases[] = {
    {"array_record_9_60.hex",
     "array_record_9_60_flat.hex",
     kPeer9_60,
     {"10.0.0.1",
      "abc",
      {12, 2, 0, 70},
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
      {1, 256, -2, 0x0102030405060708, INT64_MAX},
      "pw",
      "ab:cd"}},
    {"array_record_3_50.hex",
     "array_record_3_50_flat.hex",
     kPeer3_50,
     {"10.0.0.1",
      "Note",
      {3, 50, 0, 0},
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
       0xFF},
      {0, 0, 0, 0, 0},
      "old",
      ""}},
    // A group whose every form is newer than the vault has no flat entry to read.
    {"array_record_3_10.hex",
     "array_record_3_10_flat.hex",
     kPeer3_10,
     {"",
      "Note",
      {0, 0, 0, 0},
      {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE,
       0xFF},
      {0, 0, 0, 0, 0},
      "pw310",
      ""}},
};

void ExpectValues(const ReadValues& got, const ReadValues& want) {
  EXPECT_EQ(got.issuer_ip, want.issuer_ip);
  EXPECT_EQ(got.note, want.note);
  EXPECT_EQ(got.version, want.version);
  EXPECT_EQ(got.ticket, want.ticket);
  EXPECT_EQ(got.ids, want.ids);
  EXPECT_EQ(got.password, want.password);
  EXPECT_EQ(got.fingerprint, want.fingerprint);
}

ReadValues ValuesOf(ArrayRecordOutputNG& record) {
  ReadValues v;
  v.issuer_ip = record.issuer_ip.GetElement(0);
  v.note = record.note.GetElement(0);
  for (uint32_t i = 0; i < 4; ++i) {
    v.version[i] = *record.version.GetElement(i);
  }
  for (uint32_t i = 0; i < 16; ++i) {
    v.ticket[i] = *record.ticket.GetElement(i);
  }
  for (uint32_t i = 0; i < 5; ++i) {
    v.ids[i] = *record.ids.GetElement(i);
  }
  v.password = record.password.GetElement(0);
  v.fingerprint = record.fingerprint.GetElement(0);
  return v;
}

class NBVOutputFieldArrayRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { NBVaultProtocol::Init(NBVaultProtocol::kClientMode); }
};

TEST_F(NBVOutputFieldArrayRecordTest, EachVersionReadWrittenAndFlattened) {
  for (const VersionCase& c : kVersionCases) {
    SCOPED_TRACE(c.wire_file);
    const Bytes wire = LoadNBVVector(c.wire_file);
    const Bytes flat = LoadNBVVector(c.flat_file);
    const ExactBytes received(wire, wire.size());

    ArrayRecordOutputNG record;
    EXPECT_EQ(record.Deserialize(&c.peer, received.span()), wire.size());
    ExpectValues(ValuesOf(record), c.values);

    record.ClearSources();
    const uint64_t n = record.SerializeRecord(&c.peer, {});
    ASSERT_EQ(n, wire.size());
    Bytes written(n, 0xCC);
    EXPECT_EQ(record.SerializeRecord(&c.peer, written), n);
    EXPECT_EQ(HexOf(written), HexOf(wire));

    ArrayRecordOutputNG flattener;
    uint64_t taken = 0;
    uint64_t produced = 0;
    flattener.DirectFlatten(&c.peer, received.span(), {}, taken, produced);
    EXPECT_EQ(taken, wire.size());
    ASSERT_EQ(produced, flat.size());
    flattener.ClearSources();
    std::unique_ptr<uint8_t[]> out(new uint8_t[produced]);
    flattener.DirectFlatten(&c.peer, received.span(), {out.get(), produced}, taken, produced);
    EXPECT_EQ(HexOf({out.get(), produced}), HexOf(flat));

    std::span<const uint8_t> cursor(out.get(), produced);
    ExpectValues(ReadFlat(c.peer, cursor), c.values);
    EXPECT_TRUE(cursor.empty()) << cursor.size() << " bytes left";
  }
}

TEST_F(NBVOutputFieldArrayRecordTest, RecordCutShortIsRefusedAtEveryLength) {
  for (const VersionCase& c : kVersionCases) {
    SCOPED_TRACE(c.wire_file);
    const Bytes wire = LoadNBVVector(c.wire_file);
    const Bytes flat = LoadNBVVector(c.flat_file);
    for (size_t len = 0; len < wire.size(); ++len) {
      SCOPED_TRACE(len);
      const ExactBytes received(wire, len);
      ArrayRecordOutputNG record;
      const std::string reason =
          ExpectProtocolFailure("GXRPT075E", [&] { record.Deserialize(&c.peer, received.span()); });
      EXPECT_NE(reason.find(len < 4 ? "m_iOutputId" : kArrayRecordName), std::string::npos)
          << reason;
      ArrayRecordOutputNG flattener;
      uint64_t taken = 0;
      uint64_t produced = 0;
      ExpectProtocolFailure("GXRPT076E", [&] {
        flattener.DirectFlatten(&c.peer, received.span(), {}, taken, produced);
      });
    }
    for (size_t len = 0; len < flat.size(); ++len) {
      SCOPED_TRACE(len);
      const ExactBytes cut(flat, len);
      std::span<const uint8_t> cursor = cut.span();
      ExpectProtocolFailure("GXRPT075E", [&] { ReadFlat(c.peer, cursor); });
    }
  }
}

TEST_F(NBVOutputFieldArrayRecordTest, FailuresNameTheRecordAndTheField) {
  const Bytes wire = LoadNBVVector("array_record_9_60.hex");
  // Cut inside Fingerprint, the last field: "ab:cd" without its terminator.
  const ExactBytes received(wire, wire.size() - 1);
  ArrayRecordOutputNG record;
  const std::string reason =
      ExpectProtocolFailure("GXRPT075E", [&] { record.Deserialize(&kPeer9_60, received.span()); });
  EXPECT_NE(reason.find("[ArrayRecordOutput] field [Fingerprint]"), std::string::npos) << reason;

  uint64_t taken = 0;
  uint64_t produced = 0;
  const std::string flatten_reason = ExpectProtocolFailure(
      "GXRPT072E", [&] { record.note.DirectFlatten(&kPeer9_60, {}, {}, taken, produced); });
  EXPECT_NE(flatten_reason.find("[ArrayRecordOutput] field [Note]"), std::string::npos);
}

// Every instance the records use: its sizes, its version gate, its size passes and its refusal
// of a flatten without a source.
template <typename F>
void CheckInstance(const BINVERSIONINFO& min_version, uint64_t count, uint64_t size_in_bytes,
                   uint64_t first_wire_size) {
  auto field = std::make_unique<F>();
  EXPECT_EQ(field->GetSize(), size_in_bytes);
  EXPECT_TRUE(field->IsSupported(&min_version));
  EXPECT_EQ(field->IsSupported(&kPeer3_00), min_version.major == kBinVersionAnyPart);
  EXPECT_EQ(field->Serialize(&min_version, {}), first_wire_size);
  // The older-version form has no element access: readers go through its main field.
  if constexpr (requires { field->GetCount(); }) {
    EXPECT_EQ(field->GetCount(), count);
    EXPECT_EQ(field->GetSizeInBytes(), size_in_bytes);
  }
  uint64_t taken = 7;
  uint64_t produced = 7;
  ExpectProtocolFailure("GXRPT072E",
                        [&] { field->DirectFlatten(&min_version, {}, {}, taken, produced); });
  EXPECT_EQ(taken, 7u);
}

TEST(NBVOutputFieldArrayInstancesTest, EveryInstanceOfTheTable) {
#define NBV_BASE_TYPE_ARRAY(T, N, V)                                                         \
  {                                                                                          \
    SCOPED_TRACE("BaseTypeArray<" #T ", " #N ", " #V ">");                                   \
    CheckInstance<NBVOutputFieldBaseTypeArray<T, N, V>>(V, N, N * sizeof(T), N * sizeof(T)); \
  }
#define NBV_CHAR_ARRAY(N, V)                                                 \
  {                                                                          \
    SCOPED_TRACE("CharArray<" #N ", " #V ">");                               \
    CheckInstance<NBVOutputFieldCharArray<N, V>>(V, N, N, /*empty text*/ 1); \
  }
#define NBV_FIXED_CHAR_ARRAY(N, V)                                 \
  {                                                                \
    SCOPED_TRACE("FixedCharArray<" #N ", " #V ">");                \
    CheckInstance<NBVOutputFieldFixedCharArray<N, V>>(V, N, N, N); \
  }
#define NBV_FIXED_SIZE_CHAR_ARRAY_REFERENCE(N, V)                               \
  {                                                                             \
    SCOPED_TRACE("FixedSizeCharArrayReference<" #N ", " #V ">");                \
    CheckInstance<NBVOutputFieldFixedSizeCharArrayReference<N, V>>(V, N, N, N); \
  }
#include "nimbrageneric/NimbraSedes/NBVOutputFieldArrayInstances.def"
}

}  // namespace
