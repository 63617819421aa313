#include "nimbraserver/operations/CNBSTSSVCOperations.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/core/NBVaultProtocolBaseException.h"
#include "nimbrageneric/NimbraSedes/NBVTicketRecords.h"
#include "nimbrageneric/NimbraSedes/NBVaultProtocolExceptions.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"
#include "nimbrageneric/crypto/SNBGBase64Records.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NBaseException.h"
#include "nimbraserver/agent/CNBSVault.h"
#include "nimbraserver/agent/NBSAgentLog.h"
#include "nimbraserver/operations/FilesListOutput2SNBGFile.h"
#include "nimbraserver/operations/NormalizeLogOutputList.h"
#include "nimbraserver/operations/INBSFilesCacheUpdate.h"
#include "nimbraserver/operations/INBSSafesCacheUpdate.h"
#include "platform/nbos_text.h"
#include "qelglbl/requests/uxrsserv.h"
#include "qelglbl/transfer/FileTransferSupport.h"
#include "qelglbl/transport/TSSessTcputil.h"
#include "records/SNBGListStream.h"
#include "services/FileTransferRequests.h"
#include "services/contentcheck/FileTypeRules.h"

namespace {

// --- Where each row's safe name comes from ---

template <typename R>
Stringic SafeName_kNoSafe(R&) {
  return Stringic();
}
template <typename R>
Stringic SafeName_SafeName(R& r) {
  return r.SafeName;
}
template <typename R>
Stringic SafeName_SafeNameUnicode(R& r) {
  return Stringic(r.GetSafeNameI18N().GetAscii());
}
// A safe-less search (bit 0 of the request's find options) has no safe of its own.
template <typename R>
Stringic SafeName_SearchSafe(R& r) {
  if ((static_cast<uint32_t>(r.OutputFlags) & 1u) != 0) {
    return Stringic();
  }
  return Stringic(r.GetSafeNameI18N().GetAscii());
}
template <typename R>
Stringic SafeName_SafePattern(R& r) {
  return Stringic(r.GetSafePatternI18N().GetAscii());
}
// The second name of the rename: the safe's current name.
template <typename R>
Stringic SafeName_CurrentName(R& r) {
  return r.SafeName;
}
template <typename R>
Stringic SafeName_TargetSafeName(R& r) {
  return r.TargetSafeName;
}

// The stubs' input blocks, the reply conversion and the cache updates of each service area are
// in the .inc file of its area (included below, inside this namespace); the generic passes over
// the table's rows stay here.

// --- The reply ---

const BINVERSIONINFO* VaultVersionOf(Comm_server_block* block) {
  return block != nullptr ? GetCommBlockVaultVersion(block) : GetClientVersion();
}

bool HasData(const UXRSServiceOutput& out) { return out.pData != nullptr && out.uDataLength > 0; }

// Calls |read| with the bytes of every record of |type|, in index order.
template <typename Read>
void ForEachRecord(const UXRSServiceOutput& out, int32_t type, Read&& read) {
  if (out.pRecords == nullptr || !HasData(out)) {
    return;
  }
  for (uint32_t i = 0; i < out.uRecordCount; ++i) {
    int32_t record_type = 0;
    std::span<const uint8_t> bytes = ServiceOutputRecord(out, i, record_type);
    if (record_type == type) {
      read(bytes);
    }
  }
}

// A protocol or Unicode exception of a record reader as the operation's coded message.
template <typename E>
int ReaderFailure(const E& e) {
  return CNBGError::Current().AddError(e.GetMessageCode().c_str(), e.GetCode(),
                                       MuscleString(e.Reason().c_str()), "NBVO", false);
}

// Runs |body| (which reads records); the readers' protocol and Unicode exceptions become the
// coded message, unless |guarded| is false (they leave the operation then).
template <typename Body>
int Guarded(bool guarded, Body&& body) {
  if (!guarded) {
    body();
    return 0;
  }
  try {
    body();
  } catch (const NBVaultProtocolBaseException& e) {
    return ReaderFailure(e);
  } catch (const CNBGI18NBaseException& e) {
    return ReaderFailure(e);
  }
  return 0;
}

// The list of a list result record.
std::vector<SNBGSafe*>& ListOf(SNBGSafesList& list) { return list.Safes; }
std::vector<SNBGSafeOwner*>& ListOf(SNBGSafeOwnersList& list) { return list.Owners; }
std::vector<SNBGFileCategory*>& ListOf(SNBGFileCategoriesList& list) { return list.Categorys; }
std::vector<SNBGSafeFileCategory*>& ListOf(SNBGSafeFileCategoriesList& list) {
  return list.Categorys;
}
std::vector<SNBGAccountMetadataItem*>& ListOf(SNBGAccountMetadataItemsList& list) {
  return list.Items;
}
std::vector<SNBGLocation*>& ListOf(SNBGLocationsList& list) { return list.Locations; }

// The member list of a details record and the reply record type of its members.
std::vector<SNBGGroupMember*>& MembersOf(SNBGGroupDetails& details) {
  return details.GroupMemberLists;
}
SNBGGroupDetails& DetailsOf(SNBGGroupDetails& details) { return details; }
constexpr int32_t MemberRecordType(const SNBGGroupDetails*) { return 5; }
#include "nimbraserver/operations/CNBSTSSVCNetworkAreaLists.inc"

#include "nimbraserver/operations/CNBSTSSVCUserOperations.inc"
std::vector<SNBGConfirmationStatus*>& ListOf(SNBGConfirmationStatusList& list) {
  return list.ConfirmationStatuss;
}
std::vector<SNBGRequest*>& ListOf(SNBGRequestList& list) { return list.Requests; }
std::vector<SNBGASMResults*>& ListOf(SNBGASMResultsList& list) { return list.ASMResults; }
std::vector<SNBGComponentAggregativeDetails*>& ListOf(SNBGComponentAggregativeDetailsList& list) {
  return list.ComponentAggregativeDetailss;
}
std::vector<SNBGComponentDrillDownDetails*>& ListOf(SNBGComponentDrillDownDetailsList& list) {
  return list.ComponentDrillDownDetailss;
}
std::vector<SNBGBackupFile*>& ListOf(SNBGBackupFilesList& list) { return list.BackupFiles; }
std::vector<SNBGTokenSigningPublicKeyInfo*>& ListOf(SNBGTokenSigningPublicKeyInfosList& list) {
  return list.TokenSigningPublicKeyInfos;
}

#include "nimbraserver/operations/CNBSTSSVCFilesListRecords.inc"

// The stream that takes the entries of a files or folders list as they are read, or null (no
// consumer streams the list; the other operations never stream).
template <typename Op>
SNBGListStream<SNBGFile>* StreamOf(Op& op) {
  if constexpr (Op::kReply == OperationReply::kFilesList) {
    return op.GetResult() != nullptr ? SNBGListStream<SNBGFile>::BoundTo(op.GetResult()->Files)
                                     : nullptr;
  } else {
    (void)op;
    return nullptr;
  }
}

// Calls |read| with the type and bytes of every record of |out|, in index order.
template <typename Read>
void ForEveryRecord(const UXRSServiceOutput& out, Read&& read) {
  if (out.pRecords == nullptr || !HasData(out)) {
    return;
  }
  for (uint32_t i = 0; i < out.uRecordCount; ++i) {
    int32_t type = 0;
    std::span<const uint8_t> bytes = ServiceOutputRecord(out, i, type);
    read(type, bytes);
  }
}

template <typename List>
using ElementOf = std::remove_pointer_t<
    typename std::remove_reference_t<decltype(ListOf(std::declval<List&>()))>::value_type>;

// No stream: the reply shapes whose results never stream.
struct NoListStream {
  void Fail(int) {}
  int failure() const { return 0; }
};

// True when the safes caches take the list |op| reads (the safes list, or the owners of a safe
// listed without an owner pattern, after a successful run): its elements are then held for
// them, whether a consumer streams the list or not.
template <typename Op>
bool CacheTakesList(Op& op) {
  if constexpr (std::is_same_v<typename Op::Result, SNBGSafesList>) {
    INBSSafesCacheUpdate* cache = op.GetHost().GetSafesCacheUpdate();
    return cache != nullptr && cache->MDCTakesSafesList();
  } else if constexpr (std::is_same_v<Op, CNBSTSSVCSafeOwners>) {
    INBSSafesCacheUpdate* cache = op.GetHost().GetSafesCacheUpdate();
    return cache != nullptr && CNBGI18NString(op.GetRequest().GetUserPatternI18N()).IsEmpty() &&
           cache->MDCTakesSafeOwnersList();
  } else {
    (void)op;
    return false;
  }
}

// The stream bound to the result list of |op| (records/SNBGListStream.h), or null: a files or
// folders list, the versions of a file, the found files of an extended search, and every list
// of one element per record of the row's type (safes, users, ...). While one is bound the
// operation takes its reply records one by one as they are decoded and holds none of them.
template <typename Op>
auto* BoundStream(Op& op) {
  constexpr OperationReply kReply = Op::kReply;
  if constexpr (kReply == OperationReply::kFilesList) {
    return StreamOf(op);
  } else if constexpr (kReply == OperationReply::kFileVersions) {
    return op.GetResult() != nullptr ? SNBGListStream<SNBGFile>::BoundTo(op.GetResult()->Files)
                                     : nullptr;
  } else if constexpr (kReply == OperationReply::kFindFilesEx) {
    return op.GetResult() != nullptr ? SNBGListStream<SNBGFileEX>::BoundTo(op.GetResult()->FileEXs)
                                     : nullptr;
  } else if constexpr (kReply == OperationReply::kLogRecords) {
    // The safe's and the user's log never stream: their request stubs take a reply without
    // indexed data for a failure, and records handed over one by one leave none.
    if constexpr (std::is_same_v<Op, CNBSTSSVCSafeLog> || std::is_same_v<Op, CNBSTSSVCUserLog>) {
      return static_cast<SNBGListStream<SNBGLogOutput>*>(nullptr);
    } else {
      return op.GetResult() != nullptr
                 ? SNBGListStream<SNBGLogOutput>::BoundTo(op.GetResult()->LogOutputs)
                 : nullptr;
    }
  } else if constexpr (kReply == OperationReply::kListAppend) {
    using Element = ElementOf<typename Op::Result>;
    return op.GetResult() != nullptr && !CacheTakesList(op)
               ? SNBGListStream<Element>::BoundTo(ListOf(*op.GetResult()))
               : nullptr;
  } else {
    (void)op;
    return static_cast<NoListStream*>(nullptr);
  }
}

// The normaliser of a streamed log: it hands each audit record on once it is whole.
template <typename Op>
LogOutputNormalizer& LogNormalizerOf(Op& op, const BINVERSIONINFO* version) {
  NBSLogStreamState& state = op.GetOwnRecord();
  if (state.normalizer == nullptr) {
    const SNBGSumLogParms* sum = nullptr;
    if constexpr (std::is_same_v<Op, CNBSTSSVCSumLog>) {
      sum = &op.GetRequest();
    }
    SNBGLogOutputList* list = op.GetResult();
    state.normalizer = std::make_shared<LogOutputNormalizer>(
        sum, version, [list](std::unique_ptr<SNBGLogOutput> record) {
          SNBGListStream<SNBGLogOutput>::Append(list->LogOutputs, std::move(record));
        });
  }
  return *state.normalizer;
}

// One reply record of |type| into the streamed result of |op|: the row's element handed on, a
// version named after the request, an identifier into the held identifiers, a found file held
// until its categories are read. A reader's exception leaves it.
template <typename Op>
void StreamRecord(Op& op, const BINVERSIONINFO* version, int32_t type,
                  std::span<const uint8_t> bytes) {
  constexpr OperationReply kReply = Op::kReply;
  if constexpr (kReply == OperationReply::kListAppend) {
    using Element = ElementOf<typename Op::Result>;
    if (type == Op::kRecordType) {
      if constexpr (kSNBGReadOverwritesAll<Element>) {
        if (auto* stream = SNBGListStream<Element>::BoundTo(ListOf(*op.GetResult()));
            stream != nullptr) {
          stream->Reused([&](Element& element) { element.ReadFromOutput(version, bytes); });
          op.SetReadARecord();
          return;
        }
      }
      auto element = std::make_unique<Element>();
      element->ReadFromOutput(version, bytes);
      SNBGListStream<Element>::Append(ListOf(*op.GetResult()), std::move(element));
      op.SetReadARecord();
    }
  } else if constexpr (kReply == OperationReply::kFileVersions) {
    VersionRecordInto(*op.GetResult(), version, type, bytes, &op.GetRequest());
  } else if constexpr (kReply == OperationReply::kLogRecords) {
    // An audit record (9) is whole once the categories after it (41) are read.
    NBSLogStreamState& state = op.GetOwnRecord();
    if (type == 9) {
      if (state.reading != nullptr) {
        LogNormalizerOf(op, version).Take(std::move(state.reading));
      }
      state.reading = std::make_unique<SNBGLogOutput>();
      std::span<const uint8_t> cursor = bytes;
      state.reading->ReadFromOutput(version, cursor);
    } else if (type == 41) {
      if (state.reading == nullptr) {
        const std::string name = Op::kOperationName;
        throw CNBGExceptionAssertion(
            MuscleString(
                (name + " output error: item [FileCategory] out of [LogOutput] context.").c_str()),
            -1, 0, MuscleString(name.c_str()), MuscleString("Nimb"),
            CNBGWinFSFileName(name.c_str()), __LINE__);
      }
      auto category = std::make_unique<SNBGFileCategory>();
      std::span<const uint8_t> cursor = bytes;
      category->ReadFromOutput(version, cursor);
      state.reading->FileCategories.Categorys.push_back(category.release());
    }
  } else if constexpr (kReply == OperationReply::kFindFilesEx) {
    SNBGFilesListEX& list = *op.GetResult();
    std::unique_ptr<SNBGFileEX>& pending = op.GetOwnRecord().pending;
    if (type == 13) {
      if (pending != nullptr) {
        SNBGListStream<SNBGFileEX>::Append(list.FileEXs, std::move(pending));
      }
      pending = std::make_unique<SNBGFileEX>();
      FilesListOutput2SNBGFile(version, bytes, nullptr, nullptr, pending->File);
    } else {
      SNBGFileEX* current = pending.get();  // a category goes to it, an identifier to |list|
      FoundRecordInto(list, current, version, type, bytes);
    }
  } else {
    (void)op;
    (void)version;
    (void)type;
    (void)bytes;
  }
}

// The end of a streamed result's records: the found file still held is handed on; a log's last
// audit record is normalised, and the log learns whether its data ended (called before the
// reply as well, it gives the answer of an empty log, which the end replaces).
template <typename Op>
void EndStreamedRecords(Op& op) {
  if constexpr (Op::kReply == OperationReply::kLogRecords) {
    NBSLogStreamState& state = op.GetOwnRecord();
    const BINVERSIONINFO* version = VaultVersionOf(op.GetCommBlock());
    if (state.reading != nullptr) {
      LogNormalizerOf(op, version).Take(std::move(state.reading));
    }
    op.GetResult()->EndOfData = LogNormalizerOf(op, version).End();
    state.normalizer.reset();
  } else if constexpr (Op::kReply == OperationReply::kFindFilesEx) {
    if (std::unique_ptr<SNBGFileEX>& pending = op.GetOwnRecord().pending; pending != nullptr) {
      SNBGListStream<SNBGFileEX>::Append(op.GetResult()->FileEXs, std::move(pending));
    }
  } else {
    (void)op;
  }
}

// The conversion of a streamed result after the run: the records the reply left indexed (none
// when they came one by one) go the same way, then the end; the first failure of a record
// taken one by one is the run's. |guarded| as for Guarded.
template <typename Op, typename Stream>
int ConvertStreamed(Op& op, Stream& stream, const BINVERSIONINFO* version, bool guarded) {
  if (stream.failure() != 0) {
    return stream.failure();
  }
  return Guarded(guarded, [&] {
    ForEveryRecord(op.GetServiceOutput(), [&](int32_t type, std::span<const uint8_t> bytes) {
      StreamRecord(op, version, type, bytes);
    });
    EndStreamedRecords(op);
  });
}

// The conversion of the row's shape.
template <typename Op>
int ConvertReply(Op& op, Comm_server_block* block) {
  if (op.GetResultCode() != 0) {
    return op.GetResultCode();
  }
  constexpr OperationReply kReply = Op::kReply;
  if constexpr (!std::is_same_v<typename Op::Result, void>) {
    if (op.GetResult() == nullptr) {
      return 0;
    }
  }
  if constexpr (kReply == OperationReply::kZero) {
    return 0;
  } else if constexpr (kReply == OperationReply::kResultCode) {
    return op.GetResultCode();
  } else if constexpr (kReply == OperationReply::kFileRecord) {
    return 0;  // the class's own AfterReply reads the transfer's file record
  } else if constexpr (kReply == OperationReply::kOwnReader) {
    return 0;  // the class's own AfterReply walks the tree of records
  } else if constexpr (kReply == OperationReply::kLogRecords ||
                       kReply == OperationReply::kLicenseReport) {
    return 0;  // the class's own AfterReply reads the log or licence records
  } else {
    UXRSServiceOutput& out = op.GetServiceOutput();
    const BINVERSIONINFO* version = VaultVersionOf(block);
    if constexpr (kReply == OperationReply::kRecordInto ||
                  kReply == OperationReply::kRecordIntoUnguarded ||
                  kReply == OperationReply::kOwnRecord) {
      auto& target = [&]() -> auto& {
        if constexpr (kReply == OperationReply::kOwnRecord) {
          return op.GetOwnRecord();
        } else {
          return *op.GetResult();
        }
      }
      ();
      return Guarded(kReply != OperationReply::kRecordIntoUnguarded, [&] {
        ForEachRecord(out, Op::kRecordType, [&](std::span<const uint8_t> bytes) {
          target.ReadFromOutput(version, bytes);
          op.SetReadARecord();
        });
      });
    } else if constexpr (kReply == OperationReply::kFoundUsers) {
      SNBGFindUser* current = nullptr;
      return Guarded(true, [&] {
        ForEveryRecord(out, [&](int32_t type, std::span<const uint8_t> bytes) {
          FoundUserRecordInto(*op.GetResult(), current, version, type, bytes);
        });
      });
    } else if constexpr (kReply == OperationReply::kDetailsWithMembers) {
      // The details record into the caller's details; every member record a new element of
      // its member list, whether a details record came before it or not.
      auto& result = *op.GetResult();
      using Member = std::remove_pointer_t<
          typename std::remove_reference_t<decltype(MembersOf(result))>::value_type>;
      return Guarded(true, [&] {
        ForEveryRecord(out, [&](int32_t type, std::span<const uint8_t> bytes) {
          if (type == Op::kRecordType) {
            DetailsOf(result).ReadFromOutput(version, bytes);
            op.SetReadARecord();
          } else if (type == MemberRecordType(&result)) {
            auto member = std::make_unique<Member>();
            member->ReadFromOutput(version, bytes);
            MembersOf(result).push_back(member.release());
          }
        });
      });
    } else if constexpr (kReply == OperationReply::kListAppend) {
      using Element = ElementOf<typename Op::Result>;
      auto& list = ListOf(*op.GetResult());
      if (auto* stream = BoundStream(op); stream != nullptr) {
        return ConvertStreamed(op, *stream, version, true);
      }
      const typename SNBGListStream<Element>::Hold held(CacheTakesList(op));
      return Guarded(true, [&] {
        ForEachRecord(out, Op::kRecordType, [&](std::span<const uint8_t> bytes) {
          auto element = std::make_unique<Element>();
          element->ReadFromOutput(version, bytes);
          SNBGListStream<Element>::Append(list, std::move(element));
          op.SetReadARecord();
        });
      });
    } else if constexpr (kReply == OperationReply::kFilesList) {
      // A streamed list took its entries one by one while the reply was decoded; the first
      // entry it could not read fails the run now.
      if (const auto* stream = StreamOf(op); stream != nullptr && stream->failure() != 0) {
        return stream->failure();
      }
      auto& request = op.GetRequest();
      auto& files = op.GetResult()->Files;
      return Guarded(true, [&] {
        ForEachRecord(out, Op::kRecordType, [&](std::span<const uint8_t> bytes) {
          auto file = std::make_unique<SNBGFile>();
          FilesListOutput2SNBGFile(version, bytes, request.SafeName.Cstr(),
                                   ListedFolder(request), *file);
          SNBGListStream<SNBGFile>::Append(files, std::move(file));
          op.SetReadARecord();
        });
      });
    } else if constexpr (kReply == OperationReply::kFindFiles) {
      // Not guarded: a reader's failure leaves the operation, and the run fails.
      if (out.pRecords == nullptr || !HasData(out)) {
        return 0;
      }
      for (uint32_t i = 0; i < out.uRecordCount; ++i) {
        int32_t type = 0;
        std::span<const uint8_t> bytes = ServiceOutputRecord(out, i, type);
        FoundRecordInto(*op.GetResult(), version, type, bytes);
      }
      return 0;
    } else if constexpr (kReply == OperationReply::kFindFilesEx) {
      if (auto* stream = BoundStream(op); stream != nullptr) {
        return ConvertStreamed(op, *stream, version, false);
      }
      if (out.pRecords == nullptr || !HasData(out)) {
        return 0;
      }
      for (uint32_t i = 0; i < out.uRecordCount; ++i) {
        int32_t type = 0;
        std::span<const uint8_t> bytes = ServiceOutputRecord(out, i, type);
        FoundRecordInto(*op.GetResult(), op.GetOwnRecord().current, version, type, bytes);
      }
      return 0;
    } else if constexpr (kReply == OperationReply::kFindFilesStats) {
      return Guarded(true, [&] {
        ForEveryRecord(out, [&](int32_t type, std::span<const uint8_t> bytes) {
          StatRecordInto(*op.GetResult(), version, type, bytes);
        });
      });
    } else if constexpr (kReply == OperationReply::kFindRecordings) {
      return Guarded(true, [&] {
        ForEachRecord(out, 83, [&](std::span<const uint8_t> bytes) {
          IdentifierInto(op.GetResult()->FileIdentifiers, version, bytes);
        });
      });
    } else if constexpr (kReply == OperationReply::kFileVersions) {
      auto& list = *op.GetResult();
      if (auto* stream = BoundStream(op); stream != nullptr) {
        return ConvertStreamed(op, *stream, version, true);
      }
      return Guarded(true, [&] {
        ForEveryRecord(out, [&](int32_t type, std::span<const uint8_t> bytes) {
          VersionRecordInto(list, version, type, bytes);
        });
      });
    } else if constexpr (kReply == OperationReply::kHeadRecord) {
      // The one record the service answers with: the first record of the row's type, read
      // within its own bytes (a record of another type in front of it is not taken for it).
      return Guarded(true, [&] {
        ForEachRecord(out, Op::kRecordType, [&](std::span<const uint8_t> bytes) {
          if (!op.ReadARecord()) {
            op.GetResult()->ReadFromOutput(version, bytes);
            op.SetReadARecord();
          }
        });
      });
    } else if constexpr (kReply == OperationReply::kHeadRecords) {
      // The records one after the other from the start: each within its own bytes, and only
      // those of the row's type. A failed read leaves the caller's list empty.
      auto& list = op.GetResult()->Events;
      return Guarded(true, [&] {
        try {
          ForEachRecord(out, Op::kRecordType, [&](std::span<const uint8_t> bytes) {
            auto element = std::make_unique<SNBGSafeEvent>();
            element->ReadFromOutput(version, bytes);
            list.push_back(element.release());
            op.SetReadARecord();
          });
        } catch (...) {
          op.GetResult()->Reset();
          throw;
        }
      });
    } else if constexpr (kReply == OperationReply::kTexts) {
      // Zero-ended texts from the start of the data, ended by an empty text; a text without its
      // zero inside the data ends the list.
      if (!HasData(out)) {
        return 0;
      }
      const std::string_view data(reinterpret_cast<const char*>(out.pData), out.uDataLength);
      size_t position = 0;
      while (position < data.size() && data[position] != '\0') {
        const size_t zero = data.find('\0', position);
        if (zero == std::string_view::npos) {
          break;
        }
        auto message = std::make_unique<SNBGSyncronizeMessage>();
        message->Message =
            MuscleString(data.data() + position, static_cast<uint32_t>(zero - position));
        op.GetResult()->SyncronizeMessages.push_back(message.release());
        position = zero + 1;
      }
      return 0;
    } else if constexpr (kReply == OperationReply::kHeadThenList) {
      // The first 8 bytes of the data are the head value (in host order, as the data is); the
      // records of the row's type follow it, each a new element of the list.
      if (!HasData(out)) {
        return 0;
      }
      auto& result = *op.GetResult();
      if (out.uDataLength >= sizeof result.BackupValue) {
        std::memcpy(&result.BackupValue, out.pData, sizeof result.BackupValue);
      }
      return Guarded(true, [&] {
        ForEachRecord(out, Op::kRecordType, [&](std::span<const uint8_t> bytes) {
          auto file = std::make_unique<SNBGBackupFile>();
          file->ReadFromOutput(version, bytes);
          SNBGListStream<SNBGBackupFile>::Append(result.BackupFiles, std::move(file));
          op.SetReadARecord();
        });
      });
    } else {
      static_assert(kReply == OperationReply::kReplicationFlag, "every reply shape is handled");
      // Without data the caller's flag stays as it was; a value shorter than 32 bits is no.
      if (!HasData(out)) {
        return 0;
      }
      uint32_t value = 0;
      if (out.uDataLength >= sizeof value) {
        std::memcpy(&value, out.pData, sizeof value);
      }
      op.GetResult()->bReplicationPerformed = value != 0;
      return 0;
    }
  }
}

#include "nimbraserver/operations/CNBSTSSVCFileTransferOperations.inc"

// What a class does after the conversion of its row's shape; most do nothing.
template <typename Op>
int AfterReply(Op&, int rc) {
  return rc;
}
// Record-by-record delivery: the events list takes its records as they arrive; so does a list
// whose entries stream to a consumer (its records are then never held in their flat form, which
// for 100,000 files is tens of megabytes). The decoding calls back from code that does not
// expect exceptions: a failure is kept in the stream, and the run returns it. The call without
// a record (the question before the reply, the end after it) ends the streamed records.
template <typename Op>
int StreamedReplyRecord(Op& op, uint32_t record_type, const void* data, uint32_t size) {
  auto* stream = BoundStream(op);
  if constexpr (std::is_same_v<decltype(stream), NoListStream*>) {
    (void)record_type;
    (void)data;
    (void)size;
    return 1;
  } else {
    if (stream == nullptr) {
      return 1;
    }
    if (stream->failure() != 0) {
      return 0;
    }
    int rc = 0;
    try {
      if (data == nullptr) {
        EndStreamedRecords(op);
        return 0;
      }
      const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(data), size);
      if constexpr (Op::kReply == OperationReply::kFilesList) {
        // A listing holds one record type only: every record is an entry.
        auto file = std::make_unique<SNBGFile>();
        FilesListOutput2SNBGFile(VaultVersionOf(op.GetCommBlock()), bytes,
                                 op.GetRequest().SafeName.Cstr(), ListedFolder(op.GetRequest()),
                                 *file);
        SNBGListStream<SNBGFile>::Append(op.GetResult()->Files, std::move(file));
        op.SetReadARecord();
      } else {
        StreamRecord(op, VaultVersionOf(op.GetCommBlock()), static_cast<int32_t>(record_type),
                     bytes);
      }
    } catch (const NBVaultProtocolBaseException& e) {
      rc = ReaderFailure(e);
    } catch (const CNBGI18NBaseException& e) {
      rc = ReaderFailure(e);
    } catch (...) {
      rc = NBGCatchToStatus();
    }
    if (rc != 0) {
      stream->Fail(rc);
    }
    return 0;
  }
}
template <typename Op>
int ReplyRecord(Op& op, uint32_t, uint32_t record_type, const void* data, uint32_t size) {
  return StreamedReplyRecord(op, record_type, data, size);
}
// --- The caches (after a successful run; never a record the reply did not bring) ---

