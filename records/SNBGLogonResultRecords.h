// The logon result records: SNBGLogonInfo (the outcome of every logon variant and of the
// impersonations), SNBGPartialImpersonateSessionInfo, SNBGImpersonationTicket and
// SNBGImpersonationToken. Each reads one decoded reply record in its flat form:
//
//   SNBGLogonInfo info;
//   std::span<const uint8_t> cursor = flat;           // one LogonOutputNG, flattened
//   info.ReadFromOutput(&vault_version, cursor);      // 0; cursor past the fields read
//
// Fields that the vault's version does not carry come out 0, false or empty. A flat entry past
// the end of the buffer throws the protocol layer's "GXRPT075E"; members read before keep their
// new values. The session key, the tickets, the symmetric keys and the token key are wiping
// members and are dumped as "...".
#ifndef RECORDS_SNBGLOGONRESULTRECORDS_H_
#define RECORDS_SNBGLOGONRESULTRECORDS_H_

#include <cstdint>
#include <span>

#include "nimbrageneric/util/BINVERSIONINFO.h"
#include "records/SNBGRecord.h"

#define NB_RECORDS_DEF "records/SNBGLogonResultRecords.def"
#include "records/SNBGRecordDeclare.inc"

#endif  // RECORDS_SNBGLOGONRESULTRECORDS_H_
