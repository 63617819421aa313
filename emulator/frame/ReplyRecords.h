// ReplyRecords: what a service appends to the records of its answer -- a reply record object
// written for the version the client reads the reply with, or a legacy message of the binary
// message format packed from its flat form. Each record goes with its 4-byte type first.
//
//   SafesListOutputNG safe;
//   safe.m_SafeName.SetElement("Payroll", 0);
//   AppendReplyRecord(safe, call.version, &result.reply);
#ifndef EMULATOR_REPLYRECORDS_H_
#define EMULATOR_REPLYRECORDS_H_

#include <cstdint>
#include <span>

#include "emulator/frame/ReplyWriter.h"
#include "nimbrageneric/NimbraSedes/NBVOutputRecordBase.h"
#include "nimbrageneric/util/BINVERSIONINFO.h"

// Appends |record| (a fresh object: it serves one version) written for |version|.
void AppendReplyRecord(NBVOutputRecordBase& record, const BINVERSIONINFO& version,
                       EntryReply* reply);

// Appends the legacy message |type| packed for |version| from its flat form (|count| is the
// count the message's layout reads, 0 when it has none). False when the version has no layout
// for it or the flat form does not pack; |reply| is unchanged then.
bool AppendWireRecord(int type, const BINVERSIONINFO& version, std::span<const uint8_t> flat,
                      uint32_t count, EntryReply* reply);

#endif  // EMULATOR_REPLYRECORDS_H_
