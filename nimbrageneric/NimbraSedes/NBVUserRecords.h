// The reply records of the user area, expanded from NBVUserRecords.def:
//   UsersListOutputNG (3)                      one entry of a users list
//   UserGroupOutputNG (4)                      one group of a user
//   UserPersonalDetailsOutputNG (-1)           the personal-details block alone (never made by
//                                              the record factory, no record type header)
//   UserSafesListOutputNG (7)                  a safe the user reaches ("...NameListOutp")
//   UserDetailsOutputNG (17)                   a user's account, the personal block inside
//   UserSafeFilesListOutputNG (69)             a file of the safe before it
//   UserSecuiryQuestionsOutputNG (78)          a security question of the user
//   UserNameToImpersonateDetailsOutputNG (92)  UnixUserDetailsOutputNG (96)
//   UserSSHPublicKeyOutputNG (99)              a key ("GetUserSSHPublicKeyOutput")
//   UserSSHPublicKeyDetailsOutputNG (105)      the key just added ("AddUserSSHPublicKeyOutput")
//
//   UserDetailsOutputNG user;
//   user.Deserialize(&vault_version, received);   // bounded by |received|
//   user.m_UserName.Value().GetUTF8();            // whichever form the version sent
//
// The personal block is the same rows in both records and in the find-user record
// (NBVUserPersonalFields.def), so a reader of UserPersonalDetailsOutputNG walks it inside a
// flattened user-details or find-user record too.
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVUSERRECORDS_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVUSERRECORDS_H_

#include "nimbrageneric/NimbraSedes/NBVRecordTable.h"

// The personal-details record is not in the factory table, so its name text is defined here.
inline constexpr char UserPersonalDetailsOutputNGName[] = "UserPersonalDetailsOutputNameListOutput";

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVUserRecords.def"
#include "nimbrageneric/NimbraSedes/NBVRecordTableClasses.h"
#undef NBV_RECORD_TABLE

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVUSERRECORDS_H_
