// Fuzzes the readers of the data records (ReadFromOutput of every record whose reader the
// library defines) over the flat form their reply record makes of received bytes
// (DirectFlatten), and over raw bytes taken as a flat form; and the reply record itself:
// Deserialize, then Serialize.
//
// Properties: a reply record that decodes (with a record type id above 0), encoded again,
// decodes whole, and after that one pass decoding and encoding agree (the encoding decodes
// whole to a record that encodes to the same bytes); a record's reader over the flat form of
// one reply record reads it to its end;
// no reader or flattening leaves its buffer.
//
// Input: the reader (a byte, modulo the table), a version selector, a byte of settings (bit 0:
// the narrow halves of the text members are filled too), then the received bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "fuzz/RecordReaders.h"
#include "records/SNBGAppSecretRecords.h"
#include "records/SNBGFileRecords.h"
#include "records/SNBGFindUserRecords.h"
#include "records/SNBGGroupRecords.h"
#include "records/SNBGLdapRecords.h"
#include "records/SNBGLogonResultRecords.h"
#include "records/SNBGNotificationRecords.h"
#include "records/SNBGRequestRecords.h"
#include "records/SNBGRuleRecords.h"
#include "records/SNBGSafeResultRecords.h"
#include "records/SNBGUserDetailsRecords.h"

namespace {

// The record's bytes encoded for |peer|.
template <typename Reply>
std::vector<uint8_t> Encode(Reply& reply, const BINVERSIONINFO& peer) {
  std::vector<uint8_t> wire(reply.SerializeRecord(&peer, {}));
  FUZZ_CHECK(reply.SerializeRecord(&peer, wire) == wire.size());
  return wire;
}

template <typename Reply>
void CheckReply(const BINVERSIONINFO& peer, std::span<const uint8_t> wire) {
  Reply first;
  try {
    if (first.Deserialize(&peer, wire) > wire.size()) {
      fuzzinput::PropertyBroken("decoded past the bytes given", __FILE__, __LINE__);
    }
  } catch (...) {
    return;  // refused, with its coded message
  }
  // The record type id is written only when it is above 0; a record received with another id
  // encodes without one and would not decode the same, by design.
  if (first.m_iOutputId.GetValue() <= 0) {
    return;
  }
  // One pass gives the record's own form (texts the peer's code page cannot hold, converted);
  // from there decoding and encoding agree.
  const std::vector<uint8_t> encoded = Encode(first, peer);
  Reply second;
  FUZZ_CHECK(second.Deserialize(&peer, encoded) == encoded.size());
  const std::vector<uint8_t> canonical = Encode(second, peer);
  Reply third;
  FUZZ_CHECK(third.Deserialize(&peer, canonical) == canonical.size());
  FUZZ_CHECK(Encode(third, peer) == canonical);
}

template <typename Record, typename Reply>
void CheckReader(const BINVERSIONINFO& peer, std::span<const uint8_t> wire) {
  CheckReply<Reply>(peer, wire);

  // Raw bytes as a flat form: the reader stays inside them.
  {
    Record record;
    std::span<const uint8_t> cursor = wire;
    try {
      (void)record.ReadFromOutput(&peer, cursor);
      FUZZ_CHECK(cursor.data() >= wire.data() && cursor.size() <= wire.size());
    } catch (...) {
    }
  }

  // The flat form of the received bytes, as the reply layer makes it for the readers.
  uint64_t taken = 0;
  uint64_t size = 0;
  std::vector<uint8_t> flat;
  try {
    Reply measure;
    if (measure.DirectFlatten(&peer, wire, {}, taken, size) != 0 || size > (1u << 22)) {
      return;
    }
    flat.resize(size);
    Reply flattening;
    uint64_t written = 0;
    if (flattening.DirectFlatten(&peer, wire, flat, taken, written) != 0) {
      return;
    }
    FUZZ_CHECK(written == size && taken <= wire.size());
  } catch (...) {
    return;
  }
  Record record;
  std::span<const uint8_t> cursor(flat);
  try {
    if (record.ReadFromOutput(&peer, cursor) == 0) {
      FUZZ_CHECK(cursor.empty());
    }
  } catch (...) {
  }
}

using Checker = void (*)(const BINVERSIONINFO& peer, std::span<const uint8_t> wire);
#define NB_FUZZ_CHECKER(RECORD, REPLY) &CheckReader<RECORD, REPLY>,
constexpr Checker kCheckers[] = {NB_FUZZ_READERS(NB_FUZZ_CHECKER)};
#undef NB_FUZZ_CHECKER

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzzinput::StartLayers(NBVaultProtocol::kClientMode);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Input in(data, size);
  const Checker check = kCheckers[in.Byte() % std::size(kCheckers)];
  const BINVERSIONINFO peer = fuzzinput::VersionOf(in.Byte());
  SetRecordsUnicodeOnly((in.Byte() & 1) == 0);
  // A copy of exactly the received bytes, so that a read past them shows.
  const std::vector<uint8_t> wire(in.Rest().begin(), in.Rest().end());
  if (wire.empty()) {
    return 0;  // an empty span is the size pass of the decoders, not received bytes
  }
  check(peer, wire);
  return 0;
}