// The classes that tell the caches something; the others answer -1 (nothing to update).
template <typename Op>
inline constexpr bool kUpdatesCache = false;
template <typename Op>
int UpdateCache(Op&, INBSSafesCacheUpdate*) {
  return -1;
}
#define NB_UPDATES_CACHE(CLASS) \
  template <>                   \
  inline constexpr bool kUpdatesCache<CLASS> = true;
NB_UPDATES_CACHE(CNBSTSSVCSafeOpen)
NB_UPDATES_CACHE(CNBSTSSVCSafeOneList)
NB_UPDATES_CACHE(CNBSTSSVCSafeList)
NB_UPDATES_CACHE(CNBSTSSVCSafeDetails)
NB_UPDATES_CACHE(CNBSTSSVCSafeAddUpdate)
NB_UPDATES_CACHE(CNBSTSSVCSafeRename)
NB_UPDATES_CACHE(CNBSTSSVCSafeDel)
NB_UPDATES_CACHE(CNBSTSSVCSafeOwners)
NB_UPDATES_CACHE(CNBSTSSVCSafeOwnerAddUpdate)
NB_UPDATES_CACHE(CNBSTSSVCSafeOwnerDel)
NB_UPDATES_CACHE(CNBSTSSVCFileDelete)
NB_UPDATES_CACHE(CNBSTSSVCFileMove)
NB_UPDATES_CACHE(CNBSTSSVCFilesList)
NB_UPDATES_CACHE(CNBSTSSVCFoldersList)
NB_UPDATES_CACHE(CNBSTSSVCFolderAdd)
NB_UPDATES_CACHE(CNBSTSSVCFolderDel)
NB_UPDATES_CACHE(CNBSTSSVCFolderMove)
NB_UPDATES_CACHE(CNBSTSSVCFolderRename)
#undef NB_UPDATES_CACHE
// --- The services that run without an open safe ---

