// The reply records of the find-user service, declared from the table NBVFindUserRecords.def:
//
//   FindUserOutputNG (71)           one user found; fields 22 to 75 are the personal block of
//                                   UserPersonalDetailsOutputNG (NBVUserRecords.h)
//   FindUserExtendMetaDataNG (91)   one further metadata item ("FindUserExtendMetaDataListOutpu")
//
//   FindUserOutputNG user;
//   user.Deserialize(&vault_version, received);   // bounded by |received|
//   user.m_UserName.Value().GetUTF8();            // whichever form the version sent
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVFINDUSERRECORDS_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVFINDUSERRECORDS_H_

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVFindUserRecords.def"
#include "nimbrageneric/NimbraSedes/NBVRecordTableClasses.h"
#undef NBV_RECORD_TABLE

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVFINDUSERRECORDS_H_
