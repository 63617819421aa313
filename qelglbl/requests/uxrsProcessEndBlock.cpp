#include "qelglbl/requests/uxrsProcessEndBlock.h"

#include <openssl/crypto.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "crypto/OsslPtr.h"
#include "keywords/WireMessage.h"
#include "nimbrageneric/NimbraSedes/NBVLogonRecords.h"
#include "nimbrageneric/NimbraSedes/NBVOutputClientManager.h"
#include "nimbrageneric/core/NBVaultProtocolBaseException.h"
#include "platform/nbos_memory.h"
#include "platform/nbos_text.h"
#include "qelglbl/requests/BUNDLEINFO.h"
#include "qelglbl/transport/QelMessages.h"
#include "qelglbl/transport/TSSessTcputil.h"
#include "qelglbl/transport/TransferCompression.h"
#include "qelglbl/transport/UICallbacks.h"

namespace {

constexpr uint64_t kInt32Max = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
constexpr BINVERSIONINFO kVersion2_50 = {2, 50, kBinVersionAnyPart, kBinVersionAnyPart};
constexpr size_t kFrameValueSize = 4;  // message 86
constexpr size_t kUserNameSize = 129;
constexpr char kReplyBufferTag[] = "DBPRCEND";

WireRequestHeader ReadHeader(std::span<const uint8_t> reply) {
  WireRequestHeader header;
  std::memcpy(&header, reply.data(), sizeof(header));
  return header;
}

// The result of a protocol exception: its code (never 0) and its reason in the error text.
int ReportException(const NBVaultProtocolBaseException& e, char* errorText) {
  nbos_strncpy(errorText, e.GetReason().c_str(), kQelErrorTextSize);
  return e.GetCode() != 0 ? e.GetCode() : -1;
}

// The end block at the start of |source|; its wire size, or 0 when it does not decode (a
// protocol exception passes through).
uint64_t ReadEndBlock(Db_process_end_block_NG& end, const BINVERSIONINFO* version,
                      std::span<const uint8_t> source) {
  return end.Deserialize(version, source);
}

// Vaults before 2.50 count an entry's legacy structures as one record too many.
int32_t RecordCountOf(Db_process_end_block_NG& end, const BINVERSIONINFO* version) {
  int32_t count = end.m_Output_records_count.GetValue();
  if (version != nullptr && BinVersionIsOlder(*version, kVersion2_50) &&
      end.m_Raw_output_size.GetValue() > 0 && count > 0) {
    --count;
  }
  return count;
}

// What one entry of the reply takes, from the measuring pass.
struct EntryPlan {
  uint64_t end_block_size = 0;  // serialised again
  int32_t record_count = 0;
  int32_t flat_size = 0;  // index and flat records
  int32_t largest = 0;
  uint32_t raw_size = 0;  // legacy structures (host size equals wire size for message 50)
  // The version the records are read with: the vault's, or the one a certificate reply
  // announces in its version record before the vault's version is known.
  BINVERSIONINFO records_version = {};
};

// Passes each record of the record-by-record mode to the owner's finaliser.
struct ItemContext {
  void* owner;
  int32_t count;
};
thread_local int32_t t_finalizingType = -1;
int FinalizeItem(int32_t item_number, int32_t record_type, const uint8_t* data, int32_t data_len,
                 void* context) {
  const auto* item = static_cast<const ItemContext*>(context);
  const int32_t outer = t_finalizingType;
  t_finalizingType = record_type;
  const int rc = UIOutputFinalizeOneItem(item_number, item->count, data, data_len, item->owner);
  t_finalizingType = outer;
  return rc;
}

int Fail035(char* errorText, int code, int requestCode) {
  QelFormat(errorText, kQelErrorTextSize, QelMsg::QELCM035E_Request, code, requestCode);
  return -1;
}

}  // namespace

int32_t UXRSFinalizingRecordType() { return t_finalizingType; }

