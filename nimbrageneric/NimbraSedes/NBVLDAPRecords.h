// The reply records of the vault's LDAP configuration, declared from the table
// NBVLDAPRecords.def:
//
//   LDAPProfileOutputNG (64)     one profile: 58 attribute names
//   LDAPHostOutputNG (65)        one host of the directory before it
//   LDAPDirectoryOutputNG (66)   one directory ("LDAPDirectoryOutputNameListOutp")
//
//   LDAPDirectoryOutputNG directory;
//   directory.Deserialize(&vault_version, received);   // bounded by |received|
//   directory.m_i18nLDAPDirName.Value().GetUTF8();     // whichever form the version sent
//
// The directory's bind password is held in a wiping string and wiped with the record.
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVLDAPRECORDS_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVLDAPRECORDS_H_

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVLDAPRecords.def"
#include "nimbrageneric/NimbraSedes/NBVRecordTableClasses.h"
#undef NBV_RECORD_TABLE

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVLDAPRECORDS_H_
