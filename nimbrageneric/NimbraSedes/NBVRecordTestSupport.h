// Test support of the reply record tables, over the record factory: the wire size of records
// with their initial values by version, and the refusal of a record cut at every byte.
//
//   const EmptyRecordSize kSizes[] = {{33, {3, 50, 0, 0}, 4 + 4 + 601 + 2 + 29 + ...}, ...};
//   ExpectEmptyRecordSizes(kSizes);
//   ExpectEveryCutRefused(LoadNBVVector("safe_request_3_50.hex"), {3, 50, 0, 0});
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVRECORDTESTSUPPORT_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVRECORDTESTSUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "nimbrageneric/NimbraSedes/NBVOutputRecordFactory.h"
#include "nimbrageneric/NimbraSedes/NBVTestSupport.h"

// "7.10.60" for a trace.
inline std::string VersionText(const BINVERSIONINFO& version) {
  return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
         std::to_string(version.build);
}

// The record with id |id| and its initial values, written for |peer|, takes |size| bytes (the
// 4-byte record type id included for ids above 0).
struct EmptyRecordSize {
  int32_t id;
  BINVERSIONINFO peer;
  uint64_t size;
};

inline void ExpectEmptyRecordSizes(std::span<const EmptyRecordSize> cases,
                                   NBVOutputRecordCreator create = CreateOutputRecord) {
  for (const EmptyRecordSize& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " at " + VersionText(c.peer));
    std::unique_ptr<NBVOutputRecordBase> record(create(c.id));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(WriteRecord(*record, c.peer).size(), c.size);
  }
}

// |wire| is one whole record for |peer|, of the record type its header names (or |id| when the
// record has none): decoding takes all of it, and decoding any shorter prefix (an exact-size
// copy, so the sanitizer build sees an overrun) fails with "GXRPT075E", flattening it with
// "GXRPT076E". A cut header is the decoding manager's to see, so the cuts start after it.
inline void ExpectEveryCutRefused(const std::vector<uint8_t>& wire, const BINVERSIONINFO& peer,
                                  int32_t id = 0,
                                  NBVOutputRecordCreator create = CreateOutputRecord) {
  if (id == 0) {
    NBVOutputRecordBase::PeekRecordType(wire, id);
  }
  SCOPED_TRACE(std::to_string(id) + " at " + VersionText(peer));
  {
    std::unique_ptr<NBVOutputRecordBase> record(create(id));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Deserialize(&peer, ExactBytes(wire, wire.size()).span()), wire.size());
  }
  const size_t header = id > 0 ? NBVOutputRecordBase::kHeaderSize : 0;
  for (size_t len = header; len < wire.size(); ++len) {
    SCOPED_TRACE(len);
    const ExactBytes cut(wire, len);
    std::unique_ptr<NBVOutputRecordBase> record(create(id));
    ExpectProtocolFailure("GXRPT075E", [&] { record->Deserialize(&peer, cut.span()); });
    std::unique_ptr<NBVOutputRecordBase> flattener(create(id));
    uint64_t taken = 0;
    uint64_t written = 0;
    ExpectProtocolFailure("GXRPT076E",
                          [&] { flattener->DirectFlatten(&peer, cut.span(), {}, taken, written); });
  }
}

// Decodes |wire| into a new record of its type for |peer| and writes the record again for the
// same peer: the result is |wire| byte for byte (the emulator writes what the client reads).
inline void ExpectWrittenBackAsRead(const std::vector<uint8_t>& wire, const BINVERSIONINFO& peer,
                                    int32_t id = 0,
                                    NBVOutputRecordCreator create = CreateOutputRecord) {
  if (id == 0) {
    NBVOutputRecordBase::PeekRecordType(wire, id);
  }
  std::unique_ptr<NBVOutputRecordBase> record(create(id));
  ASSERT_NE(record, nullptr);
  record->Deserialize(&peer, ExactBytes(wire, wire.size()).span());
  record->ClearSources();
  EXPECT_EQ(HexOf(WriteRecord(*record, peer)), HexOf(wire));
}

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVRECORDTESTSUPPORT_H_
