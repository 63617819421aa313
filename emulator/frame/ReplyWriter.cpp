#include "emulator/frame/ReplyWriter.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "keywords/WireMessage.h"
#include "nimbrageneric/NimbraSedes/NBVLogonRecords.h"
#include "nimbrageneric/core/CNBGException.h"
#include "qelglbl/transport/TransferCompression.h"

namespace {

constexpr size_t kHeaderFlatSize = sizeof(WireRequestHeader);
constexpr uint16_t kMethodZlib = 1;
constexpr uint16_t kMethodRunLength = 2;

bool Fail(std::string* out_why, const std::string& why) {
  if (out_why != nullptr) {
    *out_why = why;
  }
  return false;
}

bool IsOlderThan(const BINVERSIONINFO& version, uint16_t major, uint16_t minor) {
  const BINVERSIONINFO limit = {major, minor, 0, 0};
  return BinVersionIsOlder(version, limit);
}

// Packs one fixed-size message of |type| for |version| and appends it to |out|.
template <typename T>
bool AppendPacked(int type, const BINVERSIONINFO& version, const T& flat,
                  std::vector<uint8_t>* out) {
  const WireMessageDescriptor* d = nullptr;
  if (FindWireMessageDescriptor(type, &version, &d) != kWireOk) {
    return false;
  }
  size_t read = 0, wire_len = 0;
  if (GetWireMessagePackSizes(d, WireAsBytes(flat), 0, &read, &wire_len) != kWireOk) {
    return false;
  }
  const size_t at = out->size();
  out->resize(at + wire_len);
  size_t written = 0;
  return PackWireMessage(d, WireAsBytes(flat), 0, std::span<uint8_t>(*out).subspan(at), &read,
                         &written) == kWireOk &&
         written == wire_len;
}

// |payload| as a zlib stream of stored blocks, appended to |out|: the two-byte header (deflate,
// a 32 KiB window, the fastest level), blocks of at most 65,535 bytes each with its length and
// the length's complement, and the Adler-32 of the payload (big-endian).
void AppendStoredZlib(std::span<const uint8_t> payload, std::vector<uint8_t>* out) {
  constexpr size_t kMaxStoredBlock = 65535;
  const size_t blocks =
      payload.empty() ? 1 : (payload.size() + kMaxStoredBlock - 1) / kMaxStoredBlock;
  const size_t at = out->size();
  out->resize(at + 2 + blocks * 5 + payload.size() + 4);
  uint8_t* p = out->data() + at;
  *p++ = 0x78;
  *p++ = 0x01;
  size_t done = 0;
  for (size_t i = 0; i < blocks; ++i) {
    const size_t n = std::min(kMaxStoredBlock, payload.size() - done);
    *p++ = i + 1 == blocks ? 1 : 0;  // the final block's mark; type 00: stored
    const uint16_t len = static_cast<uint16_t>(n);
    const uint16_t nlen = static_cast<uint16_t>(~len);
    *p++ = static_cast<uint8_t>(len);
    *p++ = static_cast<uint8_t>(len >> 8);
    *p++ = static_cast<uint8_t>(nlen);
    *p++ = static_cast<uint8_t>(nlen >> 8);
    if (n > 0) {
      std::memcpy(p, payload.data() + done, n);
    }
    p += n;
    done += n;
  }
  const uLong check = adler32_z(adler32_z(0, nullptr, 0), payload.data(), payload.size());
  *p++ = static_cast<uint8_t>(check >> 24);
  *p++ = static_cast<uint8_t>(check >> 16);
  *p++ = static_cast<uint8_t>(check >> 8);
  *p = static_cast<uint8_t>(check);
}

}  // namespace

WireRequestHeader MakeReplyHeader(int32_t code, int32_t user_index, int32_t status,
                                  const std::string& user_name, size_t body_wire_len,
                                  size_t tail_len, size_t entry_count) {
  WireRequestHeader header{};
  header.iTotalLength = static_cast<int32_t>(kHeaderFlatSize + body_wire_len + tail_len);
  header.iUserIndex = user_index;
  header.iCode = code;
  std::memcpy(header.szUserName, user_name.data(),
              std::min(user_name.size(), sizeof(header.szUserName) - 1));
  header.iStatus = status;
  header.iTailLength = static_cast<int32_t>(tail_len);
  header.iEntryCount = static_cast<int32_t>(entry_count);
  return header;
}

bool PackReplyHeader(const BINVERSIONINFO& version, const WireRequestHeader& header,
                     std::vector<uint8_t>* out) {
  out->clear();
  return AppendPacked(kWireTypeRequestHeader, version, header, out);
}

