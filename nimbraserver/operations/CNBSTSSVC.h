// CNBSTSSVC: one call of one vault service. The transactions manager builds the operation of the
// service's class from the caller's request record and result records, runs it (Execute: an
// executer that fits the vault calls the request stub on a pooled connection), lets it convert
// the reply into the result records (RunProcessOutput) and deletes it.
//
//   CNBSTSSVCSafeOpen op(host, request, &safe);
//   int rc = op.Execute();                  // 0, or a negative message number / -1
//   if (rc == 0) rc = op.RunProcessOutput(); // the reply into |safe|; never throws
//
// The host is the operations' view of the session transactions manager: it runs the executer
// and counts live operations. Result codes: 0 success, a negative message number recorded in
// the thread's CNBGError, or -1 when only the communication block's error text holds the reason.
#ifndef NIMBRASERVER_OPERATIONS_CNBSTSSVC_H_
#define NIMBRASERVER_OPERATIONS_CNBSTSSVC_H_

#include <array>
#include <cstdint>
#include <memory>

#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/strings/CNBGVaultFileName.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/strings/Stringic.h"
#include "qelglbl/transport/Comm_server_block.h"
#include "qelglbl/requests/uxrsserv.h"

class CNBSTSSVC;
class INBSFilesCacheUpdate;
struct SNBGFile;
struct SNBSVirusSafeSuffix;
class INBSSafesCacheUpdate;

// The block every request stub reads first.
using UXRSServiceContext = UXRSRequestContext;

// The session instance's one-shot server-reply callback: it receives the reply
// (UXRSServiceOutput) of the next operation that has one.
using NBSServerReplyCallback = int (*)(void* reply);

// What an operation needs of the transactions manager that created it.
class INBSOperationHost {
 public:
  virtual ~INBSOperationHost() = default;
  // True while a bundle is being collected.
  virtual bool IsBundleOpen() const = 0;
  // +1 when an operation is built, -1 when it goes (only while no bundle is open).
  virtual void CountLiveOperation(int delta) = 0;
  // Creates the executer that fits the vault for |operation|, runs it and deletes it; its
  // result becomes the operation's result code.
  virtual int RunExecuter(CNBSTSSVC& operation) = 0;
  // The communication block that new operations take (their context's block). Default: none.
  virtual Comm_server_block* GetOperationBlock() { return nullptr; }
  // Where the safe operations record what they learnt; null: the session keeps no caches.
  virtual INBSSafesCacheUpdate* GetSafesCacheUpdate() { return nullptr; }
  // Where the file and folder operations record what they changed; null: no files cache.
  virtual INBSFilesCacheUpdate* GetFilesCacheUpdate() { return nullptr; }
  // The id of the file category |name| of |safe| into |out_id| (|id|: the id the caller gave);
  // 0, or the coded failure that ends the operation before it is sent. Default: the caller's
  // id as it is.
  virtual int LookUpFileCategoryId(const Stringic& safe, const CNBGI18NString& name, int32_t id,
                                   int32_t& out_id) {
    (void)safe;
    (void)name;
    out_id = id;
    return 0;
  }
  // The direct run of |operation| (no executer, no recovery): the instance must be logged on,
  // the session key is applied and the pooled sockets taken around the operation's own request
  // (RunOwnRequest), and the key is checked after it when it was applied. 0 when the request
  // succeeded; a failed request gives the failure its error text names (recorded, unlogged when
  // the instance ignores that message); or the failure that kept it from running. Default:
  // nothing to run on (-1).
  virtual int RunDirect(CNBSTSSVC& operation) {
    (void)operation;
    return -1;
  }
  // The operation that the open bundle collected at |index|; null when there is none.
  virtual CNBSTSSVC* GetBundledOperation(int index) {
    (void)index;
    return nullptr;
  }
  // The SessionInstanceOptions of the instance the operations run on. Default: none.
  virtual uint32_t GetInstanceOptions() { return 0; }
  // The instance's one-shot server-reply callback, cleared as it is taken; null when none is
  // set. Default: none.
  virtual NBSServerReplyCallback TakeServerReplyCallback() { return nullptr; }
};

