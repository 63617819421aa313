// StubFrame: the one frame that every request stub of the vault services runs. A stub is made
// from its row of services/VaultServices.def: its build function writes the service's
// parameters through a StubRequestWriter, and RunServiceStub does the rest:
//
//   1. a request builder with the session's separator and the vault's version, reserved at
//      22,000 characters, and the service name as keyword 0;
//   2. the build function: each parameter by keyword number, those the vault's version does not
//      know left out (a protocol exception here is caught: its reason goes to the block's error
//      text, the stub returns its code, or -1 for the services marked so, and nothing is sent);
//   3. CheckRequestSeparators: a value that holds the separator is refused with QELCM068S and
//      -1 before anything is sent;
//   4. the request log (the protocol logger, mask 8): every parameter by name, the value of a
//      secret keyword as "*";
//   5. UXRSServ with the request context, the stub's entry as reply id, the text, the legacy
//      request code and a local reply area;
//   6. the reply handed to the caller's reply area as the row's reply handling says.
//
// Statuses: 0 success; -1, or a protocol exception's code, on failure, with the error text in
// the communication block; the file-details handling also gives 1 for a reply without data.
// A stub touches only its locals, the input block and the communication block, which the caller
// holds for the call; stubs keep no state between calls.
#ifndef SERVICES_STUBFRAME_H_
#define SERVICES_STUBFRAME_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "keywords/KeywordTable.h"
#include "nimbrageneric/NimbraSedes/NBVServiceInParms.h"
#include "nimbrageneric/NimbraSedes/NBVVersionConstants.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NDestructibleString.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "qelglbl/transport/Comm_server_block.h"
#include "qelglbl/transport/QelMessages.h"
#include "qelglbl/requests/uxrsserv.h"

// How a parameter's value is written (the names are the writer's adders).
enum class StubEncoding : uint8_t {
  kText,           // narrow text as it is; null gives an empty value
  kString,         // the bytes of a std::string
  kI18N600,        // Unicode: local code page for vaults older than 6.00, else UTF-8
  kI18N700,        // the same with 7.00
  kInt64,          // signed decimal
  kOptionalInt64,  // signed decimal when present, else an empty value
  kYesNo,          // "Y" for non-zero, else "N"
  kFlagText,       // "Y" or "N", as the older stubs write a flag (the same bytes)
  kPair,           // two narrow texts joined by a backslash
  kI18NPair700,    // two Unicode texts joined by a backslash, each as kI18N700
  kWordPair,       // (high << 16) | low 16 bits, as decimal
  kSecretI18N700,  // a destructible Unicode string: its narrow mirror, else as kI18N700
};

// What a stub does with the reply after UXRSServ succeeded.
enum class StubReply : uint8_t {
  kCopy,           // the caller's reply area is freed and receives the reply
  kCopyOrDiscard,  // as kCopy when the block has a reply area, else the reply is freed
  kCopyWhenData,   // -1 for a reply without data; otherwise as kCopyOrDiscard
  kCopyIfData,     // a reply without data leaves the caller's area as it was; else as kCopy
  kDiscard,        // the reply is freed
  // As kCopyOrDiscard whatever the outcome, a request refused before it was sent included (the
  // caller's area is then emptied); the status follows the call.
  kHandOver,
  kFileDetails,    // the last file record (type 12) into the block's file record; 1 without data
  // The reply data, at most one flat file record, into the block's file record when it gives
  // one and the reply has data; the reply is freed.
  kDataIntoBuffer,
  // The reply data begins with the changed file's flat record: it goes into the block's file
  // record, and the caller's reply area receives the data after it. A reply that has data but
  // not a whole record is refused (QELCM023S, -1).
  kFileRecordAndRest,
  // As kFileRecordAndRest, and the data after the record is one 4-byte record; a reply without
  // data fails (-1, no error text).
  kFileRecordAndFlags,
  // As kCopyOrDiscard, the reply area counted in records of kFileCategoryRecordSize bytes.
  kCopyOrDiscardCategories,
  // The backup replies: a reply without data is freed and the caller's area left as it was;
  // otherwise as kCopy; a reply area without a record index is then counted in records of
  // kBackupFileRecordSize bytes (the backup file lists) or of kReplicationFlagRecordSize bytes
  // (the replication query), one with an index keeps the index's count.
  kCopyCountedBackupFiles,
  kCopyCountedReplicationFlags,
};