bool ServiceNamed(const char* service, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (std::strcmp(service, name) == 0) {
      return true;
    }
  }
  return false;
}

template <typename Op>
bool WithoutOpenSafe(const Op&, const char* service) {
  return ServiceNamed(
      service, {"OpenSafe", "SafeDetails", "FindFilesServ", "OneSafeListServ", "OwnersList",
                "ConfirmationStatusListServ", "DelReq", "HideReqServ", "ConfirmReq", "ReqList",
                "SafeLog", "FileCategoriesListServ", "SafesEventsListServ",
                "UnLockFileThroughGWServ", "FindLockedFilesThroughGWServ", "ReleaseGwLocksServ",
                "GetNotesServ", "BackupFilesListServ", "BackupGetFileServ"});
}
// --- The service areas ---

#include "nimbraserver/operations/CNBSTSSVCSafeOperations.inc"
#include "nimbraserver/operations/CNBSTSSVCFileOperations.inc"
#include "nimbraserver/operations/CNBSTSSVCFileCategoryOperations.inc"
#include "nimbraserver/operations/CNBSTSSVCGroupLocationOperations.inc"
#include "nimbraserver/operations/CNBSTSSVCNetworkAreaOperations.inc"
#include "nimbraserver/operations/CNBSTSSVCRequestOperations.inc"
#include "nimbraserver/operations/CNBSTSSVCSafeAreaOperations.inc"
#include "nimbraserver/operations/CNBSTSSVCLogOperations.inc"
#include "nimbraserver/operations/CNBSTSSVCBundleOperations.inc"
#include "nimbraserver/operations/CNBSTSSVCSelfOperations.inc"
#include "nimbraserver/operations/CNBSTSSVCBackupOperations.inc"

