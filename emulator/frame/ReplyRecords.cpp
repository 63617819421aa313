#include "emulator/frame/ReplyRecords.h"

#include <cstring>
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

WrittenRecords::Key::Key(std::string_view record, const BINVERSIONINFO& version) {
  bytes_.reserve(160);
  const uint16_t parts[] = {version.major, version.minor, version.build, version.revision};
  bytes_.append(reinterpret_cast<const char*>(parts), sizeof(parts));
  AddValue(record);
}

WrittenRecords::Key& WrittenRecords::Key::AddValue(int64_t value) {
  char bytes[sizeof(value)];
  std::memcpy(bytes, &value, sizeof(value));
  bytes_.append(bytes, sizeof(bytes));
  return *this;
}

WrittenRecords::Key& WrittenRecords::Key::AddValue(std::string_view text) {
  AddValue(static_cast<int64_t>(text.size()));
  bytes_.append(text);
  return *this;
}

bool WrittenRecords::AppendKept(const Key& key, EntryReply* reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = kept_.find(key.bytes());
  if (it == kept_.end()) {
    return false;
  }
  reply->records.insert(reply->records.end(), it->second.bytes.begin(), it->second.bytes.end());
  reply->record_count += it->second.records;
  return true;
}

void WrittenRecords::Keep(const Key& key, const EntryReply& reply, size_t from,
                          uint32_t count_before) {
  if (reply.record_count != count_before + 1 || from >= reply.records.size()) {
    return;
  }
  Put(key, reply, from, 1);
}

void WrittenRecords::KeepRun(const Key& key, const EntryReply& reply, size_t from,
                             uint32_t count_before) {
  if (reply.record_count < count_before || from > reply.records.size() ||
      reply.records.size() - from > max_run_bytes_) {
    return;
  }
  Put(key, reply, from, reply.record_count - count_before);
}

void WrittenRecords::Put(const Key& key, const EntryReply& reply, size_t from, uint32_t records) {
  Run run{std::vector<uint8_t>(reply.records.begin() + static_cast<std::ptrdiff_t>(from),
                               reply.records.end()),
          records};
  std::lock_guard<std::mutex> lock(mutex_);
  if (kept_.size() >= max_kept_) {
    kept_.clear();
  }
  kept_.insert_or_assign(key.bytes(), std::move(run));
}

size_t WrittenRecords::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return kept_.size();
}
