// The infrastructure settings records: SNBGServerInfraGlobal (the agent-wide settings of the
// session server: log files, folders, background jobs and their intervals, socket pool size,
// session time limits, the FIPS switch, the default session characteristics) and
// SNBGClientInfraGlobal (three settings of the client infrastructure object).
//
//   SNBGServerInfraGlobal infra;                     // the defaults
//   infra.TempFolder.AssignChars("/tmp");
//   infra.DefaultSessionCharacters.SessionOptions = 32;
//   SNBGServerInfraGlobal copy(infra);                // equal (IsEqual) to |infra|
//
// File and folder names compare as local paths; CrashHandlerContext is not owned.
#ifndef RECORDS_SNBGINFRARECORDS_H_
#define RECORDS_SNBGINFRARECORDS_H_

#include <cstdint>

#include "nimbrageneric/core/SNBGLogRetentionParms.h"
#include "nimbrageneric/strings/CNBGWinFSFileName.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "records/SNBGRecord.h"
#include "records/SNBGSessionRecords.h"

// The member kinds of these records that the generic member operations do not know: the log
// retention settings and an untyped pointer. Neither is dumped.
using SNBGOpaquePointer = void*;
inline void SNBGCopyMember(SNBGLogRetentionParms& to, const SNBGLogRetentionParms& from) {
  to = from;
}
inline bool SNBGEqualMember(const SNBGLogRetentionParms& a, const SNBGLogRetentionParms& b) {
  return a == b;
}
inline void SNBGResetMember(SNBGLogRetentionParms& member, const SNBGLogRetentionParms&) {
  member.Clear();
}
inline void SNBGXmlMember(MuscleString&, int, const char*, const char*, SNBGLogRetentionParms&,
                          unsigned, unsigned) {}
inline void SNBGCopyMember(SNBGOpaquePointer& to, const SNBGOpaquePointer& from) { to = from; }
inline bool SNBGEqualMember(const SNBGOpaquePointer& a, const SNBGOpaquePointer& b) {
  return a == b;
}
inline void SNBGResetMember(SNBGOpaquePointer& member, const SNBGOpaquePointer& def) {
  member = def;
}
inline void SNBGXmlMember(MuscleString&, int, const char*, const char*, SNBGOpaquePointer&,
                          unsigned, unsigned) {}

#define NB_RECORDS_DEF "records/SNBGInfraRecords.def"
#include "records/SNBGRecordDeclare.inc"

#endif  // RECORDS_SNBGINFRARECORDS_H_