// Bits of a service's options.
enum : uint32_t {
  kStubPlain = 0,
  // A protocol exception while the request is built gives -1 instead of its code.
  kStubExceptionGivesMinusOne = 1,
  // The separator check's status (-2 for an empty separator) and UXRSServ's go back as they
  // are, not as -1.
  kStubStatusAsItIs = 2,
};

// What a row says of one parameter.
struct StubParmInfo {
  int32_t keyword;  // the registry's number (keywords/Keywords.def)
  StubEncoding encoding;
  BINVERSIONINFO gate;  // sent only to vaults not older than this; VERSION_ANY: always
  bool conditional;     // sent only when the row's condition holds
  bool secret;          // the request log shows "*" for the value
};

// What a row says of one service.
struct StubServiceInfo {
  const char* stub;     // the operation name: the stub is <stub>Request
  const char* service;  // the value of keyword 0
  int32_t request_code;
  StubReply reply;
  uint32_t options;
  std::span<const StubParmInfo> parms;  // in request order, the service name first
  std::span<const int32_t> replies;     // the reply record types the vault answers with
  // The other service of a stub that serves two ("UpdSafe" beside "AddSafe"), chosen by the
  // input block; null when the stub has one.
  const char* alternate_service;
  int32_t alternate_code;
};

// Version gates of the table that the reply records' version constants do not name.
inline constexpr BINVERSIONINFO kVaultVersion1_41 = {1, 41, kBinVersionAnyPart, kBinVersionAnyPart};
inline constexpr BINVERSIONINFO kVaultVersion1_60 = {1, 60, kBinVersionAnyPart, kBinVersionAnyPart};
inline constexpr BINVERSIONINFO kVaultVersion2_50 = {2, 50, kBinVersionAnyPart, kBinVersionAnyPart};
// Vaults newer than 2.0.0.727.
inline constexpr BINVERSIONINFO kVaultVersionAfter2_0_0_727 = {2, 0, 0, 728};

// The flat file record of the file-details handling when the vault answered without data: the
// size the record had as a fixed structure, zero-filled.
inline constexpr size_t kEmptyFileRecordSize = 2431;
// A file category value as the category services answer it.
inline constexpr size_t kFileCategoryRecordSize = 198;
// A backup file entry and a replication answer as the backup services count their replies.
inline constexpr size_t kBackupFileRecordSize = 279;
inline constexpr size_t kReplicationFlagRecordSize = 4;
// The record of the access mark that follows the file record of "ResetFileFlags".
inline constexpr size_t kAccessMarkRecordSize = 4;

// Values of the encodings that take two parts.
struct StubOptional {
  int64_t value;
  bool present;
};
struct StubTextPair {
  const char* first;
  const char* second;
};
struct StubI18NPair {
  CNBGI18NString* first;
  CNBGI18NString* second;
};
struct StubWordPair {
  int32_t low;
  int32_t high;
};

namespace stub_frame_detail {

constexpr bool SameText(const char* a, const char* b) {
  size_t i = 0;
  while (a[i] != '\0' && a[i] == b[i]) {
    ++i;
  }
  return a[i] == b[i];
}

}  // namespace stub_frame_detail