// A request stub as the executer calls it.
using NBSRequestStub = int (*)(UXRSServiceContext* context, void* arguments);

class CNBSTSSVC {
 public:
  CNBSTSSVC(INBSOperationHost& host, const Stringic& safe_name, Comm_server_block* block);
  CNBSTSSVC(const CNBSTSSVC&) = delete;
  CNBSTSSVC& operator=(const CNBSTSSVC&) = delete;
  virtual ~CNBSTSSVC();

  // Converts the reply into the caller's result records.
  virtual int ProcessOutput() = 0;
  // Called by the executer instead of a request stub when the operation has none.
  virtual int RunOwnRequest() { return -1; }
  // Per-record processing: 1 leaves the record to ProcessOutput. |data| holds |size| bytes (no
  // data: the end of the reply); nothing is read beyond them.
  virtual int ProcessReplyRecord(uint32_t index, uint32_t record_type, const void* data,
                                 uint32_t size);
  // True when the operation takes its reply records one by one through ProcessReplyRecord even
  // where the session instance does not ask for it: a list whose entries stream to a consumer
  // (records/SNBGListStream.h), so that the reply's records are never held whole.
  virtual bool TakesRecordsOneByOne() const { return false; }
  // -1: nothing to update.
  virtual int UpdateMetaDataCache() { return -1; }
  virtual MuscleString GetLogDescription() const { return MuscleString(); }
  // True for the operations whose reply is one file record for the caller's SNBGFile
  // (CNBSTSSVCwithFilesListOutput).
  virtual bool HasFilesListOutput() const { return false; }
  // Called after a successful run; the operations with a reply hand it to the instance's
  // one-shot server-reply callback. 0, or the callback's result.
  virtual int RunServerReplyCallback() { return 0; }
  // Takes the current seal of the operation's block into its request again (the full
  // impersonation after the impersonating session was made anew); nothing for the others.
  virtual void RefreshSeal() {}

  // Runs the operation through the host's executer; an operation whose construction already
  // failed is not sent and keeps its code.
  int Execute();
  // Runs the operation's own request through the host without an executer and without
  // recovery (the bundle execution); the host's status (INBSOperationHost::RunDirect) becomes
  // the result code.
  int ExecuteDirect();
  // ProcessOutput at the operation boundary: anything it throws (an assertion included) becomes
  // a negative status with its text in the thread's error, stored as the result code.
  int RunProcessOutput();

  // Asks the vault of |block| for its virus-safe file suffixes ("GetVirusSafeFSuffixesServ"):
  // 0 with one entry per record (null and 0 without records), else the stub's status with the
  // list null and the count -1 (the reason in the block's error text).
  static int GetVirusSafeFileSuffixes(void* owner, Comm_server_block* block,
                                      std::unique_ptr<SNBSVirusSafeSuffix[]>& out_entries,
                                      int32_t& out_count);
  // The thread's current operation (null outside a run).
  static void SetCurrentOperation(CNBSTSSVC* operation);
  static CNBSTSSVC* GetCurrentOperation();

  // The reply's transaction id: the update sequence of the cache change.
  uint32_t GetCacheUpdateSequence() const { return m_context.uiTransactionId; }
  // True for the services that run without an open safe.
  virtual bool WorksWithoutOpenSafe() const { return false; }

  const Stringic& GetSafeName() const { return m_safeName; }
  const MuscleString& GetOperationName() const { return m_operationName; }
  NBSRequestStub GetRequestStub() const { return m_stub; }
  void* GetServiceArgs() const { return m_args; }
  UXRSServiceContext& GetServiceContext() { return m_context; }
  Comm_server_block* GetCommBlock() const { return m_block; }
  int GetResultCode() const { return m_resultCode; }
  void SetResultCode(int rc) { m_resultCode = rc; }
  INBSOperationHost& GetHost() const { return m_host; }
  // The reply wait, in whole seconds, that the protocol client takes from the operation for the
  // notification wait (the wait word of UXRSOwnerRecord in the owner field).
  void SetOwnerWaitSeconds(int32_t seconds);
  // The bundle header of the session's own services (keep-alive, tunnel, tickets): type 1, no
  // number, no name.
  void SetSessionBundleHeader() { SetBundleHeader(1, 0, nullptr); }

