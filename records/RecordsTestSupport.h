#pragma once
// Helpers shared by the record tests (test-only; never include from library code).
//
//   class FileRecordsTest : public records_test::ReplyReadersTest {};
//   Bytes flat = records_test::FlatOf(reply, kPeer12);   // what the readers get from the wire
//   EXPECT_EQ(records_test::Dump(record, /*brief=*/true), "...");
//   records_test::ExpectCheckCases(cases);                 // CheckParms tables

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "nimbrageneric/NimbraSedes/NBVaultProtocol.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/util/BINVERSIONINFO.h"
#include "records/SNBGBase.h"
#include "records/SNBGRecord.h"

namespace records_test {

using Bytes = std::vector<uint8_t>;

// UTF-8 as the local code page; started once for the whole test program.
inline void StartUnicodeLayer() {
  if (!SNBGI18NGlobal::IsStarted()) {
    SNBGI18NGlobal::Start(SNBGI18NGlobal());
  }
}

// The state the reply readers expect: Unicode layer up, client protocol, Unicode-only records.
inline void StartReplyReaders() {
  StartUnicodeLayer();
  NBVaultProtocol::Init(NBVaultProtocol::kClientMode);
  SetRecordsUnicodeOnly(true);
}

// Fixture for tests of the reply readers; a test that turns Unicode-only off gets it back.
class ReplyReadersTest : public ::testing::Test {
 protected:
  void SetUp() override { StartReplyReaders(); }
  void TearDown() override { SetRecordsUnicodeOnly(true); }
};

// Fixture for tests of records that need the Unicode layer and no error left from before.
class RecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartUnicodeLayer();
    CNBGError::Current().Clear();
  }
};

// The flat form of |filled| for |peer|: written to the wire, then flattened as the reply layer
// does it for the readers.
template <typename Reply>
Bytes FlatOf(Reply& filled, const BINVERSIONINFO& peer) {
  Bytes wire(filled.SerializeRecord(&peer, {}));
  filled.SerializeRecord(&peer, wire);
  Reply measure;
  uint64_t taken = 0;
  uint64_t size = 0;
  measure.DirectFlatten(&peer, wire, {}, taken, size);
  Bytes flat(size);
  Reply flattening;
  flattening.DirectFlatten(&peer, wire, flat, taken, size);
  return flat;
}

// Reads |reply|, flattened for |peer|, into |record| with its reader and expects the whole entry
// taken. The reply's sources are cleared first, so one filled reply serves several peers.
template <typename Reply, typename Record>
void ReadWhole(Reply& reply, Record& record, const BINVERSIONINFO& peer) {
  reply.ClearSources();
  const Bytes flat = FlatOf(reply, peer);
  std::span<const uint8_t> cursor(flat);
  ASSERT_EQ(record.ReadFromOutput(&peer, cursor), 0);
  EXPECT_TRUE(cursor.empty());
}

inline std::string Str(const MuscleString& text) { return std::string(text.Cstr(), text.Length()); }
inline std::string Utf8(CNBGI18NString& text) { return text.GetUTF8(); }

// The XML dump of |record| at the top level, lists in their own order.
inline std::string Dump(SNBGBase& record, bool brief) {
  MuscleString text;
  uint64_t len = 0;
  record.DumpXml(text, len, 0, 0, brief, false);
  return text.Cstr();
}

// The number of member lines in a dump.
inline size_t FieldLines(const std::string& dump) {
  size_t n = 0;
  for (size_t at = dump.find("<Field "); at != std::string::npos;
       at = dump.find("<Field ", at + 1)) {
    ++n;
  }
  return n;
}

// One CheckParms call and the message code it must leave (nullptr or "": accepted).
struct CheckCase {
  const char* what;
  std::function<int()> check;
  const char* code;
};

// Runs every case on a clean error: accepted ones return 0; rejected ones return the number of
// the newest message, which carries the expected code.
inline void ExpectCheckCases(std::span<const CheckCase> cases) {
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.what);
    CNBGError::Current().Clear();
    const int rc = c.check();
    if (c.code == nullptr || c.code[0] == '\0') {
      EXPECT_EQ(rc, 0);
      continue;
    }
    ASSERT_LT(rc, 0);
    ASSERT_GT(CNBGError::Current().GetCount(), 0u);
    const CNBGError::Entry& newest = CNBGError::Current().GetEntries().front();
    EXPECT_STREQ(newest.code, c.code);
    EXPECT_EQ(newest.number, rc);
  }
}

}  // namespace records_test
