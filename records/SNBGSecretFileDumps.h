// The XML dumps of the result records that the crypto services and the secret-file creation
// fill (the Base64 results and SNBGSecretFileData), in the framing of every record's dump
// (records/SNBGXmlDump.h). Those records live below the record base, so their dumps are here.
//
//   MuscleString text;
//   uint64_t len = 0;
//   SNBGDumpXml(result, text, len, 0, 0, true, false);
//
// Each appends one item at |level| (with |item_number| below level 0), sets |out_len| to the
// text's length and returns 0. The Base64 texts and bytes are written as "...", never their
// value; a secret file's text is written escaped, as the file stands on disk.
#ifndef RECORDS_SNBGSECRETFILEDUMPS_H_
#define RECORDS_SNBGSECRETFILEDUMPS_H_

#include <cstdint>

#include "nimbrageneric/credfiles/SNBGCreateSecretFileParms.h"
#include "nimbrageneric/crypto/SNBGBase64Records.h"
#include "nimbrageneric/strings/MuscleString.h"

int SNBGDumpXml(const SNBGBase64EncodeResult& result, MuscleString& text, uint64_t& out_len,
                int level, int item_number, bool brief, bool sort_lists);
int SNBGDumpXml(const SNBGBase64DecodeResult& result, MuscleString& text, uint64_t& out_len,
                int level, int item_number, bool brief, bool sort_lists);
int SNBGDumpXml(const SNBGSecretFileData& result, MuscleString& text, uint64_t& out_len, int level,
                int item_number, bool brief, bool sort_lists);

#endif  // RECORDS_SNBGSECRETFILEDUMPS_H_
