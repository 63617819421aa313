// The session-layer records: SNBGSessionCharacters (a session's caches and options, default
// options 0x228 and cache periods 30) and SNBGSessionInstanceCharacters (an instance's options,
// default 0x5D, and longest service duration, default -1), the records that carry them through the
// session control (SNBGSet...Parms, SNBG...Result), SNBGReadBlockType, the generic parameters and
// result, the parameters of creating a session by name or from a credential file, the token of
// a session-control request (SNBGSessionParms), the session factory result (its token masked
// in dumps), the session to end (SNBGExistingSession, its session token wiped when it goes) and
// what StartTunnel hands its caller (SNBGStartTunnelResult).
//
//   SNBGSessionCharacters characters;   // the session layer's defaults
//   characters.TSSVCCacheTime = 60;
//   characters.Reset();                 // back to 0x228, 30, 30, 30, 0, 30
#ifndef RECORDS_SNBGSESSIONRECORDS_H_
#define RECORDS_SNBGSESSIONRECORDS_H_

#include "nimbrageneric/crypto/ISymmetricSeal.h"
#include "nimbrageneric/strings/CNBGWinFSFileName.h"
#include "records/SNBGRecord.h"
#include "records/SNBGSessionTokenMembers.h"

// A seal handed out by a record (SNBGStartTunnelResult): its receiver owns it.
using SNBGSealPointer = ISymmetricSeal*;

#define NB_RECORDS_DEF "records/SNBGSessionRecords.def"
#include "records/SNBGRecordDeclare.inc"

#endif  // RECORDS_SNBGSESSIONRECORDS_H_
