// The reply records of the protocol session, expanded from NBVLogonRecords.def:
//   Db_process_end_block_NG      the end block of every reply part (-1024, never a header)
//   LogonOutputNG                the logon result (24)
//   LogonSessionInfoNG           the session data of a logon (-1026, read with the header omitted)
//   PartImperSessionInfoNG       the session data of a partial impersonation (45)
//   PasswordChangeLogonNG        the passwords of a change at logon (88, written by the client)
//   RadiusChallengeOutputNG      a RADIUS challenge (108)
//   TokenAuthDataOutputNG        the token of a token logon (111, written by the client)
//   ImpersonationTicketOutputNG  (44), ImpersonationTokenOutputNG (112)
//
//   Db_process_end_block_NG end;
//   end.Deserialize(&vault_version, received);
//   if (end.m_Rc.GetValue() != 0) { ... end.m_Error_msg.Value().GetUTF8() ... }
//
//   PasswordChangeLogonNG change;
//   change.SetPassword(current_utf8);     // "NBSVL018E" when the field would cut it
//   change.SetNew_Password(new_utf8);
//   uint64_t n = change.Serialize(&vault_version, {}, /*omit_header=*/true);   // refuses a
//   std::vector<uint8_t> wire(n);                                 // password too long for the
//   change.Serialize(&vault_version, wire, /*omit_header=*/true); // 40-byte form before 7.00
//
// Secret fields (keys, tickets, tokens, passwords) are wiped when the record is destroyed.
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVLOGONRECORDS_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVLOGONRECORDS_H_

#include "nimbrageneric/NimbraSedes/NBVRecordTable.h"

// The end block is not in the factory table, so its name text is defined here.
inline constexpr char Db_process_end_block_NGName[] = "DbProcessEndBlockOutput";

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVLogonRecords.def"
#include "nimbrageneric/NimbraSedes/NBVRecordTableClasses.h"
#undef NBV_RECORD_TABLE

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVLOGONRECORDS_H_
