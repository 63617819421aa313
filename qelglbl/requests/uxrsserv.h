// UXRSServ: the one entry through which every legacy vault service request is sent. A request
// stub builds the keyword request text of its service, calls UXRSServ and reads the reply out
// of a UXRSServiceOutput:
//
//   UXRSServiceOutput out;
//   InitServiceOutput(&out);
//   int rc = UXRSServ(context, &MyStub, text, 0, &out, nullptr, nullptr, code, nullptr);
//   if (rc == 0) { ...out.pRecords (8-byte index per record), out.pData, out.uDataLength... }
//   FreeServiceOutput(&out);
//
// Failures return -1 or a transport code with the text in the block's szErrorText. A request
// filed into a collecting bundle returns -1 with "QELCM061W Bundled transaction chained." and
// an empty output: the request waits for the bundle (BundleExecuteCallback, BUNDLEINFO.h).
#ifndef QELGLBL_UXRSSERV_H_
#define QELGLBL_UXRSSERV_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "nimbrageneric/util/BINVERSIONINFO.h"
#include "qelglbl/requests/BUNDLEINFO.h"

class NBVOutputRecordBase;

inline constexpr int kRequestContextSize = 70;
// The service-call trace line, with its NUL.
inline constexpr size_t kServiceTraceLineSize = 22201;

// The context of one service call, filled by the operation and passed through its stub.
struct UXRSRequestContext {
  int iSize = kRequestContextSize;
  Comm_server_block* pBlock = nullptr;
  // The operation's owner record, handed to the user-interface callbacks; for request code
  // 249 it is a UXRSOwnerRecord.
  void* pOwner = nullptr;
  const BINVERSIONINFO* pClientVersion = nullptr;
  void* pStubParameters = nullptr;
  BUNDLEINFO* pOpenBundle = nullptr;
  uint8_t RequestIds[kRequestIdsSize] = {};
  UXRSParameterCopier pfnCopyParameters = nullptr;
  uint32_t uiTransactionId = 0;  // out
};

// The part of an owner record that the frame exchange reads: the wait time in seconds of the
// WaitForNotification service (request code 249), its last member.
struct UXRSOwnerRecord {
  void* pOperation = nullptr;
  int32_t iWaitSeconds = 0;
};

using UXRSFreeFunction = void (*)(void* buffer);

// The reply of one service call as the caller sees it. The buffer holds the record index, the
// reply data and the legacy binary output; it belongs to the output.
struct UXRSServiceOutput {
  uint8_t* pData;        // reply data, after the per-record index
  uint32_t uDataLength;  // Output_size minus 8 per record
  uint32_t uRawLength;   // legacy binary output after the reply data
  uint32_t uRecordCount;
  void* pBuffer;
  UXRSFreeFunction pfnFree;
  uint8_t* pRecords;  // the index: 8 bytes (record type, offset) per record
  uint32_t uRecordCount2;
};

// Sends one request (or files it in the context's open bundle). See the file comment.
int UXRSServ(UXRSRequestContext* context, UXRSStubFunction stubFunction, const char* requestText,
             uint16_t requestFlags, UXRSServiceOutput* output, UXRSReplyCallback replyCallback,
             void* callbackData, int requestCode, NBVOutputRecordBase* targetRecord);

// Zeroes every field; returns 1.
int InitServiceOutput(UXRSServiceOutput* output);
// Frees pBuffer through pfnFree (or the standard release), then zeroes the buffer, data,
// lengths, record count and free function; returns 1.
int FreeServiceOutput(UXRSServiceOutput* output);

// The flat bytes of reply record |index| (< uRecordCount), from its offset to the next record's
// or the end of the data, with its type in |out_type|. An index entry that points outside the
// data gives an empty span and type -1, so that no reader takes bytes the reply does not hold.
std::span<const uint8_t> ServiceOutputRecord(const UXRSServiceOutput& output, uint32_t index,
                                             int32_t& out_type);
// The standard release of reply buffers.
void FreeReplyBuffer(void* buffer);

// The service-call trace line: "Service call by User: <user> (Bundle=yes|no) Parm: " and the
// service name and first parameter, secret values as "*". Written into |out_line| (at most
// |out_size| - 1 characters), to the request and reply trace (LogCMLTTrace), and returned.
const char* LogServiceCall(const char* requestText, const Comm_server_block* block, bool inBundle,
                           char* out_line, size_t out_size);
// The same line written to the request and reply trace when that trace takes it; when it does
// not, the line (the keywords by name, the secrets masked) is not built.
void TraceServiceCall(const char* requestText, const Comm_server_block* block, bool inBundle);

// Wipes the local file and its resume companion (the path with "md.tmp" appended) when they
// exist.
void WipeTransferFiles(const char* localPath);

#endif  // QELGLBL_UXRSSERV_H_