bool BuildReplyPayload(const BINVERSIONINFO& version, int32_t client_index,
                       const std::vector<EntryReply>& replies, std::vector<uint8_t>* out,
                       std::string* out_why) {
  out->clear();
  // Before 2.50 the client counts an entry's legacy structures as one record.
  const bool counts_raw_as_record = IsOlderThan(version, 2, 50);
  try {
    for (size_t i = 0; i < replies.size(); ++i) {
      const EntryReply& reply = replies[i];
      Db_process_end_block_NG end;
      end.m_Request_id.SetValue(static_cast<int32_t>(i + 1));
      end.m_ClientIndex.SetValue(client_index);
      end.m_Rc.SetValue(reply.rc);
      end.m_Error_msg.Value().AssignAscii(reply.error_msg.c_str());
      end.m_Msg.Value().AssignAscii(reply.msg.c_str());
      end.m_Output_records_count.SetValue(static_cast<int32_t>(
          reply.record_count + (counts_raw_as_record && !reply.raw.empty() ? 1 : 0)));
      end.m_Output_size.SetValue(static_cast<int32_t>(reply.records.size()));
      end.m_Raw_output_size.SetValue(static_cast<int32_t>(reply.raw.size()));
      end.m_uiTransactionId.SetValue(reply.transaction_id);
      end.m_bIsSatellite.SetValue(reply.satellite);
      end.m_VaultState.SetValue(reply.vault_state);
      end.m_MasterStartupTime.SetValue(reply.master_startup_time);
      const uint64_t size = end.Serialize(&version, {}, false);
      if (size == 0) {
        return Fail(out_why, "end block has no size");
      }
      end.m_Length.SetValue(static_cast<int32_t>(size + reply.records.size()));
      const size_t at = out->size();
      out->resize(at + size);
      if (end.Serialize(&version, std::span<uint8_t>(*out).subspan(at, size), false) != size) {
        return Fail(out_why, "end block does not serialize");
      }
      out->insert(out->end(), reply.records.begin(), reply.records.end());
    }
  } catch (const CNBGException& e) {
    return Fail(out_why, "end block: " + e.GetReason());
  } catch (const std::exception& e) {
    return Fail(out_why, std::string("end block: ") + e.what());
  }
  return true;
}

bool EncodeReplyBody(const BINVERSIONINFO& version, ReplyCoding coding,
                     std::span<const uint8_t> payload, std::vector<uint8_t>* out,
                     std::string* out_why) {
  out->clear();
  if (coding == ReplyCoding::kBySize) {
    coding = payload.size() <= kStoredReplyLimit ? ReplyCoding::kStored : ReplyCoding::kZlib;
  }
  // Older vaults name no method: their blocks are always zlib.
  if (IsOlderThan(version, 2, 50) && coding == ReplyCoding::kRunLength) {
    coding = ReplyCoding::kZlib;
  }
  const uint32_t length = static_cast<uint32_t>(payload.size());
  if (!AppendPacked(kWireTypeFrameValue, version, length, out)) {
    return Fail(out_why, "message 86 does not pack");
  }
  WireCompressedBlockHeader block{};
  block.uUncompressedLength = length;
  block.uMethod = coding == ReplyCoding::kRunLength ? kMethodRunLength : kMethodZlib;
  if (!AppendPacked(kWireTypeCompressedBlockHeader, version, block, out)) {
    return Fail(out_why, "message 105 does not pack");
  }
  if (coding == ReplyCoding::kStored) {
    AppendStoredZlib(payload, out);
    return true;
  }
  if (coding == ReplyCoding::kZlib) {
    uLongf coded_len = compressBound(payload.size());
    const size_t at = out->size();
    out->resize(at + coded_len);
    if (compress2(out->data() + at, &coded_len, payload.data(), payload.size(),
                  Z_DEFAULT_COMPRESSION) != Z_OK) {
      return Fail(out_why, "zlib refused the body");
    }
    out->resize(at + coded_len);
    return true;
  }
  const std::vector<uint8_t> coded =
      EncodeRLEBlock(payload.data(), static_cast<uint32_t>(payload.size()));
  out->insert(out->end(), coded.begin(), coded.end());
  return true;
}

std::vector<uint8_t> BuildReplyTail(const std::vector<EntryReply>& replies) {
  std::vector<uint8_t> tail;
  for (const EntryReply& reply : replies) {
    tail.insert(tail.end(), reply.raw.begin(), reply.raw.end());
  }
  return tail;
}
