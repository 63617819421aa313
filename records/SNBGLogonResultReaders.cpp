// The readers of the logon result records: SNBGLogonInfo from its rows, the three records whose
// reply records carry byte arrays by hand, in the reply records' field order.
#include <string.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "nimbrageneric/NimbraSedes/NBVLogonRecords.h"
#include "records/SNBGLogonResultRecords.h"
#include "records/SNBGRecordReader.h"

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVLogonRecords.def"
#include "records/SNBGReplyMainFields.inc"

#define SNBG_ROW_READERS_ONLY
#define NB_RECORDS_DEF "records/SNBGLogonResultRecords.def"
#include "records/SNBGRecordReaders.inc"
#undef SNBG_ROW_READERS_ONLY

namespace {

// A byte-array field into |out|: copied whole when the vault carries it, else |out| is emptied
// and the cursor stays.
template <typename Field, typename Buffer>
void ReadBytes(const Field& field, Buffer& out, const BINVERSIONINFO* peer,
               std::span<const uint8_t>& cursor) {
  if (!field.IsRelevant(peer)) {
    if constexpr (std::is_same_v<Buffer, CNBGDestructableBuffer>) {
      out.Clear();
    } else {
      out.Assign(nullptr, 0);
    }
    return;
  }
  constexpr size_t kSize = Field::kCount;
  uint8_t bytes[kSize];
  field.ReadFromBuffer(peer, cursor, std::span<uint8_t, kSize>(bytes));
  out.Assign(bytes, static_cast<uint32_t>(kSize));
  // Keys pass through here.
  explicit_bzero(bytes, kSize);
}

// A fixed character field kept as its full flat entry, its zero bytes included.
template <typename Field>
void ReadFixedChars(const Field& field, CNBGBuffer& out, const BINVERSIONINFO* peer,
                    std::span<const uint8_t>& cursor) {
  if (!field.IsRelevant(peer)) {
    out.Assign(nullptr, 0);
    return;
  }
  const char* text = field.ReadFromBuffer(peer, cursor);
  out.Assign(text, static_cast<uint32_t>(field.GetFlatEntrySize(0)));
}

}  // namespace

int SNBGPartialImpersonateSessionInfo::ReadFromOutput(const BINVERSIONINFO* peer,
                                                      std::span<const uint8_t>& cursor) {
  PartImperSessionInfoNG reply;
  SNBGReadField(reply.m_User_Index, User_Index, peer, cursor);
  ReadBytes(reply.m_Session_Key, Session_Key, peer, cursor);
  ReadBytes(reply.m_Ticket, Ticket, peer, cursor);
  ReadFixedChars(reply.m_Vault_Id, Vault_Id, peer, cursor);
  SNBGReadField(reply.m_InputTimestamp, InputTimestamp, peer, cursor);
  SNBGReadField(reply.m_OutputTimestamp, OutputTimestamp, peer, cursor);
  ReadBytes(reply.m_SymEncryptionKey, SymEncryptionKey, peer, cursor);
  return 0;
}

int SNBGImpersonationTicket::ReadFromOutput(const BINVERSIONINFO* peer,
                                            std::span<const uint8_t>& cursor) {
  ImpersonationTicketOutputNG reply;
  ReadBytes(reply.m_Ticket, Ticket, peer, cursor);
  ReadBytes(reply.m_SymEncryptionKey, SymEncryptionKey, peer, cursor);
  return 0;
}

int SNBGImpersonationToken::ReadFromOutput(const BINVERSIONINFO* peer,
                                           std::span<const uint8_t>& cursor) {
  ImpersonationTokenOutputNG reply;
  ReadBytes(reply.m_SymEncryptionKey, SymEncryptionKey, peer, cursor);
  if (!reply.m_AuthenticationToken.IsRelevant(peer)) {
    AuthenticationToken.Assign(nullptr, 0);
    return 0;
  }
  const char* token = reply.m_AuthenticationToken.ReadFromBuffer(peer, cursor);
  // With its terminating zero byte, as the callers hand it on.
  AuthenticationToken.Assign(token, static_cast<uint32_t>(std::strlen(token) + 1));
  return 0;
}
