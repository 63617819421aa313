// Blocks of rows that several reply record tables share (NBVRecordTable.h). A block expands to
// table rows where it is used, so it follows whatever the including pass made of the rows.
//
//   NBV_RECORD(SafeDetailsOutputNG, 16)
//     NBV_I18N_TEXT_7_00(SafeDesc, 101, 101)   // SafeDesc, SafeDesc_5_00, SafeDesc_3_20SR1
//   NBV_RECORD_END(SafeDetailsOutputNG)
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVSHAREDFIELDBLOCKS_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVSHAREDFIELDBLOCKS_H_

// A Unicode text sent as such from 7.00, as zero-terminated narrow text of at most N bytes from
// 5.00 and as a fixed narrow area of N_3_10 bytes from 3.10: MEMBER, MEMBER_5_00 and
// MEMBER_3_20SR1.
#define NBV_I18N_TEXT_7_00(MEMBER, N, N_3_10)                               \
  NBV_FIELD(MEMBER, #MEMBER, VERSION_7_00, I18NString, N)                   \
  NBV_REFERENCE(MEMBER##_5_00, MEMBER, #MEMBER "_5_00", VERSION_5_00,       \
                CharArrayReferenceToI18NString, N)                          \
  NBV_REFERENCE(MEMBER##_3_20SR1, MEMBER, #MEMBER "_3_20SR1", VERSION_3_10, \
                FixedSizeCharArrayReferenceToI18NString, N_3_10)

// The session data of a logon and of a partial impersonation, all sent from SINCE.
#define NBV_SESSION_INFO_FIELDS(SINCE)                                      \
  NBV_FIELD(User_Index, "User_Index", SINCE, HostBaseType, int16_t)         \
  NBV_SECRET(Session_Key, "Session_Key", SINCE, BaseTypeArray, uint8_t, 80) \
  NBV_SECRET(Ticket, "Ticket", SINCE, BaseTypeArray, uint8_t, 16)           \
  NBV_FIELD(Vault_Id, "Vault_Id", SINCE, FixedCharArray, 40)                \
  NBV_FIELD(InputTimestamp, "InputTimestamp", SINCE, TimeT32)               \
  NBV_FIELD(OutputTimestamp, "OutputTimestamp", SINCE, TimeT32)

// A text of the end block: Unicode from 6.00, a fixed 257-byte narrow area before.
#define NBV_END_BLOCK_TEXT(MEMBER, NAME)                                \
  NBV_FIELD(MEMBER, NAME, VERSION_6_00, I18NString, 257)                \
  NBV_REFERENCE(MEMBER##_Ver600, MEMBER, NAME " Ver<6.00", VERSION_ANY, \
                FixedSizeCharArrayReferenceToI18NString, 257)

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVSHAREDFIELDBLOCKS_H_
