// The parameter and result records of CNBGCryptoSvcs::Base64Encode and Base64Decode.
//
//   SNBGBase64EncodeParms parms;
//   parms.DataToEncode.Assign(bytes, bytes_len);
//   SNBGBase64EncodeResult result;
//   if (svcs->Base64Encode(parms, result) == 0) { use(result.Base64EncodedData.Cstr()); }
//
// Both sides may hold secrets (keys, tickets), so every member wipes itself, and Reset wipes it
// too. The parameters are request records (GetStructVersion 1), the results result records (0);
// IsEqual and IsEqualTo (the same) compare the bytes. No copies.
#ifndef NIMBRAGENERIC_SNBGBASE64RECORDS_H_
#define NIMBRAGENERIC_SNBGBASE64RECORDS_H_

#include "nimbrageneric/strings/destructablestring.h"
#include "nimbrageneric/util/CNBGDestructableBuffer.h"

// Same length and, when not empty, the same bytes.
inline bool SNBGSameBytes(const CNBGDestructableBuffer& a, const CNBGDestructableBuffer& b) {
  return a.GetSize() == b.GetSize() && (a.GetSize() == 0 || a.ToVector() == b.ToVector());
}

struct SNBGBase64EncodeParms {
  SNBGBase64EncodeParms() = default;
  SNBGBase64EncodeParms(const SNBGBase64EncodeParms&) = delete;
  SNBGBase64EncodeParms& operator=(const SNBGBase64EncodeParms&) = delete;
  int GetStructVersion() const { return 1; }
  bool IsEqual(const SNBGBase64EncodeParms& other) const {
    return SNBGSameBytes(DataToEncode, other.DataToEncode);
  }
  bool IsEqualTo(const SNBGBase64EncodeParms& other) const { return IsEqual(other); }
  void Reset() { DataToEncode.Clear(); }

  CNBGDestructableBuffer DataToEncode;  // the bytes to encode
};

struct SNBGBase64EncodeResult {
  SNBGBase64EncodeResult() = default;
  SNBGBase64EncodeResult(const SNBGBase64EncodeResult&) = delete;
  SNBGBase64EncodeResult& operator=(const SNBGBase64EncodeResult&) = delete;
  int GetStructVersion() const { return 0; }
  bool IsEqual(const SNBGBase64EncodeResult& other) const {
    return Base64EncodedData.Equals(other.Base64EncodedData);
  }
  bool IsEqualTo(const SNBGBase64EncodeResult& other) const { return IsEqual(other); }
  void Reset() { Base64EncodedData.Wipe(); }

  destructablestring Base64EncodedData;
};

struct SNBGBase64DecodeParms {
  SNBGBase64DecodeParms() = default;
  SNBGBase64DecodeParms(const SNBGBase64DecodeParms&) = delete;
  SNBGBase64DecodeParms& operator=(const SNBGBase64DecodeParms&) = delete;
  int GetStructVersion() const { return 1; }
  bool IsEqual(const SNBGBase64DecodeParms& other) const {
    return Base64Data.Equals(other.Base64Data);
  }
  bool IsEqualTo(const SNBGBase64DecodeParms& other) const { return IsEqual(other); }
  void Reset() { Base64Data.Wipe(); }

  destructablestring Base64Data;  // the text to decode
};

struct SNBGBase64DecodeResult {
  SNBGBase64DecodeResult() = default;
  SNBGBase64DecodeResult(const SNBGBase64DecodeResult&) = delete;
  SNBGBase64DecodeResult& operator=(const SNBGBase64DecodeResult&) = delete;
  int GetStructVersion() const { return 0; }
  bool IsEqual(const SNBGBase64DecodeResult& other) const {
    return SNBGSameBytes(DecodedBuffer, other.DecodedBuffer);
  }
  bool IsEqualTo(const SNBGBase64DecodeResult& other) const { return IsEqual(other); }
  void Reset() { DecodedBuffer.Clear(); }

  CNBGDestructableBuffer DecodedBuffer;
};

#endif  // NIMBRAGENERIC_SNBGBASE64RECORDS_H_
