// The parameter and result records of CNBGCryptoSvcs::Base64Encode and Base64Decode.
//
//   SNBGBase64EncodeParms parms;
//   parms.Buffer.Assign(bytes, bytes_len);
//   SNBGBase64EncodeResult result;
//   if (svcs->Base64Encode(parms, result) == 0) { use(result.Base64EncodedData.Cstr()); }
//
// Both sides may hold secrets (keys, tickets), so every member wipes itself.
#ifndef NIMBRAGENERIC_SNBGBASE64RECORDS_H_
#define NIMBRAGENERIC_SNBGBASE64RECORDS_H_

#include "nimbrageneric/strings/destructablestring.h"
#include "nimbrageneric/util/CNBGDestructableBuffer.h"

struct SNBGBase64EncodeParms {
  CNBGDestructableBuffer Buffer;  // the bytes to encode
};

struct SNBGBase64EncodeResult {
  destructablestring Base64EncodedData;
};

struct SNBGBase64DecodeParms {
  destructablestring Base64Data;  // the text to decode
};

struct SNBGBase64DecodeResult {
  CNBGDestructableBuffer DecodedBuffer;
};

#endif  // NIMBRAGENERIC_SNBGBASE64RECORDS_H_
