// I18NSerializedStringBufferHeaderNG: the header record in front of a serialised Unicode string
// (CNBGI18NString::Serialize, method UNICODE_HEADER). It is a reply record of the protocol value
// layer whose nine fields all start at 6.00 and travel big-endian; its negative record type
// keeps the 4-byte type header off the wire. Only CNBGI18NString makes it.
//
//   offset size field                         meaning
//    0      1   ucNotNullBytePrefix           0xBA (a first byte 0x00 is the empty string)
//    1      4   OverallBufferLength           header + text bytes
//    5      2   usBufferHeaderLength          27; the text starts here
//    7      2   usSerializationMethod         1 (2 accepted when reading)
//    9      2   usSerializationEncoding       3 UTF-16 LE, 2 UTF-8
//   11      4   uiOptions                     0; bit 0 read as the attach type
//   15      4   uiCodepageId                  the writer's code-page id (0 = default)
//   19      4   StringLength                  UTF-16 units, or UTF-8 bytes without the zero
//   23      4   SerializedStringBufferLength  text bytes (UTF-8: with its zero byte)
#ifndef NIMBRAGENERIC_NIMBRAI18N_I18NSERIALIZEDSTRINGBUFFERHEADERNG_H_
#define NIMBRAGENERIC_NIMBRAI18N_I18NSERIALIZEDSTRINGBUFFERHEADERNG_H_

#include <cstdint>

#include "nimbrageneric/NimbraSedes/NBVOutputFieldBaseType.h"
#include "nimbrageneric/NimbraSedes/NBVOutputRecord.h"

inline constexpr char I18NSerializedStringBufferHeaderNGName[] =
    "I18NSerializedStringBufferHeaderNG";

class I18NSerializedStringBufferHeaderNG
    : public NBVOutputRecord<-1025, I18NSerializedStringBufferHeaderNGName> {
 public:
  static constexpr uint8_t kNotNullBytePrefix = 0xBA;
  // 1 + 4 + 2 + 2 + 2 + 4 + 4 + 4 + 4 bytes, for peers from 6.00 on.
  static constexpr uint16_t kHeaderLength = 27;

  I18NSerializedStringBufferHeaderNG();

  // The bytes of the header that |peer| sends: kHeaderLength from 6.00 on, else 0.
  uint64_t WireLength(const BINVERSIONINFO* peer) const;

  NBVOutputFieldBaseType<uint8_t, VERSION_6_00, 0> ucNotNullBytePrefix;
  NBVOutputFieldBaseType<int32_t, VERSION_6_00, 0> OverallBufferLength;
  NBVOutputFieldBaseType<uint16_t, VERSION_6_00, 0> usBufferHeaderLength;
  NBVOutputFieldBaseType<uint16_t, VERSION_6_00, 0> usSerializationMethod;
  NBVOutputFieldBaseType<uint16_t, VERSION_6_00, 0> usSerializationEncoding;
  NBVOutputFieldBaseType<uint32_t, VERSION_6_00, 0> uiOptions;
  NBVOutputFieldBaseType<uint32_t, VERSION_6_00, 0> uiCodepageId;
  NBVOutputFieldBaseType<int32_t, VERSION_6_00, 0> StringLength;
  NBVOutputFieldBaseType<int32_t, VERSION_6_00, 0> SerializedStringBufferLength;
};

#endif  // NIMBRAGENERIC_NIMBRAI18N_I18NSERIALIZEDSTRINGBUFFERHEADERNG_H_
