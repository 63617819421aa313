// The flat (unpacked) structures of the session messages: what the pack routines read and the
// unpack routines write. Each is the newest layout of its type; older layouts unpack into the
// same structure. Fields sit back to back with no padding, integers in host order (the build
// is little-endian only: the walkers write these integers little-endian with shifts).
//
//   WireRequestHeader header{};
//   header.iCode = 317;
//   PackWireMessage(d, WireAsBytes(header), 0, wire, &read, &written);
#ifndef KEYWORDS_WIREMESSAGES_H_
#define KEYWORDS_WIREMESSAGES_H_

#include <bit>
#include <cstdint>

#include "nimbrageneric/util/BINVERSIONINFO.h"

static_assert(std::endian::native == std::endian::little,
              "flat structures are read as little-endian by the field walkers");

#pragma pack(push, 1)

// Message type 87: in front of every request and every reply, progress and status message.
struct WireRequestHeader {
  int32_t iTotalLength;  // 153 plus what follows the header
  int32_t iUserIndex;    // -1 before logon; reply 316: the keep-alive time
  int32_t iCode;         // 317 request; 318 working, 316 open data connection, 304 done
  char szUserName[129];
  int32_t iStatus;
  int32_t iTailLength;  // length of the plain tail after a sealed reply body
  int32_t iEntryCount;
};
static_assert(sizeof(WireRequestHeader) == 153, "request header flat size");

// Message type 90: one request of a request list. Its body (count - 40 bytes: 16 bytes of
// ticket, the request text, its NUL and a spare byte) follows the entry in the same buffer.
struct WireRequestListEntry {
  int32_t iUserIndex;
  int32_t iPair[2];  // message type 88, zeros in requests
  uint16_t uRequestFlags;
  int32_t iBodyLength;  // text length + 17
  uint8_t RequestIds[14];
  uint64_t pBody;  // never dereferenced by the walkers; unpacked as 0
};
static_assert(sizeof(WireRequestListEntry) == 40, "request list entry flat size");

// Message type 105: in front of a compressed reply body.
struct WireCompressedBlockHeader {
  uint32_t uUncompressedLength;
  uint16_t uMethod;  // 1 zlib, else run-length
};
static_assert(sizeof(WireCompressedBlockHeader) == 6, "compressed block header flat size");

// Message type 92 (and record type 57).
struct WireSealSettings {
  int32_t iCipherAlgId;
  int32_t iHashAlgId;
  uint8_t bSealKind;  // cipher suite version
  uint8_t Reserved[15];
};
static_assert(sizeof(WireSealSettings) == 24, "seal settings flat size");

// Message type 93 (and record type 56) is a BINVERSIONINFO.
static_assert(sizeof(BINVERSIONINFO) == 8, "version flat size");

// Message type 116: second message of the session key block.
struct WireSessionKeyHeader {
  int32_t iBlockKind;  // 1
  BINVERSIONINFO ClientVersion;
  uint8_t Reserved[8];
};
static_assert(sizeof(WireSessionKeyHeader) == 20, "session key header flat size");

// Message type 115: the 86 random bytes of the session key seed (encrypted before sending).
struct WireSessionKeySeed {
  uint8_t Seed[64];
  uint8_t SeedTail[22];
};
static_assert(sizeof(WireSessionKeySeed) == 86, "session key seed flat size");

// Message type 94: first message of the logon reply.
struct WireLogonReplyHeader {
  WireSealSettings SealSettings;
  BINVERSIONINFO VaultVersion;
  char szSeparator[5];
  char szFlagLetters[35];  // [0] 'U' for UTF-8, [1] the authentication method letter
  uint8_t KeyMaterial[64];
};
static_assert(sizeof(WireLogonReplyHeader) == 136, "logon reply header flat size");

// Message type 99.
struct WireReauthenticationResult {
  uint8_t SessionKey[80];
  uint8_t bReason;  // 0 done, 8 a SecurID step follows
};
static_assert(sizeof(WireReauthenticationResult) == 81, "re-authentication result flat size");

// Message type 109.
struct WireSrpServerValues {
  uint8_t ServerPublic[256];  // B, big-endian
  uint8_t Salt[10];
};
static_assert(sizeof(WireSrpServerValues) == 266, "SRP server values flat size");

