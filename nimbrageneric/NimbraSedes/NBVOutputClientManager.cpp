#include "nimbrageneric/NimbraSedes/NBVOutputClientManager.h"

#include <algorithm>
#include <limits>

#include "keywords/WireMessage.h"
#include "nimbrageneric/NimbraSedes/NBVByteOrder.h"

namespace {

constexpr uint64_t kInt32Max = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
constexpr size_t kTypeSize = 4;
// The layouts of output blocks take no element count.
constexpr uint32_t kNoCount = 0;

template <typename Bytes>
Bytes From(Bytes bytes, uint64_t offset) {
  return bytes.data() == nullptr ? bytes : bytes.subspan(offset);
}

// The record type of a legacy record: a 4-byte big-endian signed id.
bool ReadLegacyType(std::span<const uint8_t> rest, int32_t& out_type) {
  if (rest.data() == nullptr || rest.size() < kTypeSize) {
    return false;
  }
  out_type = static_cast<int32_t>(static_cast<uint32_t>(NBVLoadBigEndian(rest.data(), kTypeSize)));
  return true;
}

void WriteIndexEntry(std::span<uint8_t> output, int32_t i, int32_t type, uint64_t offset) {
  if (output.data() == nullptr) {
    return;
  }
  uint8_t* entry = output.data() + static_cast<size_t>(i) * NBVOutputClientManager::kIndexEntrySize;
  NBVStoreLittleEndian(entry, 4, static_cast<uint32_t>(type));
  NBVStoreLittleEndian(entry + 4, 4, static_cast<uint32_t>(offset));
}

}  // namespace

NBVOutputClientManager::NBVOutputClientManager(NBVOutputItemCallback callback,
                                               NBVOutputRecordCreator creator)
    : callback_(callback), creator_(creator != nullptr ? creator : &CreateOutputRecord) {}

NBVOutputClientManager::~NBVOutputClientManager() = default;

NBVOutputRecordBase* NBVOutputClientManager::GetRecord(std::span<const uint8_t> source) {
  int32_t id = -1;
  NBVOutputRecordBase::PeekRecordType(source, id);
  if (id == last_id_) {
    return last_record_;
  }
  NBVOutputRecordBase* record = nullptr;
  if (auto it = records_.find(id); it != records_.end()) {
    record = it->second.get();
  } else if (NBVOutputRecordBase* created = creator_(id); created != nullptr) {
    records_.emplace(id, std::unique_ptr<NBVOutputRecordBase>(created));
    record = created;
  }
  last_id_ = id;
  last_record_ = record;
  return record;
}

int NBVOutputClientManager::DecodeRecords(const BINVERSIONINFO* peer,
                                          std::span<const uint8_t> source, int32_t count,
                                          std::span<uint8_t> output, int32_t& out_taken,
                                          int32_t& out_flat_size, int32_t item_number, bool index,
                                          void* callback_context, NBVOutputRecordBase* target) {
  out_taken = 0;
  out_flat_size = 0;
  if (count < 0) {
    return kWireErrMalformed;
  }
  const uint64_t index_len = static_cast<uint64_t>(count) * kIndexEntrySize;
  std::span<uint8_t> data = output;
  if (index) {
    if (output.data() != nullptr && output.size() < index_len) {
      return kWireErrNoRoom;
    }
    data = From(output, index_len);
  }
  uint64_t taken = 0;
  uint64_t written = 0;
  for (int32_t i = 0; i < count; ++i) {
    std::span<const uint8_t> rest = source.subspan(taken);
    NBVOutputRecordBase* record = GetRecord(rest);
    int32_t type = -1;
    uint64_t wire = 0;
    if (record != nullptr) {
      uint64_t consumed = 0;
      uint64_t produced = 0;
      record->DirectFlatten(peer, rest, From(data, written), consumed, produced);
      wire = consumed;
      type = record->m_iOutputId.GetValue();
      if (target != nullptr) {
        target->Deserialize(peer, rest, /*omit_header=*/false);
      }
      if (index) {
        WriteIndexEntry(output, i, type, written);
      }
      written += produced;
    } else {
      if (!ReadLegacyType(rest, type)) {
        out_taken = static_cast<int32_t>(taken);
        return kWireErrTruncated;
      }
      taken += kTypeSize;
      rest = rest.subspan(kTypeSize);
      const WireMessageDescriptor* descriptor = nullptr;
      if (const int rc = FindWireMessageDescriptor(type, peer, &descriptor); rc != 0) {
        out_taken = static_cast<int32_t>(taken);
        return rc;
      }
      if (index) {
        WriteIndexEntry(output, i, type, written);
      }
      size_t used = 0;
      size_t offset = written;
      // A legacy body that does not unpack (cut short, or no room left) fails the block:
      // reading on would take the next record from the wrong place.
      if (const int rc = UnpackWireMessageLimited(descriptor, rest, kNoCount, data, &used, &offset);
          rc != 0) {
        out_taken = static_cast<int32_t>(taken);
        return rc;
      }
      wire = used;
      written = offset;
    }
    if (written > kInt32Max || taken + wire > kInt32Max) {
      return kWireErrMalformed;
    }
    if (!index) {
      if (callback_ != nullptr) {
        callback_(item_number, type, data.data(), static_cast<int32_t>(written), callback_context);
      }
      written = 0;
    }
    taken += wire;
  }
  if (index) {
    const uint64_t flat = written + index_len;
    if (flat > kInt32Max) {
      return kWireErrMalformed;
    }
    out_flat_size = static_cast<int32_t>(flat);
  }
  out_taken = static_cast<int32_t>(taken);
  return kWireOk;
}

