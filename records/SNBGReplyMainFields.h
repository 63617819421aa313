// SNBGReplyMainFields<Reply>: a reply record class seen with the list of its main fields that the
// record readers (records/SNBGRecordReader.h) check their rows against. The reply record tables
// do not give their classes that list, so it is taken from the same table: include
// records/SNBGReplyMainFields.inc with NBV_RECORD_TABLE naming the table, after the table's
// class header, and name SNBGReplyMainFields<TheReply> as the reply of a record's reader.
//
//   #include "nimbrageneric/NimbraSedes/NBVFileRecords.h"
//   #define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVFileRecords.def"
//   #include "records/SNBGReplyMainFields.inc"
//   ... NB_READER(SNBGFile, SNBGReplyMainFields<FilesListOutputNG>) ...
#ifndef RECORDS_SNBGREPLYMAINFIELDS_H_
#define RECORDS_SNBGREPLYMAINFIELDS_H_

#include <tuple>

template <typename Reply>
struct SNBGReplyMainFields;

// The tuple of the member pointers given after the leading 0 (which the table's expansion needs
// before its first field). One flat tuple: a concatenation of one tuple per field would cost the
// compiler a step per field for every field of a large record.
template <typename... Members>
constexpr std::tuple<Members...> SNBGMainFieldTuple(int, Members... members) {
  return std::tuple<Members...>(members...);
}

#endif  // RECORDS_SNBGREPLYMAINFIELDS_H_