// Message type 110.
struct WireSrpClientValues {
  uint8_t ClientPublic[256];  // A, big-endian, left-padded
  uint8_t ClientProof[64];
};
static_assert(sizeof(WireSrpClientValues) == 320, "SRP client values flat size");

// Message type 113: the RADIUS state the vault gave in its last challenge (empty at first),
// then the password, or in a challenge round the user's answer.
struct WireRadiusLogonData {
  char szState[256];
  char szAnswer[100];
};
static_assert(sizeof(WireRadiusLogonData) == 356, "RADIUS logon data flat size");

// Message type 119.
struct WireLdapLogonData {
  char szPassword[2560];
};
static_assert(sizeof(WireLdapLogonData) == 2560, "LDAP logon data flat size");

// Message type 97 (and record type 42): in front of the file data of a store or retrieve.
struct WireFileHeader {
  int64_t i64DataLength;
  uint8_t FileKey[80];
  uint8_t KeyDigest[64];
  int64_t i64LocalFileSize;
  int32_t iFlags;
  int32_t iReserved;
  char szFileName[261];
  int32_t iSymAlgId;
  int32_t iHashAlgId;
};
static_assert(sizeof(WireFileHeader) == 437, "file header flat size");

// Message type 98: after the last data block.
struct WireFileTrailer {
  uint8_t FileDigest[64];
  uint8_t FileSignature[64];
  uint8_t KeyMaterial[80];
  int32_t iOffsetEntries;
};
static_assert(sizeof(WireFileTrailer) == 212, "file trailer flat size");

// Message type 101: the chunk index, then |count| offset pairs.
struct WireOffsetPair {
  int64_t i64UncompressedOffset;
  int64_t i64CompressedOffset;
};
struct WireOffsetTableChunkHead {
  int64_t i64ChunkIndex;
};
static_assert(sizeof(WireOffsetPair) == 16 && sizeof(WireOffsetTableChunkHead) == 8,
              "offset table chunk flat sizes");

// Message type 102: in front of the data of one file block.
struct WireFileBlockHeader {
  int64_t i64DataLength;
  int32_t iLeadingBytes;  // bytes of the first block before the requested range
  int32_t iValue2;
  int64_t i64Value3;
  int32_t iValue4;
  uint8_t FileKey[80];
  uint8_t KeyDigest[64];
  int32_t iFlags;  // 0x01 compressed, 0x04 a vector per block
  int32_t iValue5;
  char szFileName[261];
};
static_assert(sizeof(WireFileBlockHeader) == 441, "file block header flat size");

// Record type 48: the state of an interrupted store, as the vault reports it.
struct WireTransferDetails {
  int64_t i64FileSize;    // the local file size of the store's header
  uint8_t KeyBlob[80];    // the header's key field
  int32_t iHashAlgId;     // the digest's algorithm
  int64_t i64RecordsDone;  // blocks the vault holds
  uint8_t InitialVector[16];
  char szFileName[261];  // the header's file name
};
static_assert(sizeof(WireTransferDetails) == 377, "transfer details flat size");

// Record type 49: a block that travels in the reply itself, after the reply records (the legacy
// output of the reply): TotalTransferSize bytes of chaining value and encrypted blocks.
struct WireDirectReadBlock {
  int64_t i64TotalTransferSize;
  int32_t iCompBlockOffset;
  int32_t iCompBlockLength;
  int64_t i64InitialDataOffset;
  int32_t iDataLength;
  uint8_t FileKey[80];
  uint8_t SafeKeyHash[64];
  uint8_t mdFileHash[64];  // digest of the records that follow
  uint8_t IV[16];
  int32_t iOptions;  // bit 0 compressed; bit 2 the records carry no chaining value of their own
  int32_t iProductVersion;
};
static_assert(sizeof(WireDirectReadBlock) == 260, "direct-read block flat size");

// Record type 51: a digest state and the chaining value after a given block.
struct WireSeekWriteBlock {
  int64_t i64CurrentRecord;
  uint8_t StoredMdCtx[720];
  uint8_t LastIV[16];
};
static_assert(sizeof(WireSeekWriteBlock) == 744, "seek-write block flat size");

#pragma pack(pop)

#endif  // KEYWORDS_WIREMESSAGES_H_