// The keyword number of |key|: a keyword's class word (the WORD of keywords/Keywords.def,
// unique), or its name as that table spells it when no other keyword has that name. A key that
// is neither does not compile; of the names that two keywords share ("SafeOptions" 285 and 325,
// "ServiceBehaviourOptions" 308 and 339) write the class word.
consteval int32_t KeywordNumberOf(const char* key) {
  for (const KeywordInfo& k : kKeywords) {
    if (stub_frame_detail::SameText(k.class_word, key)) {
      return k.number;
    }
  }
  int32_t found = -1;
  int matches = 0;
  for (const KeywordInfo& k : kKeywords) {
    if (stub_frame_detail::SameText(k.name, key)) {
      found = k.number;
      ++matches;
    }
  }
  if (matches != 1) {
    throw "no keyword, or two keywords, of that name: write the keyword's class word";
  }
  return found;
}

// Vaults older than 5.0 number the keywords from ConfirmationHandling to MaxFilesNumber one
// lower; the vault reads the numbers it knows. Returns the number to write.
int32_t KeywordNumberForVault(int32_t keyword, const BINVERSIONINFO& vault_version);

// Writes the parameters of one request. Values go through NBVServiceInParms; each adder takes
// the registry's keyword number and writes the vault's number for it.
class StubRequestWriter {
 public:
  // |block| and |info| must outlive the writer; the block's separator and version are read
  // once.
  StubRequestWriter(Comm_server_block& block, const StubServiceInfo& info);
  StubRequestWriter(const StubRequestWriter&) = delete;
  StubRequestWriter& operator=(const StubRequestWriter&) = delete;

  // True when the vault is not older than |gate|.
  bool From(const BINVERSIONINFO& gate) const;
  const BINVERSIONINFO& VaultVersion() const { return vault_version_; }
  const Comm_server_block& Block() const { return block_; }

  void Text(int32_t keyword, const char* value);
  void String(int32_t keyword, const std::string& value);
  void I18N600(int32_t keyword, CNBGI18NString* value);
  void I18N600(int32_t keyword, CNBGI18NString&& value) { I18N600(keyword, &value); }
  void I18N700(int32_t keyword, CNBGI18NString* value);
  void I18N700(int32_t keyword, CNBGI18NString&& value) { I18N700(keyword, &value); }
  void Int64(int32_t keyword, int64_t value);
  void OptionalInt64(int32_t keyword, StubOptional value);
  void YesNo(int32_t keyword, int value);
  void FlagText(int32_t keyword, int value);
  void Pair(int32_t keyword, StubTextPair value);
  void I18NPair700(int32_t keyword, StubI18NPair value);
  void WordPair(int32_t keyword, StubWordPair value);
  void SecretI18N700(int32_t keyword, CNBGI18NDestructibleString* value);

  // Sends the request as the service's alternate when |on|. Must come before the first
  // parameter: the service name is written with it.
  void UseAlternate(bool on);
  const char* ServiceName() const;
  int32_t RequestCode() const;
  // Writes the service name as keyword 0 unless it is written already. Every adder does this
  // first; the frame does it after a build function that wrote no parameter.
  void EnsureServiceName();

  // Writes |message| into the block's error text and returns -1: the build function refuses
  // the request before anything is sent.
  int Refuse(QelMsg message);

  // The request text so far (the service name first once the frame wrote it).
  const std::string& RequestText() const { return parms_.GetText(); }
  uint32_t ParmsCount() const { return parms_.GetParmsCount(); }
  // The request as the log shows it: "Name=value" for each parameter, joined by ", ", with "*"
  // for the value of every secret keyword.
  std::string MaskedText() const;

 private:
  struct Item {
    int32_t keyword;
    size_t value_begin;
    size_t value_end;
  };
  // Runs |add| for the vault's number of |keyword| and notes where the value lies.
  void Add(int32_t keyword, const std::function<void(int32_t)>& add);

  Comm_server_block& block_;
  const StubServiceInfo& info_;
  bool alternate_ = false;
  bool named_ = false;
  BINVERSIONINFO vault_version_;
  NBVServiceInParms parms_;
  std::vector<Item> items_;
};

// Where a stub hands the reply: the caller's reply area (null: none) and, for the file-details
// handling, the caller's file record.
struct StubReplyTarget {
  UXRSServiceOutput* output = nullptr;
  std::vector<uint8_t>* file_record = nullptr;
  // The flag word the protocol client receives with the request (0 for most services).
  uint16_t request_flags = 0;
};