int NBVOutputClientManager::MeasureRecords(BINVERSIONINFO* peer, std::span<const uint8_t> source,
                                           int32_t count, int32_t& out_taken,
                                           int32_t& out_flat_size, int32_t& out_largest,
                                           int32_t request_code) {
  out_taken = 0;
  out_flat_size = 0;
  out_largest = 0;
  if (count < 0) {
    return kWireErrMalformed;
  }
  uint64_t taken = 0;
  uint64_t written = 0;
  uint64_t previous = 0;
  uint64_t biggest = 0;
  for (int32_t i = 0; i < count; ++i) {
    std::span<const uint8_t> rest = source.subspan(taken);
    NBVOutputRecordBase* record = GetRecord(rest);
    uint64_t wire = 0;
    if (record != nullptr) {
      uint64_t consumed = 0;
      uint64_t produced = 0;
      record->DirectFlatten(peer, rest, {}, consumed, produced);
      wire = consumed;
      written += produced;
      // A record that takes nothing of the block leaves the next where this one stood: more
      // records said to follow would each read the same bytes again, up to the count the block
      // states (billions, for minutes); a block of such records is malformed.
      if (wire == 0 && i + 1 < count) {
        out_taken = static_cast<int32_t>(taken);
        return kWireErrMalformed;
      }
    } else {
      int32_t type = -1;
      if (!ReadLegacyType(rest, type)) {
        out_taken = static_cast<int32_t>(taken);
        return kWireErrTruncated;
      }
      taken += kTypeSize;
      rest = rest.subspan(kTypeSize);
      const WireMessageDescriptor* descriptor = nullptr;
      if (const int rc = FindWireMessageDescriptor(type, peer, &descriptor); rc != 0) {
        out_taken = static_cast<int32_t>(taken);
        return rc;
      }
      size_t wire_size = 0;
      size_t offset = written;
      if (const int rc = GetWireMessageUnpackSize(descriptor, rest, kNoCount, &wire_size, &offset);
          rc != 0) {
        out_taken = static_cast<int32_t>(taken);
        return rc;
      }
      // The size pass of a fixed-size layout does not look at the bytes: check them here.
      if (rest.data() == nullptr || wire_size > rest.size()) {
        out_taken = static_cast<int32_t>(taken);
        return kWireErrTruncated;
      }
      if (request_code == kServerCertificateRequestCode && type == kVersionMessageType &&
          peer != nullptr) {
        // The rest of the block is measured for the version the vault announces.
        BINVERSIONINFO announced = *peer;
        size_t used = 0;
        size_t unpacked = 0;
        if (UnpackWireMessage(descriptor, rest, kNoCount, WireAsBytes(announced), &used,
                              &unpacked) == kWireOk) {
          *peer = announced;
        }
      }
      wire = wire_size;
      written = offset;
    }
    // The largest single record, for the buffer of the record-by-record mode.
    biggest = std::max(biggest, written - previous);
    previous = written;
    taken += wire;
    if (taken > kInt32Max || written > kInt32Max) {
      return kWireErrMalformed;
    }
  }
  const uint64_t flat = written + static_cast<uint64_t>(count) * kIndexEntrySize;
  if (flat > kInt32Max) {
    return kWireErrMalformed;
  }
  out_taken = static_cast<int32_t>(taken);
  out_flat_size = static_cast<int32_t>(flat);
  out_largest = static_cast<int32_t>(biggest);
  return kWireOk;
}