 protected:
  // Wires the stub and its arguments into the object and the context.
  void SetRequest(const char* operation_name, NBSRequestStub stub, void* args);
  // Bundle header of the context: type (low 16 bits), number, name cut to 9 characters.
  void SetBundleHeader(int32_t type, int16_t number, const char* name);

  INBSOperationHost& m_host;
  Stringic m_safeName;
  UXRSServiceContext m_context;
  NBSRequestStub m_stub = nullptr;
  void* m_args = nullptr;
  const char* m_preparedText = nullptr;
  int m_preparedParms = 0;
  int m_resultCode = 0;
  MuscleString m_operationName;
  std::array<uint8_t, 36> m_uiOwner{};
  Comm_server_block* m_block = nullptr;

 private:
  bool m_counted = false;
};

// The base of the services that return reply records: holds the reply.
class CNBSTSSVCwithServerReply : public CNBSTSSVC {
 public:
  CNBSTSSVCwithServerReply(INBSOperationHost& host, const Stringic& safe_name,
                           Comm_server_block* block);
  ~CNBSTSSVCwithServerReply() override;
  int ProcessOutput() override { return 0; }
  // The request of an operation without a request stub, whose prepared text its entry point
  // wrote: without that text "Internal Error (3604)" goes into the block's error text and the
  // result is -1; a text whose separators do not match its parameter count is refused (-1);
  // otherwise SendRequest, 0 when it succeeds, else -1.
  int RunOwnRequest() override;
  // Takes the instance's one-shot server-reply callback (clearing it) and, when one was set,
  // returns what it answers for this operation's reply; else 0.
  int RunServerReplyCallback() override;
  virtual int SendRequest() { return -1; }

  UXRSServiceOutput& GetServiceOutput() { return m_output; }

 protected:
  UXRSServiceOutput m_output{};
};

// The base of the operations whose reply is one file record for the caller's SNBGFile: the
// transfers of a file or an object and the operations on an open file. Each converts the record
// into its file itself; the base says that it has such an output and names the file and its
// vault path (folder, backslash, name), for the files cache of a bundle's execution.
class CNBSTSSVCwithFilesListOutput : public CNBSTSSVC {
 public:
  using CNBSTSSVC::CNBSTSSVC;
  bool HasFilesListOutput() const override { return true; }
  // The caller's file that the reply fills; null when the caller gave none.
  SNBGFile* GetFileOutput() const { return m_fileOutput; }
  const CNBGVaultFileName& GetVaultPath() const { return m_vaultPath; }
  void SetFileOutput(SNBGFile* file) { m_fileOutput = file; }
  // The path from the file's folder and name.
  void SetVaultPath(const char* folder, const char* name);

 private:
  SNBGFile* m_fileOutput = nullptr;
  CNBGVaultFileName m_vaultPath{""};
};

// The block's error text as the thread's error (component "QEL"), logged unless |no_log|;
// returns its message number. A text that begins with neither QEL nor GXRPT becomes NBSTM000S
// with the text after it, an empty text NBSTM003E; -1 without a block.
int NBSSetErrorFromReply(Comm_server_block* block, bool no_log);
// A legacy message code: "" -> 0; a code not of the QEL or GXRPT families becomes NBSTM000S;
// the first 9 characters go to |out| (10 bytes, may be null); returns the catalogue number.
int ConvertClientMessageCode(const char* code, char* out);

// MapBundleType: 1, 3 and 4 are kept, every other value becomes 0.
int16_t MapBundleType(int32_t type);

#endif  // NIMBRASERVER_OPERATIONS_CNBSTSSVC_H_