int DecompressReplyBody(const WireRequestHeader& header, std::span<const uint8_t> body,
                        std::span<const uint8_t> tail, const BINVERSIONINFO* vaultVersion,
                        std::vector<uint8_t>& out_reply, char* errorText, uint32_t maxReplySize) {
  if (body.size() < kFrameValueSize) {
    QelFormat(errorText, kQelErrorTextSize, QelMsg::QELCM023S);
    return kCommNoMemory;
  }
  const uint32_t decompressed =
      static_cast<uint32_t>(ReadFrameHeaderValue(body.data(), body.size()));
  const uint64_t total = uint64_t{decompressed} + tail.size() + kReplyHeaderSize;
  if (total > kInt32Max) {
    QelFormat(errorText, kQelErrorTextSize, QelMsg::QELCM023S);
    return kCommNoMemory;
  }
  // The stated length is the vault's word only: it caps the decoding, and the reply grows as
  // bytes are decoded.
  if (total - kReplyHeaderSize > maxReplySize) {
    QelFormat(errorText, kQelErrorTextSize, QelMsg::QELCM100E,
              static_cast<unsigned long long>(total - kReplyHeaderSize), maxReplySize);
    return kCommNoMemory;
  }
  std::vector<uint8_t> reply;
  uint32_t decoded = 0;
  int rc = 0;
  try {
    reply.resize(kReplyHeaderSize);
    const std::span<const uint8_t> block = body.subspan(kFrameValueSize);
    rc =
        DecodeCompressedBlockGrowing(block.data(), static_cast<uint32_t>(block.size()),
                                     vaultVersion, decompressed, kReplyHeaderSize, reply, &decoded);
    if (rc == 0 && !tail.empty()) {
      // Moved into room of the final size, so that no unwiped copy of the body is left behind.
      std::vector<uint8_t> whole;
      whole.reserve(reply.size() + tail.size());
      whole.assign(reply.begin(), reply.end());
      whole.insert(whole.end(), tail.begin(), tail.end());
      OPENSSL_cleanse(reply.data(), reply.size());
      reply.swap(whole);
    }
  } catch (const std::bad_alloc&) {
    rc = Z_MEM_ERROR;
  }
  if (rc == Z_MEM_ERROR) {
    OPENSSL_cleanse(reply.data(), reply.size());
    QelFormat(errorText, kQelErrorTextSize, QelMsg::QELCM023S);
    return kCommNoMemory;
  }
  if (rc != 0 || decoded > decompressed) {
    OPENSSL_cleanse(reply.data(), reply.size());
    QelFormat(errorText, kQelErrorTextSize, QelMsg::QELCM028S, rc != 0 ? rc : -1);
    return 528;
  }
  WireRequestHeader flat = header;
  flat.iTotalLength = static_cast<int32_t>(kReplyHeaderSize + decoded + tail.size());
  std::memcpy(reply.data(), &flat, sizeof(flat));
  out_reply.swap(reply);
  return 0;
}

