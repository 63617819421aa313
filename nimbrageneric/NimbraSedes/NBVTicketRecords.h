// The records of ticket decryption, the key cache, the token services, the vault's information
// and registration data, slave registration and application secrets, declared from the table
// NBVTicketRecords.def:
//
//   DecryptTicketHeaderNG (-1028, "DecryptTicketsHeaderName")   written by the client, no header
//   DecryptTicketsInputNG (-1027)                               written by the client, no header
//   RegisterSlaveDetailsOutputNG (100)    DecryptionKeyInfoNG (101, also written by the client)
//   DecryptTicketStatusNG (102)           DecryptTicketFieldNG (103)
//   KeyCacheDomainInfoOutputNG (104)      GetTokenSigningPublicKeysOutputNG (113)
//   GetOpenIdAccessTokenOutputNG (114)    AppSecretManagementOutputNG (115)
//   GenerateCustomTokenOutputNG (116)     GetVaultRegistrationDataOutputNG (117)
//   GetVaultInfoOutputNG (118)
//
// A ticket of a decryption request, for the connected vault's version:
//
//   DecryptTicketsInputNG input;
//   input.m_Cipher.SetElement(cipher_text, 0);
//   input.m_CipherID.SetValue(static_cast<uint64_t>(int64_t{ticket_id}));
//   DecryptTicketHeaderNG header;
//   header.m_DecryptTicketInputLength.SetValue(
//       static_cast<uint32_t>(input.Serialize(&vault_version, {}, /*omit_header=*/true)));
//
// Decrypted ticket fields, tokens, the application secret data and the vault's server key are
// wiped when their records go.
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVTICKETRECORDS_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVTICKETRECORDS_H_

// The factory does not make the two request records, so their name texts are defined here.
inline constexpr char DecryptTicketHeaderNGName[] = "DecryptTicketsHeaderName";
inline constexpr char DecryptTicketsInputNGName[] = "DecryptTicketsInput";

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVTicketRecords.def"
#include "nimbrageneric/NimbraSedes/NBVRecordTableClasses.h"
#undef NBV_RECORD_TABLE

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVTICKETRECORDS_H_
