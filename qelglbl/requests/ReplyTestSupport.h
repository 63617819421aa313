// Helpers of the request-side tests only: replies as a vault writes them (end blocks, reply
// records, the plain tail, the compressed body), so that the reply processing and the frame
// exchange can be fed good replies and replies broken one field at a time.
#ifndef QELGLBL_REPLYTESTSUPPORT_H_
#define QELGLBL_REPLYTESTSUPPORT_H_

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "keywords/WireMessages.h"
#include "nimbrageneric/NimbraSedes/NBVFileRecords.h"
#include "nimbrageneric/NimbraSedes/NBVLogonRecords.h"
#include "qelglbl/transport/TransferCompression.h"
#include "qelglbl/requests/uxrsProcessEndBlock.h"

namespace replytest {

using Bytes = std::vector<uint8_t>;

inline void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

inline void AppendLe32(Bytes& to, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    to.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
}

// Both passes of Serialize for |peer|.
inline Bytes Write(NBVOutputRecordBase& record, const BINVERSIONINFO& peer) {
  Bytes wire(record.Serialize(&peer, {}, /*omit_header=*/false));
  record.Serialize(&peer, wire, /*omit_header=*/false);
  return wire;
}

// A typed reply record (type 53, one 64-bit counter).
inline Bytes CounterRecord(const BINVERSIONINFO& peer, uint64_t counter) {
  FileSizeChangesCounterOutputNG record;
  record.m_FileSizeChangesCounter.SetValue(counter);
  return Write(record, peer);
}

// A record without a typed class: type 56 (big-endian), a version read through the binary
// layout of message 93 (four host-order 16-bit parts).
inline Bytes VersionRecord(uint16_t major, uint16_t minor) {
  return {0,
          0,
          0,
          56,
          static_cast<uint8_t>(major),
          static_cast<uint8_t>(major >> 8),
          static_cast<uint8_t>(minor),
          static_cast<uint8_t>(minor >> 8),
          0,
          0,
          0,
          0};
}

struct Entry {
  int32_t rc = 0;
  std::string error;
  std::vector<Bytes> records;
  Bytes legacy;  // this entry's part of the plain tail
  uint32_t transaction_id = 0;
  int32_t client_index = 0;
  const char* gtid = "";
  // Overrides of the end block's counts (none: the true values).
  std::optional<int32_t> records_count;
  std::optional<int32_t> raw_size;
};

inline Bytes EndBlock(const BINVERSIONINFO& peer, const Entry& e) {
  Db_process_end_block_NG end;
  end.m_Request_id.SetValue(1);
  end.m_ClientIndex.SetValue(e.client_index);
  end.m_Rc.SetValue(e.rc);
  end.m_Error_msg.Value().AssignAscii(e.error.c_str());
  end.m_Output_records_count.SetValue(
      e.records_count.value_or(static_cast<int32_t>(e.records.size())));
  end.m_Raw_output_size.SetValue(e.raw_size.value_or(static_cast<int32_t>(e.legacy.size())));
  end.m_uiTransactionId.SetValue(e.transaction_id);
  end.m_szGtid.SetElement(e.gtid, 0);
  Bytes wire = Write(end, peer);
  const auto length = static_cast<int32_t>(wire.size());
  std::memcpy(wire.data(), &length, sizeof(length));  // Length: the first host-order field
  return wire;
}

// The decompressed body (end blocks and records) and the tail of |entries|.
inline void BodyAndTail(const BINVERSIONINFO& peer, const std::vector<Entry>& entries,
                        Bytes& out_body, Bytes& out_tail) {
  out_body.clear();
  out_tail.clear();
  for (const Entry& e : entries) {
    Append(out_body, EndBlock(peer, e));
    for (const Bytes& record : e.records) {
      Append(out_body, record);
    }
    Append(out_tail, e.legacy);
  }
}

inline WireRequestHeader Header(int code, int32_t total, int32_t tail, int32_t entries) {
  WireRequestHeader header{};
  header.iTotalLength = total;
  header.iCode = code;
  std::strcpy(header.szUserName, "admin");
  header.iTailLength = tail;
  header.iEntryCount = entries;
  return header;
}

// The reply as UXRSProcessEndBlock takes it: header, decompressed body, tail.
inline Bytes DecompressedReply(const BINVERSIONINFO& peer, const std::vector<Entry>& entries,
                               int code = 304) {
  Bytes body;
  Bytes tail;
  BodyAndTail(peer, entries, body, tail);
  const WireRequestHeader header =
      Header(code, static_cast<int32_t>(153 + body.size() + tail.size()),
             static_cast<int32_t>(tail.size()), static_cast<int32_t>(entries.size()));
  Bytes reply(reinterpret_cast<const uint8_t*>(&header),
              reinterpret_cast<const uint8_t*>(&header) + sizeof(header));
  Append(reply, body);
  Append(reply, tail);
  return reply;
}

// kStored: zlib's format with its blocks stored, not compressed (an uncompressed reply).
enum class Coding { kZlib, kStored, kRunLength };

// The unsealed body as it arrives: message 86 (decompressed length), message 105 (length and
// method, for a vault from 2.50 on), the coded data.
inline Bytes CodedBody(const BINVERSIONINFO& peer, const Bytes& plain, Coding coding) {
  Bytes coded;
  if (coding != Coding::kRunLength) {
    uLongf len = compressBound(static_cast<uLong>(plain.size()));
    coded.resize(len);
    compress2(coded.data(), &len, plain.data(), static_cast<uLong>(plain.size()),
              coding == Coding::kStored ? Z_NO_COMPRESSION : Z_DEFAULT_COMPRESSION);
    coded.resize(len);
  } else {
    coded = EncodeRLEBlock(plain.data(), static_cast<uint32_t>(plain.size()));
  }
  Bytes body;
  AppendLe32(body, static_cast<uint32_t>(plain.size()));
  AppendLe32(body, static_cast<uint32_t>(plain.size()));
  const BINVERSIONINFO v250 = {2, 50, 0, 0};
  if (BinVersionCompare(peer, v250) >= 0) {
    const uint16_t method = coding == Coding::kRunLength ? 2 : 1;
    body.push_back(static_cast<uint8_t>(method));
    body.push_back(static_cast<uint8_t>(method >> 8));
  }
  Append(body, coded);
  return body;
}

}  // namespace replytest

#endif  // QELGLBL_REPLYTESTSUPPORT_H_
