#include "emulator/frame/ReplyRecords.h"

#include <vector>

#include "keywords/WireMessage.h"

void AppendReplyRecord(NBVOutputRecordBase& record, const BINVERSIONINFO& version,
                       EntryReply* reply) {
  // Written straight behind the records before it: one pass measures, one writes.
  const size_t size = static_cast<size_t>(record.SerializeRecord(&version, {}));
  const size_t at = reply->records.size();
  if (size == 0) {
    ++reply->record_count;
    return;
  }
  reply->records.resize(at + size);
  if (record.SerializeRecord(&version, std::span<uint8_t>(reply->records).subspan(at, size)) !=
      size) {
    reply->records.resize(at);
    return;
  }
  ++reply->record_count;
}

bool AppendWireRecord(int type, const BINVERSIONINFO& version, std::span<const uint8_t> flat,
                      uint32_t count, EntryReply* reply) {
  const WireMessageDescriptor* d = nullptr;
  if (FindWireMessageDescriptor(type, &version, &d) != kWireOk) {
    return false;
  }
  size_t read = 0, wire_len = 0;
  if (GetWireMessagePackSizes(d, flat, count, &read, &wire_len) != kWireOk) {
    return false;
  }
  std::vector<uint8_t> record;
  for (int shift = 24; shift >= 0; shift -= 8) {
    record.push_back(static_cast<uint8_t>(static_cast<uint32_t>(type) >> shift));
  }
  const size_t at = record.size();
  record.resize(at + wire_len);
  size_t written = 0;
  if (PackWireMessage(d, flat, count, std::span<uint8_t>(record).subspan(at), &read, &written) !=
      kWireOk) {
    return false;
  }
  reply->records.insert(reply->records.end(), record.begin(), record.end());
  ++reply->record_count;
  return true;
}
