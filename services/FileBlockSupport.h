// FileBlockSupport: what the stubs of the block-mode file services share (services/
// FileBlockRequests.cpp, services/FileBlockWriteRequests.cpp): the failure text, the records of a
// reply, the renewed token and the file record, and the one send of a block request.
#ifndef SERVICES_FILEBLOCKSUPPORT_H_
#define SERVICES_FILEBLOCKSUPPORT_H_

#include <cstdarg>
#include <cstring>
#include <span>
#include <vector>

#include "keywords/WireMessages.h"
#include "qelglbl/transfer/FileTransferRecord.h"
#include "qelglbl/transport/QelMessages.h"
#include "qelglbl/requests/uxrsserv.h"
#include "services/FileTransferRequests.h"
#include "services/VaultServiceStubs.h"

namespace file_block {

inline constexpr int32_t kFileRecordType = 12;
inline constexpr int32_t kTokenRecordType = 46;

inline int Fail(Comm_server_block& block, int result, QelMsg message, ...) {
  va_list args;
  va_start(args, message);
  QelFormatV(block.szErrorText, sizeof block.szErrorText, message, args);
  va_end(args);
  return result;
}

// The first record of |type| in a reply, or an empty span.
inline std::span<const uint8_t> FirstRecordOf(const UXRSServiceOutput& out, int32_t type) {
  for (uint32_t i = 0; i < out.uRecordCount; ++i) {
    int32_t record_type = 0;
    const std::span<const uint8_t> bytes = ServiceOutputRecord(out, i, record_type);
    if (record_type == type) {
      return bytes;
    }
  }
  return {};
}

// A renewed token of the reply into the caller's token; what follows the token stays.
inline void RenewToken(const UXRSServiceOutput& reply, uint8_t* token) {
  const std::span<const uint8_t> renewed = FirstRecordOf(reply, kTokenRecordType);
  if (token != nullptr && renewed.size() >= kOpenFileTokenRecordSize) {
    std::memcpy(token, renewed.data(), kOpenFileTokenRecordSize);
  }
}

// The reply's file record into the caller's buffer, when both are there.
inline void TakeFileRecord(const UXRSServiceOutput& reply, std::vector<uint8_t>* record) {
  const std::span<const uint8_t> file = FirstRecordOf(reply, kFileRecordType);
  if (record != nullptr && !file.empty()) {
    record->assign(file.begin(), file.end());
  }
}

// Builds the row's request for |in| and sends it once with |callback| and |data|; the reply is
// left in |reply| (freed by the caller). 0, -1, or the build's refusal.
template <typename Input>
int SendBlockRequest(UXRSRequestContext* context, const StubServiceInfo& info,
                     UXRSStubFunction reply_id, Input& in,
                     int (*build)(StubRequestWriter&, Input&), UXRSReplyCallback callback,
                     void* data, UXRSServiceOutput* reply) {
  Comm_server_block& block = *context->pBlock;
  StubRequestWriter writer(block, info);
  if (const int refused = PrepareStubRequest(writer, info, block,
                                             [&](StubRequestWriter& w) { return build(w, in); });
      refused != 0) {
    return refused;
  }
  LogStubRequest(info, writer);
  const int rc = UXRSServ(context, reply_id, writer.RequestText().c_str(), 0, reply, callback,
                          data, info.request_code, nullptr);
  return rc == 0 ? 0 : -1;
}

// The content policy the token's open was made under.
inline int64_t TokenContentPolicy(const uint8_t* token) {
  int32_t policy = 0;
  if (token != nullptr) {
    std::memcpy(&policy, token + kOpenFileTokenRecordSize, sizeof policy);
  }
  return policy;
}

// The skip-content-check flag the token's open was made with.
inline int32_t TokenSkipsContentCheck(const uint8_t* token) {
  int32_t skip = 0;
  if (token != nullptr) {
    std::memcpy(&skip, token + kOpenFileTokenRecordSize + 4, sizeof skip);
  }
  return skip;
}

}  // namespace file_block

// Decrypts the blocks of a direct-read reply (|data|, the legacy output after the reply
// records) into |out| (room for |out_room| bytes) with the key of |record| taken in the key kind
// of |state|; the digest of the records must be the record's. 0 with the plain bytes' count in
// |out_len|, or -1 with the text in the block (|out| wiped).
// Wipes and forgets the accumulated file of |ws| (what a positioning inflated of a compressed
// file's member), when it lies in the transfers' folder: a seek handle that a caller handed back
// names no other file to wipe.
void DropAccumulated(BlockWriteState& ws);

int DecryptDirectReadBlock(Comm_server_block* block, const WireDirectReadBlock& record,
                           const TransferFileInfo& state, std::span<const uint8_t> data,
                           uint8_t* out, size_t out_room, size_t* out_len);

#endif  // SERVICES_FILEBLOCKSUPPORT_H_