// --- The constructor pattern ---

// What a class adds to the input its request filled; most add nothing.
template <typename Op>
void AdjustInput(Op&) {}

template <typename Op>
void Construct(Op& op, typename Op::Request& request, Comm_server_block* block,
               void (*set_header)(Op&, int32_t, int16_t, const char*),
               void (*set_prepared)(Op&, const char*, int)) {
  // A request without a bundle header (the bundle start's) leaves the context's zeroed.
  if constexpr (requires { request.BundleParms; }) {
    const SNBGBundleParms& bundle = request.BundleParms;
    if constexpr (Op::kConstructor == OperationConstructor::kHandWritten) {
      set_header(op, MapBundleType(bundle.BundleEntryValue1), 0, nullptr);
    } else {
      set_header(op, bundle.BundleEntryValue1, bundle.BundleEntryValue2,
                 bundle.BundleEntryText.Cstr());
    }
  }
  if constexpr (Op::kConstructor == OperationConstructor::kGenerated) {
    if (const NBVServiceInParms* parms = request.GetServiceInParms(); parms != nullptr) {
      set_prepared(op, parms->GetText().c_str(), static_cast<int>(parms->GetParmsCount()));
    }
  }
  FillInput(op.GetInput(), request);
  AdjustInput(op);
  PrepareTransfer(op);
  if constexpr (std::is_base_of_v<CNBSTSSVCwithFilesListOutput, Op>) {
    NameFileOutput(op);
  }
  // A plain class leaves a reply area of its stub empty: the stub discards the reply.
  if constexpr (requires {
                  op.GetInput().pOutput;
                  op.GetServiceOutput();
                }) {
    op.GetInput().pOutput = &op.GetServiceOutput();
  }
  (void)block;
}

}  // namespace