// The frame of every stub (the steps in the file comment). |build| writes the parameters after
// the service name and returns 0, or the stub's result when it refuses the request.
int RunStubFrame(UXRSRequestContext* context, const StubServiceInfo& info,
                 UXRSStubFunction reply_id, const StubReplyTarget& target,
                 const std::function<int(StubRequestWriter&)>& build);

// Builds |info|'s request for |block| as the frame would send it, without sending it: 0 with
// the text in |out_text|, or the frame's result (the error text in the block) when the build
// or the separator check refuses it. For tests and diagnostics.
int BuildStubRequest(Comm_server_block& block, const StubServiceInfo& info,
                     const std::function<int(StubRequestWriter&)>& build, std::string* out_text);

// Steps 1 to 3 and 4 of the frame for a stub that sends its request itself (a stub of
// NB_SERVICE_OWN_END): PrepareStubRequest builds and checks the request in |writer| and returns
// 0, or the stub's result; LogStubRequest writes the request log line.
int PrepareStubRequest(StubRequestWriter& writer, const StubServiceInfo& info,
                       Comm_server_block& block,
                       const std::function<int(StubRequestWriter&)>& build);
void LogStubRequest(const StubServiceInfo& info, const StubRequestWriter& writer);

// A stub of NB_SERVICE_OWN_END that sends its request once: builds the row's request for |in|
// with |build|, sends it with |callback| (none: null) and |data|, and releases the reply.
// 0, -1, or the build's refusal.
template <typename Input>
int SendStubRequestOnce(UXRSRequestContext* context, const StubServiceInfo& info,
                        UXRSStubFunction reply_id, Input& in,
                        int (*build)(StubRequestWriter&, Input&), UXRSReplyCallback callback,
                        void* data) {
  Comm_server_block& block = *context->pBlock;
  StubRequestWriter writer(block, info);
  if (const int refused = PrepareStubRequest(writer, info, block,
                                             [&](StubRequestWriter& w) { return build(w, in); });
      refused != 0) {
    return refused;
  }
  LogStubRequest(info, writer);
  UXRSServiceOutput reply;
  InitServiceOutput(&reply);
  const int rc = UXRSServ(context, reply_id, writer.RequestText().c_str(), 0, &reply, callback,
                          data, info.request_code, nullptr);
  FreeServiceOutput(&reply);
  return rc == 0 ? 0 : -1;
}

// Step 6 of the frame: hands |local|, the reply of a successful call, to |target| as |reply|
// says, and returns the stub's result (an error text goes into |block|). |local| is empty
// afterwards.
int HandStubReply(StubReply reply, const StubReplyTarget& target, UXRSServiceOutput& local,
                  Comm_server_block& block);

// The members of an input block that the frame reads, when the block has them.
template <typename Input>
StubReplyTarget ReplyTargetOf(Input& input) {
  StubReplyTarget target;
  if constexpr (requires { input.pOutput; }) {
    target.output = input.pOutput;
  }
  if constexpr (requires { input.pFileRecord; }) {
    target.file_record = input.pFileRecord;
  }
  if constexpr (requires { input.RequestFlags; }) {
    target.request_flags = input.RequestFlags;
  }
  return target;
}

template <typename Input>
int RunServiceStub(UXRSRequestContext* context, Input& input, const StubServiceInfo& info,
                   UXRSStubFunction reply_id, int (*build)(StubRequestWriter&, Input&)) {
  return RunStubFrame(context, info, reply_id, ReplyTargetOf(input),
                      [&](StubRequestWriter& w) { return build(w, input); });
}

// The stub as UXRSServ's reply id: a collected bundle runs it again with the same parameters.
template <typename Input, int (*Stub)(UXRSRequestContext*, Input*)>
int StubEntry(UXRSRequestContext* context, void* parameters) {
  return Stub(context, static_cast<Input*>(parameters));
}

#endif  // SERVICES_STUBFRAME_H_
