// The control records. Requests of the session's control operations (replication wait,
// aggregated keep-alive, tokens, vault information and registration, key cache, slave
// registration). Results: SNBGDecryptedTicket (owning its SNBGDecryptedTicketField and
// SNBGDecryptionKeyInfo elements), SNBGKeyCacheDomainInfo, SNBGTokenSigningPublicKeyInfo and the
// callers' lists of them, and the plain answers SNBGGenerateCustomTokenDetails,
// SNBGGetOpenIdAccessTokenDetails, SNBGGetVaultInfoDetails (version, time zone and time of the
// vault), SNBGGetVaultRegistrationDataDetails and SNBGRegisterSlaveDetails. Tokens, passwords,
// keys and decrypted values are wiping members.
//
//   SNBGDecryptedTicketsList tickets;
//   auto* ticket = new SNBGDecryptedTicket;
//   ticket->DecryptedFieldsLists.push_back(new SNBGDecryptedTicketField);   // owned
//   tickets.DecryptedTickets.push_back(ticket);
#ifndef RECORDS_SNBGCONTROLRECORDS_H_
#define RECORDS_SNBGCONTROLRECORDS_H_

#include "nimbrageneric/nimbrai18n/CNBGI18NDestructibleString.h"
#include "nimbrageneric/strings/destructablestring.h"
#include "records/CNBGI18NWipedString.h"
#include "records/SNBGBundleRecords.h"
#include "records/SNBGRecord.h"

#define NB_RECORDS_DEF "records/SNBGControlRecords.def"
#include "records/SNBGRecordDeclare.inc"

#endif  // RECORDS_SNBGCONTROLRECORDS_H_