uint32_t GetCheckVirusMode(const SNBGSafeDetails& details) {
  // The safe's options word holds these bits (the same word that asks for compression, 0x4);
  // its Flags member is the confirmation type, which says nothing of the content.
  constexpr uint32_t kSafeOptionVirusFree = 0x2;
  constexpr uint32_t kSafeOptionTextOnly = 0x1000;
  if ((details.Options & kSafeOptionVirusFree) != 0) {
    return 1;
  }
  return (details.Options & kSafeOptionTextOnly) != 0 ? 2 : 0;
}

void SetStoreTransferOptions(CNBSTSSVCFileStore& op, const SNBGSafeDetails& details) {
  LocalTransferFileInfo& t = op.GetOwnRecord().transfer;
  t.uOptions = details.Options;
  if (nbos_is_uncompressed_file(TextOf(op.GetRequest().LocalFile).c_str()) == 0) {
    t.uOptions &= ~kTransferOptionCompress;
  }
}

// clang-format off
#define NB_AREA(AREA)
#define NB_OPERATION_PENDING(CLASS, NAME, BASE, STUB, REQUEST, RESULT, SAFE, CTOR, REPLY, TYPE)
#define NB_OPERATION_LATER(CLASS, AREA)
#define NB_OPERATION(CLASS, NAME, BASE, STUB, REQUEST, RESULT, SAFE, CTOR, REPLY, TYPE)           \
  CLASS::CLASS(INBSOperationHost& host, const REQUEST& request, ResultPtr result)                \
      : BASE(host, Stringic(), host.GetOperationBlock()), m_request(request), m_result(result) { \
    SetRequest(NAME, kStub, &m_input);                                                            \
    m_safeName = SafeName_##SAFE(m_request);                                                      \
    Construct<CLASS>(                                                                             \
        *this, m_request, m_block,                                                                \
        [](CLASS& op, int32_t type, int16_t number, const char* name) {                          \
          op.SetBundleHeader(type, number, name);                                                 \
        },                                                                                        \
        [](CLASS& op, const char* text, int count) {                                             \
          op.m_preparedText = text;                                                               \
          op.m_preparedParms = count;                                                             \
        });                                                                                       \
  }                                                                                               \
  CLASS::~CLASS() = default;                                                                      \
  int CLASS::ProcessOutput() { return AfterReply(*this, ConvertReply(*this, m_block)); }          \
  int CLASS::ProcessReplyRecord(uint32_t index, uint32_t record_type, const void* data,          \
                                uint32_t size) {                                                  \
    return ReplyRecord(*this, index, record_type, data, size);                                   \
  }                                                                                               \
  int CLASS::UpdateMetaDataCache() {                                                              \
    if (kUpdatesCache<CLASS> && GetResultCode() != 0) {                                          \
      return 0;                                                                                   \
    }                                                                                             \
    return UpdateCache(*this, GetHost().GetSafesCacheUpdate());                                  \
  }                                                                                               \
  bool CLASS::WorksWithoutOpenSafe() const {                                                      \
    return WithoutOpenSafe(const_cast<CLASS&>(*this), kStub_##STUB.service);                     \
  }                                                                                               \
  bool CLASS::TakesRecordsOneByOne() const {                                                      \
    return BoundStream(const_cast<CLASS&>(*this)) != nullptr;                                    \
  }
#include "nimbraserver/operations/CNBSTSSVCOperations.def"
#undef NB_AREA
#undef NB_OPERATION
#undef NB_OPERATION_PENDING
#undef NB_OPERATION_LATER
// clang-format on

void ApplyOperationMode(CNBSTSSVCFileAddUpdateCategory& op, int mode) {
  op.GetInput().Kind = mode == 0 ? 1 : mode == 1 ? 2 : 0;
}

void ApplyOperationMode(CNBSTSSVCGroupAddUpdate& op, int mode) {
  op.GetInput().Selector = mode == 0 ? 3011 : mode == 1 ? 3030 : 0;
}

void ApplyOperationMode(CNBSTSSVCLocationAddUpdate& op, int mode) {
  op.GetInput().Selector = mode == 0 ? 3023 : mode == 1 ? 3021 : 0;
}

void ApplyOperationMode(CNBSTSSVCAreaAddUpdate& op, int mode) {
  if (mode == 0) {
    op.GetInput().RequestCode = 3009;
  } else if (mode == 1) {
    op.GetInput().RequestCode = 3029;
  }
}

void ApplyOperationMode(CNBSTSSVCUserAddUpdate& op, int mode) {
  op.GetInput().RequestCode = mode == 0 ? 3002 : mode == 1 ? 3034 : 0;
}

bool SetUnlockCredentials(CNBSTSSVCUserUnlock& op, const CNBGI18NString& user,
                          const CNBGI18NDestructibleString& secret, int32_t auth_kind,
                          const MuscleString& radius_state) {
  NBSUnlockCredentials& own = op.GetOwnRecord();
  LogonCredentials& c = own.credentials;
  c.UserName = user;
  op.GetInput().pCredentials = &c;
  // Whatever the method, the vault may ask for a SecurID step after it.
  own.securid.szPasscode = nullptr;
  own.securid.pOwner = op.GetServiceContext().pOwner;
  c.iSecondaryKind = kSecondaryKindSecurID;
  c.pSecondaryRecord = &own.securid;
  switch (auth_kind) {
    case kAuthKindRadius:
      own.password.Password = secret;
      own.radius_state = radius_state;
      try {
        own.radius.szPassword = own.password.Password.GetAscii();
      } catch (const CNBGException&) {
        return false;
      }
      own.radius.szState = own.radius_state.Length() == 0 ? nullptr : own.radius_state.Cstr();
      c.iKind = kAuthKindRadius;
      c.pMethodRecord = &own.radius;
      return true;
    case kAuthKindLdap:
      own.ldap.Password = secret;
      c.iKind = kAuthKindLdap;
      c.pMethodRecord = &own.ldap;
      break;
    case kAuthKindToken:
      own.token.TokenData = secret;
      c.iKind = kAuthKindToken;
      c.pMethodRecord = &own.token;
      break;
    case kAuthKindChallengeKey:
      own.nt.pIdentity = own.nt_ticket;
      c.iKind = kAuthKindChallengeKey;
      c.pMethodRecord = &own.nt;
      break;
    default:
      own.password.UserName = user;
      own.password.Password = secret;
      c.iKind = kAuthKindPassword;
      c.pMethodRecord = &own.password;
      break;
  }
  return true;
}

void AttachFileHandle(CNBSTSSVCFileOpen& op, SNBGFileHandle& handle) {
  op.GetOwnRecord().handle = &handle;
}

void AttachFileHandle(CNBSTSSVCFileCreate& op, SNBGFileHandle& handle) {
  op.GetOwnRecord().handle = &handle;
}

void AttachFileHandle(CNBSTSSVCFileReadBlock& op, SNBGFileHandle& handle) {
  op.SetVaultPath(handle.Folder.Cstr(), handle.FileName.Cstr());
  NBSFileBlockReadState& state = op.GetOwnRecord();
  state.handle = &handle;
  CopyTokenOut(handle, state.token);
  if (handle.BlockKind == 2) {
    // The text-only check of a block is the operation's, after the block is whole (the stub
    // skips its own).
    const int32_t skip = 1;
    std::memcpy(state.token + kOpenFileTokenRecordSize + 4, &skip, sizeof skip);
  }
  GetFileBlockInput& in = op.GetInput();
  in.SafeName = handle.SafeName.Cstr();
  in.Folder = handle.Folder.Cstr();
  in.UnlockFileName = handle.FileName.Cstr();
  in.FileTable = handle.TableName.Cstr();
  op.SetSafeName(handle.SafeName);
}

void AttachFileHandle(CNBSTSSVCFileClose& op, SNBGFileHandle& handle) {
  op.SetVaultPath(handle.Folder.Cstr(), handle.FileName.Cstr());
  NBSOpenFileState& state = op.GetOwnRecord();
  state.handle = &handle;
  CopyTokenOut(handle, state.token);
  FileCloseInput& in = op.GetInput();
  in.SafeName = handle.SafeName.Cstr();
  in.Folder = handle.Folder.Cstr();
  in.FileName = handle.FileName.Cstr();
  op.SetSafeName(handle.SafeName);
}

namespace {

template <typename Op, typename Input>
void NameOpenFile(Op& op, Input& in, SNBGFileHandle& handle) {
  NBSFileBlockWriteState& state = op.GetOwnRecord();
  state.handle = &handle;
  CopyTokenOut(handle, state.token);
  op.SetVaultPath(handle.Folder.Cstr(), handle.FileName.Cstr());
  in.SafeName = handle.SafeName.Cstr();
  in.Folder = handle.Folder.Cstr();
  in.FileName = handle.FileName.Cstr();
  op.SetSafeName(handle.SafeName);
}

bool ReadWriteState(const SNBGFileHandle& handle, BlockWriteState& out) {
  const CNBGDestructableBuffer& bytes = handle.SeekHandle.Bytes;
  return BlockWriteStateFromBytes(std::span<const uint8_t>(bytes.GetData(), bytes.GetSize()), out);
}

}  // namespace

bool AttachFileHandle(CNBSTSSVCFileSeekWrite& op, SNBGFileHandle& handle) {
  NameOpenFile(op, op.GetInput(), handle);
  return true;
}

bool AttachFileHandle(CNBSTSSVCFileWrite& op, SNBGFileHandle& handle) {
  FileWriteInput& in = op.GetInput();
  NameOpenFile(op, in, handle);
  BlockWriteState& state = op.GetOwnRecord().write;
  if (!ReadWriteState(handle, state)) {
    return false;
  }
  in.CompressedCopy = (state.uTransferFlags & kBlockWriteCompressed) != 0 ? 1 : 0;
  return true;
}

bool AttachWriteState(CNBSTSSVCFileClose& op, SNBGFileHandle& handle) {
  if (!handle.SeekMark) {
    return true;
  }
  if (!ReadWriteState(handle, op.GetOwnRecord().write)) {
    return false;
  }
  op.GetInput().pWriteState = &op.GetOwnRecord().write;
  return true;
}

bool SetResumeDetails(CNBSTSSVCFileStore& op, const CNBSTSSVCGetTransferFileDetails& details) {
  const NBSStoreResumeRecords& vault =
      const_cast<CNBSTSSVCGetTransferFileDetails&>(details).GetOwnRecord();
  if (!vault.has_details || !vault.has_state) {
    return false;
  }
  NBSFileTransferState& state = op.GetOwnRecord();
  state.resume_details = vault.details;
  state.resume_state = vault.state;
  StoreResumeDetails& r = state.resume;
  r = StoreResumeDetails{};
  r.pszFileName = state.resume_details.szFileName;
  r.u64FileSize = static_cast<uint64_t>(std::max<int64_t>(0, state.resume_details.i64FileSize));
  r.u64RecordsDone =
      static_cast<uint64_t>(std::max<int64_t>(0, state.resume_details.i64RecordsDone));
  r.pKeyBlob = state.resume_details.KeyBlob;
  r.pInitialVector = state.resume_details.InitialVector;
  r.iHashAlgorithmId = state.resume_details.iHashAlgId;
  r.pSavedHashState = state.resume_state.StoredMdCtx;
  r.uSavedHashStateLength = sizeof state.resume_state.StoredMdCtx;
  r.pLastVector = state.resume_state.LastIV;
  op.GetInput().pTransferDetails = &state.resume;
  op.GetInput().EmptyResumeType = 0;
  state.file_record.clear();
  state.transfer.bKeepResumeData = 1;
  state.transfer.bResume = 1;
  op.SetResultCode(0);
  return true;
}

int KeyCacheOperationRequest(SNBGKeyCacheOperationParms& request, INBSOperationHost& host) {
  Comm_server_block* block = host.GetOperationBlock();
  if (block == nullptr) {
    return -1;
  }
  KeyCacheOperationInput in;
  FillInput(in, request);
  std::string text;
  return BuildStubRequest(
      *block, kStub_KeyCacheOperation,
      [&](StubRequestWriter& w) { return BuildKeyCacheOperationRequest(w, in); }, &text);
}

int CNBSTSSVC::GetVirusSafeFileSuffixes(void* owner, Comm_server_block* block,
                                        std::unique_ptr<SNBSVirusSafeSuffix[]>& out_entries,
                                        int32_t& out_count) {
  out_entries.reset();
  out_count = -1;
  UXRSRequestContext context;
  context.pBlock = block;
  context.pOwner = owner;
  context.pClientVersion = GetClientVersion();
  UXRSServiceOutput reply;
  InitServiceOutput(&reply);
  GetVirusSafeFSuffixesInput in;
  in.pOutput = &reply;
  const int rc = GetVirusSafeFSuffixesRequest(&context, &in);
  if (rc != 0) {
    NBS_LOG("static TSSVC", 8, "Call to TSSVCGetVirusSafeFilesSuffixes failed (Rc = %d): %s", rc,
            block->szErrorText);
    FreeServiceOutput(&reply);
    return rc;
  }
  // The reply is an array of 24-byte records; a trailing part of one is not a record.
  const size_t count = reply.uDataLength / sizeof(SNBSVirusSafeSuffix);
  if (count > 0) {
    out_entries = std::make_unique<SNBSVirusSafeSuffix[]>(count);
    std::memcpy(out_entries.get(), reply.pData, count * sizeof(SNBSVirusSafeSuffix));
    for (size_t i = 0; i < count; ++i) {
      out_entries[i].Suffix[sizeof out_entries[i].Suffix - 1] = '\0';
      out_entries[i].Text[sizeof out_entries[i].Text - 1] = '\0';
    }
  }
  out_count = static_cast<int32_t>(count);
  FreeServiceOutput(&reply);
  return 0;
}