int UXRSProcessEndBlock(std::vector<uint8_t>& reply, BINVERSIONINFO* vaultVersion, int requestCode,
                        char* errorText, bool* out_indexMode, void* owner,
                        NBVOutputRecordBase* targetRecord, int expectedEntries) {
  if (out_indexMode != nullptr) {
    *out_indexMode = false;
  }
  const WireMessageDescriptor* end_descriptor = nullptr;
  if (reply.size() < kReplyHeaderSize) {
    return Fail035(errorText, -1, requestCode);
  }
  const WireRequestHeader header = ReadHeader(reply);
  if (header.iCode != kReplyCodeDone) {
    return Fail035(errorText, -1, requestCode);
  }
  if (const int rc = FindWireMessageDescriptor(kWireTypeEndBlock, vaultVersion, &end_descriptor);
      rc != 0) {
    return Fail035(errorText, rc, requestCode);
  }
  // The lengths of the header must describe this very buffer, and the entries the bundle.
  const uint64_t tail_len = static_cast<uint32_t>(header.iTailLength);
  if (header.iTailLength < 0 || header.iTotalLength < 0 ||
      static_cast<uint64_t>(header.iTotalLength) != reply.size() ||
      tail_len > reply.size() - kReplyHeaderSize || header.iEntryCount < 0 ||
      header.iEntryCount != expectedEntries) {
    return Fail035(errorText, -1, requestCode);
  }
  const int entries = header.iEntryCount;
  const std::span<const uint8_t> all(reply);
  const std::span<const uint8_t> body =
      all.subspan(kReplyHeaderSize, reply.size() - kReplyHeaderSize - tail_len);
  const std::span<const uint8_t> tail = all.subspan(reply.size() - tail_len);
  const BINVERSIONINFO version = vaultVersion != nullptr ? *vaultVersion : BINVERSIONINFO{};
  const WireMessageDescriptor* legacy_descriptor = nullptr;
  try {
    // Measuring pass.
    std::vector<EntryPlan> plans(static_cast<size_t>(entries));
    uint64_t position = 0;
    uint64_t legacy_position = 0;
    uint64_t legacy_total = 0;
    bool index_mode = false;
    // One manager for both passes: the record objects (one per record type), with the fields
    // each keeps for the vault's version, are built once for the reply. A block that announced
    // another version is decoded with record objects of its own, which serve that version only.
    NBVOutputClientManager records;
    for (int i = 0; i < entries; ++i) {
      EntryPlan& plan = plans[static_cast<size_t>(i)];
      Db_process_end_block_NG end;
      const uint64_t taken = ReadEndBlock(end, &version, body.subspan(position));
      if (taken == 0) {
        return Fail035(errorText, -1, requestCode);
      }
      position += taken;
      plan.end_block_size = end.Serialize(&version, {}, /*omit_header=*/false);
      plan.record_count = RecordCountOf(end, &version);
      BINVERSIONINFO measured = version;
      int32_t records_taken = 0;
      if (const int rc =
              records.MeasureRecords(&measured, body.subspan(position), plan.record_count,
                                      records_taken, plan.flat_size, plan.largest, requestCode);
          rc != 0) {
        QelFormat(errorText, kQelErrorTextSize, QelMsg::QELCM034E, rc);
        return rc;
      }
      plan.records_version = measured;
      position += static_cast<uint64_t>(records_taken);
      const int32_t raw = end.m_Raw_output_size.GetValue();
      if (raw < 0) {
        QelFormat(errorText, kQelErrorTextSize, QelMsg::QELCM035E, kWireErrMalformed);
        return kWireErrMalformed;
      }
      if (raw > 0) {
        if (const int rc =
                FindWireMessageDescriptor(kWireTypePlainTail, &version, &legacy_descriptor);
            rc != 0) {
          QelFormat(errorText, kQelErrorTextSize, QelMsg::QELCM035E, rc);
          return rc;
        }
        // The entry's structures must lie inside the tail that arrived.
        if (static_cast<uint64_t>(raw) > tail.size() - legacy_position) {
          QelFormat(errorText, kQelErrorTextSize, QelMsg::QELCM035E, kWireErrTruncated);
          return kWireErrTruncated;
        }
        size_t wire_size = 0;
        size_t host_size = 0;
        if (const int rc = GetWireMessageUnpackSizes(
                legacy_descriptor, tail.subspan(legacy_position, static_cast<size_t>(raw)),
                static_cast<uint32_t>(raw), &wire_size, &host_size);
            rc != 0 || wire_size != static_cast<size_t>(raw)) {
          QelFormat(errorText, kQelErrorTextSize, QelMsg::QELCM035E,
                    rc != 0 ? rc : kWireErrMalformed);
          return rc != 0 ? rc : kWireErrMalformed;
        }
        plan.raw_size = static_cast<uint32_t>(host_size);
        legacy_position += wire_size;
        legacy_total += host_size;
      }
      const bool entry_index =
          UIOutputFinalizeOneItem(i, -1, nullptr, 0, owner) != 0 || legacy_total > 0;
      if (i > 0 && entry_index != index_mode) {
        QelFormat(errorText, kQelErrorTextSize, QelMsg::QELCM092E);
        return -1;
      }
      index_mode = entry_index;
    }

    // Allocation.
    uint64_t flat_total = kReplyHeaderSize;
    int32_t largest = 0;
    for (const EntryPlan& plan : plans) {
      flat_total += plan.end_block_size;
      if (index_mode) {
        flat_total += static_cast<uint64_t>(plan.flat_size) + plan.raw_size;
      }
      largest = std::max(largest, plan.largest);
    }
    if (flat_total > kInt32Max) {
      QelFormat(errorText, kQelErrorTextSize, QelMsg::QELCM023S);
      return kCommNoMemory;
    }
    // The reply in its new form, and the room each entry's records are decoded in: both hold
    // the reply's plaintext, and |flat| the old form once it is swapped in.
    std::vector<uint8_t> flat;
    std::vector<uint8_t> work;
    const CleanseOnExit wipe_flat(flat);
    const CleanseOnExit wipe_work(work);
    try {
      flat.assign(static_cast<size_t>(flat_total), 0);
      if (!index_mode) {
        work.assign(static_cast<size_t>(largest), 0);
      }
    } catch (const std::bad_alloc&) {
      QelFormat(errorText, kQelErrorTextSize, QelMsg::QELCM023S);
      return kCommNoMemory;
    }
    std::memcpy(flat.data(), reply.data(), kReplyHeaderSize);

    // Building pass.
    const bool one_version = std::all_of(plans.begin(), plans.end(), [&](const EntryPlan& plan) {
      return NBVSameVersion(plan.records_version, version);
    });
    NBVOutputClientManager announced;
    NBVOutputClientManager& builder = one_version ? records : announced;
    builder.SetItemCallback(index_mode ? nullptr : &FinalizeItem);
    position = 0;
    legacy_position = 0;
    uint64_t output = kReplyHeaderSize;
    const std::span<uint8_t> out(flat);
    for (int i = 0; i < entries; ++i) {
      const EntryPlan& plan = plans[static_cast<size_t>(i)];
      Db_process_end_block_NG end;
      const uint64_t taken = ReadEndBlock(end, &version, body.subspan(position));
      if (taken == 0) {
        return Fail035(errorText, -1, requestCode);
      }
      position += taken;
      const int32_t count = RecordCountOf(end, &version);
      const uint64_t records_at = output + plan.end_block_size;
      const std::span<uint8_t> records_out =
          index_mode ? out.subspan(records_at, static_cast<size_t>(plan.flat_size))
                     : std::span<uint8_t>(work);
      ItemContext item{owner, count};
      int32_t records_taken = 0;
      int32_t flat_size = 0;
      if (const int rc = builder.DecodeRecords(&plan.records_version, body.subspan(position), count,
                                               records_out, records_taken, flat_size, i, index_mode,
                                               &item, targetRecord);
          rc != 0 || (index_mode && flat_size != plan.flat_size)) {
        QelFormat(errorText, kQelErrorTextSize, QelMsg::QELCM034E, rc != 0 ? rc : -1);
        return rc != 0 ? rc : -1;
      }
      position += static_cast<uint64_t>(records_taken);
      if (plan.raw_size > 0) {
        size_t used = 0;
        size_t written = 0;
        const uint64_t raw_at = records_at + static_cast<uint64_t>(plan.flat_size);
        if (const int rc = UnpackWireMessage(
                legacy_descriptor, tail.subspan(legacy_position, plan.raw_size), plan.raw_size,
                out.subspan(raw_at, plan.raw_size), &used, &written);
            rc != 0) {
          QelFormat(errorText, kQelErrorTextSize, QelMsg::QELCM035E, rc);
          return rc;
        }
        legacy_position += used;
      }
      const uint64_t region = plan.end_block_size +
                              (index_mode ? static_cast<uint64_t>(plan.flat_size) : 0) +
                              plan.raw_size;
      end.m_Output_size.SetValue(index_mode ? plan.flat_size : 0);
      end.m_Raw_output_size.SetValue(static_cast<int32_t>(plan.raw_size));
      end.m_Length.SetValue(static_cast<int32_t>(region));
      const uint64_t size = end.Serialize(&version, {}, /*omit_header=*/false);
      if (size != plan.end_block_size ||
          end.Serialize(&version, out.subspan(output, size), /*omit_header=*/false) != size) {
        return Fail035(errorText, -1, requestCode);
      }
      output += region;
    }
    if (out_indexMode != nullptr) {
      *out_indexMode = index_mode;
    }
    reply.swap(flat);
    return 0;
  } catch (const NBVaultProtocolBaseException& e) {
    return ReportException(e, errorText);
  }
}

