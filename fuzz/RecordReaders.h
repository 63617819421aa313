// The records of records/ whose readers the library defines, each with the reply record whose
// flat form it reads: the table of record_reader_fuzzer, and of make_fuzz_seeds, which writes a
// reply of each kind as a seed. The position in the table is the fuzzer's first input byte.
// (The group and control records' reader rows are expanded by their test only.)
#ifndef FUZZ_RECORDREADERS_H_
#define FUZZ_RECORDREADERS_H_

#include "nimbrageneric/NimbraSedes/NBVAdministrationRecords.h"
#include "nimbrageneric/NimbraSedes/NBVFileRecords.h"
#include "nimbrageneric/NimbraSedes/NBVFindUserRecords.h"
#include "nimbrageneric/NimbraSedes/NBVLogonRecords.h"
#include "nimbrageneric/NimbraSedes/NBVNotificationRecords.h"
#include "nimbrageneric/NimbraSedes/NBVOlacRecords.h"
#include "nimbrageneric/NimbraSedes/NBVRequestRecords.h"
#include "nimbrageneric/NimbraSedes/NBVSafeRecords.h"
#include "nimbrageneric/NimbraSedes/NBVTicketRecords.h"
#include "nimbrageneric/NimbraSedes/NBVUserRecords.h"

// X(RECORD, REPLY) for each, in a fixed order (the seeds name readers by their position).
#define NB_FUZZ_READERS(X)                                                  \
  X(SNBGFile, FilesListOutputNG)                                            \
  X(SNBGFileIdentifier, FindFilesIdentifierListOutputNG)                    \
  X(SNBGFileCategory, FileCategoryOutputNG)                                 \
  X(SNBGLogonInfo, LogonOutputNG)                                           \
  X(SNBGPartialImpersonateSessionInfo, PartImperSessionInfoNG)              \
  X(SNBGImpersonationTicket, ImpersonationTicketOutputNG)                   \
  X(SNBGImpersonationToken, ImpersonationTokenOutputNG)                     \
  X(SNBGSafe, SafesListOutputNG)                                            \
  X(SNBGSafeDetails, SafeDetailsOutputNG)                                   \
  X(SNBGUserPersonalDetails, UserPersonalDetailsOutputNG)                   \
  X(SNBGUser, UsersListOutputNG)                                            \
  X(SNBGUserDetails, UserDetailsOutputNG)                                   \
  X(SNBGUserGroup, UserGroupOutputNG)                                       \
  X(SNBGUnixUserDetails, UnixUserDetailsOutputNG)                           \
  X(SNBGUserNameToImpersonateDetails, UserNameToImpersonateDetailsOutputNG) \
  X(SNBGASMResults, AppSecretManagementOutputNG)                            \
  X(SNBGRequest, SafeRequestOutputNG)                                       \
  X(SNBGConfirmationStatus, ConfirmationStatusListOutputNG)                 \
  X(SNBGFindUser, FindUserOutputNG)                                         \
  X(SNBGRegisteredUser, RegisteredUsersListOutputNG)                        \
  X(SNBGOlacObjectRuleDetails, OlacObjectRuleDetailsOutputNG)               \
  X(SNBGLDAPBranchDetails, ObjectLDAPBranchOutputNG)                        \
  X(SNBGGroupDetails, GroupDetailsOutputNG)

#endif  // FUZZ_RECORDREADERS_H_