int DistributeReplyResults(BUNDLEINFO& bundle, const std::vector<uint8_t>& flatReply,
                           const BINVERSIONINFO* vaultVersion, bool indexMode, int* out_code,
                           char* userNameBuffer, char* errorText) {
  if (flatReply.size() < kReplyHeaderSize) {
    return Fail035(errorText, -1, 0);
  }
  const WireRequestHeader header = ReadHeader(flatReply);
  if (out_code != nullptr) {
    *out_code = header.iCode;
  }
  if (userNameBuffer != nullptr) {
    std::memcpy(userNameBuffer, header.szUserName, kUserNameSize);
    userNameBuffer[kUserNameSize - 1] = '\0';
  }
  bundle.iSuccessCount = 0;
  const int entries = std::min(+header.iEntryCount, bundle.iEntryCount);
  const BINVERSIONINFO version = vaultVersion != nullptr ? *vaultVersion : BINVERSIONINFO{};
  const std::span<const uint8_t> flat(flatReply);
  uint64_t position = kReplyHeaderSize;
  try {
    for (int i = 0; i < entries; ++i) {
      BUNDLEVECENTRY& entry = bundle.pEntries[i];
      Db_process_end_block_NG end;
      const uint64_t taken = end.Deserialize(&version, flat.subspan(position));
      const int32_t output_size = end.m_Output_size.GetValue();
      const int32_t raw_size = end.m_Raw_output_size.GetValue();
      const int32_t count = end.m_Output_records_count.GetValue();
      const int32_t length = end.m_Length.GetValue();
      // The region was written by UXRSProcessEndBlock; still, every size is checked before it
      // is used as an offset.
      if (taken == 0 || output_size < 0 || raw_size < 0 || length < 0 ||
          static_cast<uint64_t>(length) !=
              taken + static_cast<uint64_t>(output_size) + static_cast<uint64_t>(raw_size) ||
          static_cast<uint64_t>(length) > flat.size() - position) {
        return Fail035(errorText, -1, 0);
      }
      entry.iResult = end.m_Rc.GetValue();
      if (entry.iResult == 0) {
        ++bundle.iSuccessCount;
      }
      entry.Message.Assign(end.m_Error_msg.Value());
      const char* gtid = end.m_szGtid.GetTextStorage();
      entry.Gtid =
          MuscleString(gtid, static_cast<uint32_t>(strnlen(gtid, end.m_szGtid.GetTextCapacity())));
      entry.bIsSatellite = end.m_bIsSatellite.GetValue() ? 1 : 0;
      entry.uVaultState = end.m_VaultState.GetValue();
      entry.tMasterStartupTime = end.m_MasterStartupTime.GetValue();
      entry.uiTransactionId = end.m_uiTransactionId.GetValue();
      entry.iClientIndex = end.m_ClientIndex.GetValue();
      entry.pReplyBuffer = nullptr;
      entry.pReplyRecords = nullptr;
      entry.pReplyData = nullptr;
      entry.uRecordCount = 0;
      entry.uReplyDataLength = 0;
      entry.uRawOutputLength = 0;
      if (indexMode && output_size + static_cast<int64_t>(raw_size) > 0) {
        const uint64_t index_len =
            static_cast<uint64_t>(count < 0 ? 0 : count) * NBVOutputClientManager::kIndexEntrySize;
        if (count < 0 || index_len > static_cast<uint64_t>(output_size)) {
          return Fail035(errorText, -1, 0);
        }
        void* buffer = nbos_tagged_alloc(static_cast<size_t>(length), kReplyBufferTag);
        if (buffer == nullptr) {
          QelFormat(errorText, kQelErrorTextSize, QelMsg::QELCM023S);
          return kCommReceiveFailed;
        }
        std::memcpy(buffer, flat.data() + position, static_cast<size_t>(length));
        auto* bytes = static_cast<uint8_t*>(buffer);
        entry.pReplyBuffer = buffer;
        entry.pReplyRecords = bytes + taken;
        entry.uRecordCount = static_cast<uint32_t>(count);
        entry.pReplyData = entry.pReplyRecords + index_len;
        entry.uReplyDataLength = static_cast<uint32_t>(output_size - index_len);
        entry.uRawOutputLength = static_cast<uint32_t>(raw_size);
      }
      position += static_cast<uint64_t>(length);
    }
  } catch (const NBVaultProtocolBaseException& e) {
    return ReportException(e, errorText);
  }
  return 0;
}
