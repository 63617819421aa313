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
#include "qelglbl/transport/TSSessTcputil.h"
#include "records/SNBGListStream.h"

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

// --- The stubs' input blocks from the request copies ---

void FillInput(SafeOpenInput& in, SNBGSafeOpenParms& r) {
  in.SafeName = r.SafeName.Cstr();
  in.RequestID = r.RequestID;
  in.AllowDelayed = r.bAllowDelayed ? 1 : 0;
  in.ConfirmationHandling = r.ConfirmationHandling;
  in.CheckSafeClearHistory = r.bCheckSafeClearHistory ? 1 : 0;
  in.OperationReason = &r.OperationReason;
  in.RequestAccessType = r.RequestAccessType;
  in.RequestPeriodFrom = r.RequestPeriodFrom;
  in.RequestPeriodTo = r.RequestPeriodTo;
}

void FillInput(SafeCloseInput& in, SNBGSafeCloseParms& r) { in.SafeName = r.SafeName.Cstr(); }

void FillInput(SafeListInput& in, SNBGSafesListParms& r) {
  in.Department = &r.GetLocationI18N();
  in.IncludeSubLocations = r.bIncludeSubLocations ? 1 : 0;
}

void FillInput(SafeOneListInput& in, SNBGSafeOneListParms& r) { in.SafeName = r.SafeName.Cstr(); }

void FillInput(SafeDetailsInput& in, SNBGSafeDetailsParms& r) { in.SafeName = r.SafeName.Cstr(); }

// 3000 adds the safe, 3027 updates it; the attributes come from the embedded details.
void FillInput(SafeAddUpdateInput& in, SNBGSafeAddUpdateParms& r) {
  in.Mode = r.bAddSafe ? 3000 : 3027;
  in.SafeName = r.SafeName.Cstr();
  in.ExtendedOptionsMask =
      static_cast<uint16_t>((static_cast<uint32_t>(r.ExtendedOptionsMask) >> 16) & 0xFFFF);
  SNBGSafeDetails& d = r.SafeDetails;
  SafeAttributesRecord& a = in.Attributes;
  a.Description = &d.GetSafeDescI18N();
  a.Delay = d.SafeDelay;
  a.RetPD = d.SafeLogRetPd;
  a.KeyType = d.SafeKeyType;
  a.KeyFileName = &d.GetSafeKeyFileI18N();
  a.Flags = d.Flags;
  a.Size = d.MaxSafeSize;
  a.FromHour = static_cast<int8_t>(d.FromHour);
  a.ToHour = static_cast<int8_t>(d.ToHour);
  a.DailyVersions = static_cast<int8_t>(d.DailyVersions);
  a.MonthlyVersions = static_cast<int8_t>(d.MonthlyVersions);
  a.YearlyVersions = static_cast<int8_t>(d.YearlyVersions);
  a.SecLevel = static_cast<uint16_t>(d.WSSecurityLevel);
  a.SafeOptions = static_cast<uint16_t>(d.Options & 0xFFFF);
  a.ExtendedOptions = static_cast<uint16_t>(d.Options >> 16);
  a.FlagsMask = d.DefaultDisplayAccessFlagsMask;
  a.ObjectsRetPD = d.SafeObjectsRetPd;
  a.ConfirmSupervisorsCount = d.ConfirmSupervisorsCount;
  a.Department = &d.GetLocationI18N();
  a.RequestRetPeriod = d.lRequestRetentionPeriod;
  a.SafeMaxSizeLimitation = d.MaxFileSize;
  a.SafeFileTypesLimitation = &d.GetAllowedFileTypesI18N();
  a.ConfirmedVersionsRetentionCount = d.ConfirmedVersionsRetentionCount;
}

void FillInput(SafeRenameInput& in, SNBGSafeRenameParms& r) {
  in.SafeName = r.SafeName.Cstr();
  in.NewSafeName = r.NewSafeName.Cstr();
}

void FillInput(SafeDelInput& in, SNBGSafeDelParms& r) { in.SafeName = &r.GetSafeNameI18N(); }

void FillInput(SafeOwnersInput& in, SNBGSafeOwnersParms& r) {
  in.SafePattern = &r.GetSafePatternI18N();
  in.UserPattern = &r.GetUserPatternI18N();
  in.IncludeGroupMembers = r.bIncludeGroupMembers ? 1 : 0;
}

// 3001 adds the owner, 3026 updates it.
void FillInput(SafeOwnerAddUpdateInput& in, SNBGSafeOwnerAddUpdParms& r) {
  in.SafeName = &r.GetSafeNameI18N();
  in.Mode = r.bAddOwner ? 3001 : 3026;
  in.UserName = &r.GetUserNameI18N();
  in.AuthsMask = r.AuthsMask;
  in.Expiration = static_cast<int32_t>(r.Expdt);
  in.ReadOnlyDefault = r.bReadOnlyDefault ? 1 : 0;
  in.ActiveFrom = r.ActiveFrom;
}

void FillInput(SafeOwnerDelInput& in, SNBGSafeOwnerDelParms& r) {
  in.SafeName = &r.GetSafeNameI18N();
  in.UserName = &r.GetUserNameI18N();
}

void FillInput(SafeEventAddInput& in, SNBGSafeEventAddParms& r) {
  in.SourceID = r.SourceID;
  in.EventTypeID = r.EventTypeID;
  in.SafeName = r.SafeName.Cstr();
  in.EventData = &r.EventData;
  in.EventVersion = r.EventVersion;
  in.EventOptions = r.EventOptions;
}

void FillInput(SafesEventsListInput& in, SNBGSafeEventsListParms& r) {
  in.SafesPattern = r.SafesPattern.Cstr();
  in.SourceID = r.SourceID.Cstr();
  in.FromTime = r.FromTime;
  in.EventDataSubstring = r.EventDataSubstring.Cstr();
  in.LastRequiredEvents = r.LastRequiredEvents;
  in.EventTypeId = r.EventTypeId.Cstr();
  in.CaseSensitive = r.bCaseSensitive ? 1 : 0;
  in.ToTime = r.ToTime;
  in.EventMinVersion = r.EventMinVersion;
  in.FilterByClientID = r.FilterByClientID.Cstr();
  in.EventDataRegExp = r.EventDataRegExp.Cstr();
  in.EventDataLike = r.EventDataLike.Cstr();
  in.NewerThanEventId = r.NewerThanEventId;
  in.EventOptions = r.EventOptions;
  in.EventsQueryOptions = r.EventsQueryOptions;
}

void FillInput(SafePostRestoreInput& in, SNBGSynchronizeSafePostRestoreParms& r) {
  in.SafeName = r.SafeName.Cstr();
  in.TargetSafeName = r.TargetSafeName.Cstr();
  in.SafeRetention = r.SafeRetention;
  in.SafeOwnersNames = &r.SafeOwnersNames;
}

void FillInput(FilesListInput& in, SNBGFilesListParms& r) {
  in.SafeName = r.SafeName.Cstr();
  in.Folder = r.Folder.Cstr();
  in.History = r.History ? 1 : 0;
  in.SubFolders = r.SubFolders;
  in.HideDeletedFolders = r.HideDeletedFolders ? 1 : 0;
  in.HideDeletedFiles = r.HideDeletedFiles ? 1 : 0;
  in.FileTable = nullptr;
}

void FillInput(FoldersListInput& in, SNBGFoldersListParms& r) {
  in.SafeName = r.SafeName.Cstr();
  in.Preferred = r.Preferred ? 1 : 0;
  in.HideDeletedFolders = r.HideDeletedFolders ? 1 : 0;
  in.FileTable = r.FileTableName.Cstr();
}

// The search's filter. The texts are the request copy's Unicode members (or Unicode copies of
// their narrow twins); the commas of the search-in-all lists become 0x1E, the separator the
// vault expects.
void FillInput(FindFilesInput& in, SNBGFindFilesParms& r) {
  auto separated = [](Stringic& narrow, CNBGI18NString& wide) {
    MuscleString text(narrow);
    text.ReplaceAll(MuscleString(","), MuscleString("\x1e"));
    narrow = Stringic(text.Cstr());
    CNBGI18NString comma;
    CNBGI18NString separator;
    comma.AssignUTF8(",");
    separator.AssignUTF8("\x1e");
    wide.ReplaceAll(comma, separator);
  };
  separated(r.SearchInAllValues, r.SearchInAllValuesI18N);
  separated(r.SearchInAllCategoryList, r.SearchInAllCategoryListI18N);
  FindCriteriaRecord& c = in.Criteria;
  c = FindCriteriaRecord{};
  const int64_t state = r.FileStateMask;
  c.SafeName = &r.GetSafeNameI18N();
  c.Folder = &r.GetFolderI18N();
  c.FileNamePattern = &r.GetFilePatternI18N();
  c.Recursive = r.Recursive ? 1 : 0;
  c.Deleted = (state >> 3) & 1;
  c.Retrieved = state & 1;
  c.Changed = (state >> 1) & 1;
  c.New = (state >> 2) & 1;
  c.Locked = (state >> 4) & 1;
  c.Other = (state >> 5) & 1;
  c.SizeType = r.SizeType;
  c.Size = r.Size;
  c.LimitType = r.LimitType;
  c.LimitCount = r.PrevCount;
  c.LimitAction = r.LimitAction;
  c.ObjectType = static_cast<int16_t>(r.ObjectType);
  c.OnlyInOpenSafes = r.FindOnlyInOpenSafes ? 1 : 0;
  c.OrBetweenCategories = r.OrBetweenFindCategories ? 1 : 0;
  c.CategoryIds = &r.GetCategoryIdsI18N();
  c.CategoryValues = &r.GetCategoryValuesI18N();
  c.FromTime = r.FromLimit;
  c.ToTime = r.ToLimit;
  int32_t options = r.OutputOptionBit64 ? 0x40 : (r.OutputOptionBit2 ? 2 : 0);
  options |= r.OutputFlags & 0x180;
  c.FindOutputOptions = options;
  c.SearchInAllAction = r.SearchInAllOr ? 0 : 1;
  c.SearchInAllValues = &r.GetSearchInAllValuesI18N();
  c.SearchInAllCategoryList = &r.GetSearchInAllCategoryListI18N();
  c.CategoryNamesToSum = nullptr;
  c.FindDeletedObjectsOption = r.FindDeletedObjectsOption;
  c.FindTopVersion = r.FindTopVersion ? 1 : 0;
  c.FileOptionToFilter = r.FileOptionToFilter;
  c.FileOptionValue = r.FileOptionValue;
  c.FileOptionCondition = r.FileOptionCondition;
  c.PatternLangOptions = r.PatternLangOptions;
  c.XMLFilter = &r.GetXMLFilterI18N();
  c.SafeOptions = static_cast<int32_t>(r.SafeOptions);
  c.MaxFilesNumber = r.MaxFilesNumber;
  c.ObjectVersionId = r.ObjectVersionId;
  c.ServiceBehaviourOptions = r.ServiceBehaviourOptions;
  c.MaxFilesBeforeIdentifier = r.MaxFilesBeforeIdentifier;
  c.FilesIdentifier = &r.FilesIdentifier;
  c.XMLSortRequest = &r.XMLSortRequest;
  c.FilterByAuditPattern = &r.FilterByAuditPattern;
  c.LockedByUser = &r.LockedByUser;
  c.FolderIdentifier = &r.FolderIdentifier;
}

void FillInput(FindRecordingsInput& in, SNBGFindRecordingsParms& r) {
  in.SearchInAllCategoryList = &r.GetSearchInAllCategoryListI18N();
  in.SearchInAllValues = &r.GetSearchInAllValuesI18N();
  in.FromLimit = r.FromLimit;
  in.ToLimit = r.ToLimit;
  in.XMLSortRequest = &r.XMLSortRequest;
  in.MaxFilesNumber = r.MaxFilesNumber;
}

void FillInput(FileListCategoriesInput& in, SNBGFileListCategoriesParms& r) {
  in.SafeName = &r.GetSafeNameI18N();
  in.Folder = &r.GetFolderI18N();
  in.FileName = &r.GetFileNameI18N();
  in.CategoryPattern = &r.GetCategoryNameI18N();
}

// The file's path goes as it is; the vault answers with every version of it.
void FillInput(FileVersionsInput& in, SNBGFileVersionsParms& r) {
  in.SafeName = r.SafeName.Cstr();
  in.FileName = r.FileName.Cstr();
  in.HideDeletedFolders = r.HideDeletedFolders ? 1 : 0;
  in.FileTable = r.FileTableName.Cstr();
}

void FillInput(GetAccountMetadataInput& in, SNBGGetAccountMetadataParms& r) {
  in.SafeName = &r.SafeName;
  in.Folder = &r.Folder;
  in.FileName = &r.FileName;
  in.MetadataTypeName = &r.AccountMetadataTypeName;
}

void FillInput(UpdateAccountMetadataInput& in, SNBGUpdateAccountMetadataParms& r) {
  in.SafeName = &r.SafeName;
  in.Folder = &r.Folder;
  in.FileName = &r.FileName;
  in.MetadataTypeName = &r.AccountMetadataTypeName;
  in.AddList = &r.AddList;
  in.DeleteList = &r.DeleteList;
}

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

// The folder a files list names its entries from: the listed folder, or a lone backslash for
// the folders of a safe (an entry without a backslash then has no path).
const char* ListedFolder(SNBGFilesListParms& r) { return r.Folder.Cstr(); }
const char* ListedFolder(SNBGFoldersListParms&) { return "\\"; }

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

// One found record into |list|: a file (record 13) or a file identifier (record 83); records
// of any other type are not files and are skipped. A record shorter than its fixed part is
// refused by its reader.
void FoundRecordInto(SNBGFilesList& list, const BINVERSIONINFO* version, int32_t type,
                     std::span<const uint8_t> bytes) {
  if (type == 13) {
    auto file = std::make_unique<SNBGFile>();
    FilesListOutput2SNBGFile(version, bytes, nullptr, nullptr, *file);
    SNBGListStream<SNBGFile>::Append(list.Files, std::move(file));
  } else if (type == 83) {
    auto identifier = std::make_unique<SNBGFileIdentifier>();
    std::span<const uint8_t> cursor = bytes;
    identifier->ReadFromOutput(version, cursor);
    list.FileIdentifiers.push_back(identifier.release());
  }
}

// The same into an extended list: a file (record 13) becomes the current file, whose categories
// (records 41) follow it; a category before any file is a broken reply.
void FoundRecordInto(SNBGFilesListEX& list, SNBGFileEX*& current, const BINVERSIONINFO* version,
                     int32_t type, std::span<const uint8_t> bytes) {
  if (type == 13) {
    auto file = std::make_unique<SNBGFileEX>();
    FilesListOutput2SNBGFile(version, bytes, nullptr, nullptr, file->File);
    current = file.get();
    list.FileEXs.push_back(file.release());
  } else if (type == 41) {
    if (current == nullptr) {
      throw CNBGExceptionAssertion(
          MuscleString("FindFiles+FIND_OUTPUT_CATEGORIES returned FileCatogires outside File."),
          -1, 0, MuscleString("TSSVCFindFiles"), MuscleString("QEL"),
          CNBGWinFSFileName("CNBSTSSVCFindFilesEx"), __LINE__);
    }
    auto category = std::make_unique<SNBGFileCategory>();
    std::span<const uint8_t> cursor = bytes;
    category->ReadFromOutput(version, cursor);
    current->FileCategories.Categorys.push_back(category.release());
  } else if (type == 83) {
    auto identifier = std::make_unique<SNBGFileIdentifier>();
    std::span<const uint8_t> cursor = bytes;
    identifier->ReadFromOutput(version, cursor);
    list.FileIdentifiers.push_back(identifier.release());
  }
}
// A file identifier (record 83) appended to |identifiers|.
void IdentifierInto(std::vector<SNBGFileIdentifier*>& identifiers, const BINVERSIONINFO* version,
                    std::span<const uint8_t> bytes) {
  auto identifier = std::make_unique<SNBGFileIdentifier>();
  std::span<const uint8_t> cursor = bytes;
  identifier->ReadFromOutput(version, cursor);
  identifiers.push_back(identifier.release());
}

// One record of a statistics search: a count of found files per safe (59) or per category
// value (60); records of any other type are skipped. A record shorter than its fixed part is
// refused by its reader.
void StatRecordInto(SNBGFindFilesStatsList& list, const BINVERSIONINFO* version, int32_t type,
                    std::span<const uint8_t> bytes) {
  std::span<const uint8_t> cursor = bytes;
  if (type == 59) {
    auto stat = std::make_unique<SNBGFilesStat>();
    stat->ReadFromOutput(version, cursor);
    list.FilesStats.push_back(stat.release());
  } else if (type == 60) {
    auto stat = std::make_unique<SNBGCategoriesStat>();
    stat->ReadFromOutput(version, cursor);
    list.CategoriesStats.push_back(stat.release());
  }
}

// A version named after the request: its safe, and as folder the request's path up to and with
// its last backslash (the whole path when the only backslash is its first character, or there
// is none).
void NameVersion(const SNBGFileVersionsParms& r, SNBGFile& file) {
  const std::string path = r.FileName.Length() > 0 ? r.FileName.Cstr() : "";
  const size_t cut = path.rfind('\\');
  const std::string folder = cut != std::string::npos && cut != 0 ? path.substr(0, cut + 1) : path;
  file.SafeName = r.SafeName;
  file.Path = CNBGVaultFileName(folder.c_str());
}

// One record of a versions list: a version (12), read as the vault wrote it, or an identifier
// (83). A version that streams on is named after |naming| first (the versions the list holds
// are named after the reply).
void VersionRecordInto(SNBGFilesList& list, const BINVERSIONINFO* version, int32_t type,
                       std::span<const uint8_t> bytes,
                       const SNBGFileVersionsParms* naming = nullptr) {
  if (type == 12) {
    auto file = std::make_unique<SNBGFile>();
    std::span<const uint8_t> cursor = bytes;
    file->ReadFromOutput(version, cursor);
    if (naming != nullptr) {
      NameVersion(*naming, *file);
    }
    SNBGListStream<SNBGFile>::Append(list.Files, std::move(file));
  } else if (type == 83) {
    IdentifierInto(list.FileIdentifiers, version, bytes);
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

// The events' client version parts into the version record the printers read.
void CopyIssuerVersion(SNBGSafeEvent& event) {
  std::memcpy(&event.IssuerClientVersion.ElementsArray, &event._IssuerClientVersion,
              sizeof(event._IssuerClientVersion));
}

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

// --- The file store and retrieve services ---

// A resumable retrieve's partial file: the target's path with this appended.
constexpr char kPartialFileSuffix[] = ".partial";

// The transfer of the classes that move a file or an object; nothing for the others.
template <typename Op>
void PrepareTransfer(Op&) {}

std::string TextOf(const MuscleString& text) { return text.Length() > 0 ? text.Cstr() : ""; }

// The retrieve's local target: the local folder joined with the local file (the vault's name
// when none is given).
std::string LocalTarget(const SNBGFileFetchParms& r) {
  std::string target = TextOf(r.LocalFolder);
  const std::string file = r.LocalFile.Length() > 0 ? TextOf(r.LocalFile) : TextOf(r.FileName);
  if (!target.empty() && target.back() != '/') {
    target += '/';
  }
  return target + file;
}

// The object a store or retrieve names: its safe, folder and file name.
template <typename In, typename R>
void FillObjectPlace(In& in, R& r) {
  in.SafeName = r.SafeName.Cstr();
  in.Folder = r.Folder.Cstr();
  in.FileName = r.FileName.Cstr();
}

// The confirmation and access-request terms a retrieve carries, a file's or a password
// object's alike.
template <typename R>
void FillRetrieveTerms(GetFileInput& in, R& r) {
  in.ConfirmationHandling = r.ConfirmationHandling;
  in.OperationReason = &r.OperationReason;
  in.ApplicationRequestNote = &r.ApplicationRequestNoteXml;
  in.RequestAccessType = r.RequestAccessType;
  in.RequestPeriodFrom = r.RequestPeriodFrom;
  in.RequestPeriodTo = r.RequestPeriodTo;
  in.IsSSHKey = r.IsSSHKey ? 1 : 0;
  in.GetOptions = r.GetOptions;
}

void FillInput(GetFileInput& in, SNBGFileFetchParms& r) {
  FillObjectPlace(in, r);
  in.FileTable = r.FileTableName.Cstr();
  in.ForceFetch = r.ForceFetch;
  in.LocalFolder = r.LocalFolder.Cstr();
  in.LocalFile = r.LocalFile.Length() > 0 ? r.LocalFile.Cstr() : nullptr;
  in.Size = r.Size;
  in.LockOnFetch = r.LockOnFetch != 0 ? 1 : 0;
  in.StagingArea = r.StagingArea ? 1 : 0;
  in.RequestID = static_cast<int32_t>(r.RequestID);
  in.DetailsOnly = r.GetFileNoFetch ? 1 : 0;
  FillRetrieveTerms(in, r);
}

// A password object: ForceModeE sends "E" for both the force and the lock modes.
void FillInput(GetFileInput& in, SNBGGetPasswordObjectParms& r) {
  FillObjectPlace(in, r);
  in.FileTable = r.FileTableName.Cstr();
  in.ForceFetch = r.ForceModeE ? 2 : r.ForceFetch;
  in.Size = r.Size;
  in.LockOnFetch = r.ForceModeE ? 4 : r.LockOnFetch;
  in.ObjectType = 1;
  in.RequestID = r.RequestID;
  FillRetrieveTerms(in, r);
}

void FillInput(PutFileInput& in, SNBGFileStoreParms& r) {
  FillObjectPlace(in, r);
  in.OldVersionOverride = r.OldVersionOverride ? 1 : 0;
  in.CreationDate = r.CreationDate.Cstr();
  in.KeepLocked = r.KeepLocked ? 1 : 0;
  in.StoreCheckLock = r.StoreCheckLock ? 1 : 0;
  in.OpenFile = r.OpenFile ? 1 : 0;
  in.IsSSHKey = r.IsSSHKey ? 1 : 0;
  in.FileOptions = r.FileOptions;
  in.DirectAccessMode = 1;
  // A store that may be resumed leaves the resume to the vault: it answers "resume possible"
  // when an earlier upload of the file was cut.
  in.EmptyResumeType = r.ResumeParms.ResumeMode == 1 ? 1 : 0;
}

void FillInput(PutFileInput& in, SNBGFileStoreMemParms& r) {
  FillObjectPlace(in, r);
  in.KeepLocked = r.KeepLocked ? 1 : 0;
  in.DirectAccessMode = 1;
}

void FillInput(PutFileInput& in, SNBGPutPasswordObjectParms& r) {
  FillObjectPlace(in, r);
  in.KeepLocked = r.KeepLocked ? 1 : 0;
  in.IsSSHKey = r.IsSSHKey ? 1 : 0;
  in.FileOptions = r.FileOptions;
  in.ObjectType = 1;
  in.FingerprintToOverride = r.FingerprintToOverride.Cstr();
  in.DirectAccessMode = 1;
}

// Hands the operation's transfer and file record buffer to the stub's input.
template <typename Op>
LocalTransferFileInfo& AttachTransfer(Op& op) {
  NBSFileTransferState& state = op.GetOwnRecord();
  op.GetInput().pTransfer = &state.transfer;
  op.GetInput().pFileRecord = &state.file_record;
  return state.transfer;
}

// A retrieve into a local file. A retrieve that may be resumed receives into a partial file
// beside the target (so that the finished file is moved into place by a rename), the one the
// request names when it exists and is not empty.
void PrepareTransfer(CNBSTSSVCFileFetch& op) {
  SNBGFileFetchParms& r = op.GetRequest();
  LocalTransferFileInfo& t = AttachTransfer(op);
  op.GetOwnRecord().local_target = LocalTarget(r);
  t.iKind = kTransferLocalFile;
  t.LocalPath.AssignAscii(op.GetOwnRecord().local_target.c_str());
  if (r.TransferOption) {
    // The vault-to-vault form: the file stays encrypted as it came, for a store elsewhere; its
    // ciphertext says nothing a content check could read. The offset table of a compressed
    // file comes along (beside the local copy), for the store to hand on; one that an earlier
    // copy left there goes first, so that it cannot pass for this file's.
    t.bPreEncrypted = 1;
    op.GetInput().SkipContentCheck = 1;
    op.GetInput().OffsetTable = 1;
    ::unlink((op.GetOwnRecord().local_target + kOffsetTableSuffix).c_str());
  }
  if (r.ResumeParms.ResumeFetch) {
    t.bKeepResumeData = 1;
    const std::string partial = TextOf(r.ResumeParms.TempFullFileNameForResume);
    struct stat st {};
    if (!partial.empty() && ::stat(partial.c_str(), &st) == 0 && st.st_size > 0) {
      t.bResume = 1;
      t.TransferFile.AssignAscii(partial.c_str());
    } else {
      t.TransferFile.AssignAscii((op.GetOwnRecord().local_target + kPartialFileSuffix).c_str());
    }
  }
}

void PrepareTransfer(CNBSTSSVCGetPasswordObject& op) {
  LocalTransferFileInfo& t = AttachTransfer(op);
  t.iKind = kTransferMemory;
}

void PrepareTransfer(CNBSTSSVCFileStore& op) {
  SNBGFileStoreParms& r = op.GetRequest();
  LocalTransferFileInfo& t = AttachTransfer(op);
  t.iKind = kTransferLocalFile;
  t.LocalPath.AssignAscii(TextOf(r.LocalFile).c_str());
  t.HeaderFileName.AssignAscii(TextOf(r.FileName).c_str());
  t.bKeepResumeData = r.ResumeParms.ResumeMode == 1 ? 1 : 0;
}

constexpr uint32_t kTransferOptionCompress = 0x04;

// The request's bytes, from memory (CNBSTSSVCStoreObjectMem).
void PrepareTransfer(CNBSTSSVCFileStoreMem& op) {
  SNBGFileStoreMemParms& r = op.GetRequest();
  LocalTransferFileInfo& t = AttachTransfer(op);
  CNBSTSSVCStoreObjectMem::PrepareObjectTransfer(t, op.GetInput(), TextOf(r.FileName).c_str(),
                                                 r.Content.GetData(), r.Content.GetLength());
}

// An empty file, made by a store without data; the vault keeps it open for block writes when
// the request asks for that and answers with the token.
void FillInput(PutFileInput& in, SNBGFileCreateParms& r) {
  FillObjectPlace(in, r);
  in.OldVersionOverride = r.OldVersionOverride ? 1 : 0;
  in.CreationDate = r.CreationDate.Cstr();
  in.KeepLocked = r.KeepLocked ? 1 : 0;
  in.StoreCheckLock = r.StoreCheckLock ? 1 : 0;
  in.OpenFile = r.OpenFile ? 1 : 0;
  in.FileOptions = r.FileOptions;
  in.CIFSAttributes = r.CIFSParms.CIFSFileAttributes;
  in.AttributesGiven = r.CIFSParms.UseCIFSFileAttributes ? 1 : 0;
  in.SmbLock = r.CIFSParms.SmbLock ? 1 : 0;
  in.SmbLockOptions = r.CIFSParms.SmbLockOptions;
  in.SmbLockOnBehalfOfGateway = r.CIFSParms.SmbLockBehalfOnGw ? 1 : 0;
  in.DirectAccessMode = 1;
}

// An account: an empty password object with the account's properties.
void FillInput(PutFileInput& in, SNBGAccountCreateParms& r) {
  FillObjectPlace(in, r);
  in.CreationDate = "0";
  in.KeepLocked = r.KeepLocked ? 1 : 0;
  in.FileOptions = r.FileOptions;
  in.ObjectType = 1;
  in.FileCategoryIds = &r.FileStoreFileCategoryIds;
  in.FileCategoryNames = &r.FileStoreFileCategoryNames;
  in.FileStoreHash = r.FileStoreHash;
  in.MasterAddress = &r.MasterAddress;
  in.MasterUserName = &r.MasterUserName;
  in.MasterUserFingerprint = &r.MasterUserFingerprint;
  in.AccountCaseSensitive = r.AccountCaseSensitive ? 1 : 0;
  in.DirectAccessMode = 1;
}

void PrepareTransfer(CNBSTSSVCFileCreate& op) {
  LocalTransferFileInfo& t = AttachTransfer(op);
  t.iKind = kTransferEmptyFile;
  t.HeaderFileName.AssignAscii(TextOf(op.GetRequest().FileName).c_str());
  op.GetInput().pToken = op.GetOwnRecord().token;
}

void PrepareTransfer(CNBSTSSVCAccountCreate& op) {
  LocalTransferFileInfo& t = AttachTransfer(op);
  t.iKind = kTransferEmptyFile;
  t.HeaderFileName.AssignAscii(TextOf(op.GetRequest().FileName).c_str());
}

// The password goes with its terminating zero (CNBSTSSVCStoreObjectMem).
void PrepareTransfer(CNBSTSSVCPutPasswordObject& op) {
  SNBGPutPasswordObjectParms& r = op.GetRequest();
  LocalTransferFileInfo& t = AttachTransfer(op);
  CNBSTSSVCStoreObjectMem::PrepareObjectTransfer(
      t, op.GetInput(), TextOf(r.FileName).c_str(),
      reinterpret_cast<const uint8_t*>(r.Password.Cstr()), r.Password.Length() + 1);
}

// The file record the stub left in the buffer, into |file|; false when the reply brought none.
template <typename Op>
bool ReadTransferFileRecord(Op& op, SNBGFile& file) {
  NBSFileTransferState& state = op.GetOwnRecord();
  if (state.file_record.empty()) {
    return false;
  }
  const std::string folder = TextOf(op.GetRequest().Folder) + "\\";
  FilesListOutput2SNBGFile(VaultVersionOf(op.GetCommBlock()), state.file_record,
                           op.GetRequest().SafeName.Cstr(), folder.c_str(), file);
  op.SetReadARecord();
  return true;
}

template <typename Op>
int FileRecordInto(Op& op, SNBGFile& file, int rc) {
  if (rc != 0) {
    return rc;
  }
  return Guarded(true, [&] { ReadTransferFileRecord(op, file); });
}

// What a class does after the conversion of its row's shape; most do nothing.
template <typename Op>
int AfterReply(Op&, int rc) {
  return rc;
}
int AfterReply(CNBSTSSVCSafeDetails& op, int rc) {
  if (rc != 0 || op.GetResult() == nullptr) {
    return rc;
  }
  op.GetResult()->SafeName = op.GetRequest().SafeName;
  return 0;
}
int AfterReply(CNBSTSSVCSafeRename& op, int rc) {
  if (rc != 0 || op.GetResult() == nullptr) {
    return rc;
  }
  op.GetResult()->SafeName = op.GetRequest().NewSafeName;
  return 0;
}
int AfterReply(CNBSTSSVCSafeEventAdd& op, int rc) {
  if (rc != 0 || op.GetResult() == nullptr) {
    return rc;
  }
  CopyIssuerVersion(*op.GetResult());
  return 0;
}
int AfterReply(CNBSTSSVCSafesEventsList& op, int rc) {
  if (rc != 0 || op.GetResult() == nullptr) {
    return rc;
  }
  for (SNBGSafeEvent* event : op.GetResult()->Events) {
    CopyIssuerVersion(*event);
  }
  return 0;
}

// Every version in the caller's list (those it held before too) is named after the request.
int AfterReply(CNBSTSSVCFileVersions& op, int rc) {
  if (rc != 0 || op.GetResult() == nullptr) {
    return rc;
  }
  for (SNBGFile* file : op.GetResult()->Files) {
    NameVersion(op.GetRequest(), *file);
  }
  return 0;
}

// A failed retrieve that may be resumed hands its partial file back in the result, for the next
// retrieve to go on from.
int AfterReply(CNBSTSSVCFileFetch& op, int rc) {
  SNBGFileFetchResult* result = op.GetResult();
  if (result == nullptr) {
    return rc;
  }
  LocalTransferFileInfo& t = op.GetOwnRecord().transfer;
  if (rc != 0) {
    if (t.bKeepResumeData != 0 && t.TransferFile.GetAscii() != nullptr) {
      result->FetchInfo.TempFullFileNameForResume = CNBGWinFSFileName(t.TransferFile.GetAscii());
    }
    return rc;
  }
  return FileRecordInto(op, result->File, rc);
}
int AfterReply(CNBSTSSVCFileStore& op, int rc) {
  return op.GetResult() != nullptr ? FileRecordInto(op, *op.GetResult(), rc) : rc;
}
int AfterReply(CNBSTSSVCFileStoreMem& op, int rc) {
  return op.GetResult() != nullptr ? FileRecordInto(op, *op.GetResult(), rc) : rc;
}
int AfterReply(CNBSTSSVCPutPasswordObject& op, int rc) {
  return op.GetResult() != nullptr ? FileRecordInto(op, *op.GetResult(), rc) : rc;
}
int AfterReply(CNBSTSSVCAccountCreate& op, int rc) {
  return op.GetResult() != nullptr ? FileRecordInto(op, *op.GetResult(), rc) : rc;
}
// The object's text into the result; the buffer the retrieve allocated is wiped and freed in
// every case.
int AfterReply(CNBSTSSVCGetPasswordObject& op, int rc) {
  LocalTransferFileInfo& t = op.GetOwnRecord().transfer;
  SNBGPasswordObject* result = op.GetResult();
  if (rc == 0 && result != nullptr) {
    rc = FileRecordInto(op, result->File, rc);
    if (rc == 0 && t.pMemory != nullptr) {
      const size_t length = ::strnlen(reinterpret_cast<const char*>(t.pMemory),
                                      static_cast<size_t>(t.u64MemoryLength));
      result->Password = destructablestring(reinterpret_cast<const char*>(t.pMemory),
                                            static_cast<uint32_t>(length));
    }
  }
  if (t.pMemory != nullptr) {
    OPENSSL_cleanse(t.pMemory, static_cast<size_t>(t.u64MemoryLength));
    delete[] t.pMemory;
    t.pMemory = nullptr;
    t.u64MemoryLength = 0;
  }
  return rc;
}

// --- The operations on an open file, and the transfer details of a store ---

void FillInput(FileOpenInput& in, SNBGFileOpenParms& r) {
  FillObjectPlace(in, r);
  in.OpenOptions = r.OpenObjectOptions;
  in.FileTable = r.FileTableName.Cstr();
  in.SmbLockOnBehalfOfGateway = r.SmbLockBehalfOnGw ? 1 : 0;
  in.ConfirmationHandling = r.ConfirmationHandling;
  in.OperationReason = &r.OperationReason;
  in.RequestAccessType = r.RequestAccessType;
  in.RequestPeriodFrom = r.RequestPeriodFrom;
  in.RequestPeriodTo = r.RequestPeriodTo;
  in.FileOptions = r.FileOptions;
}

void FillInput(GetFileBlockInput& in, SNBGFileReadBlockParms& r) {
  in.DirectReadMode = r.UseDirectRead;
  in.BlockOffset = r.DataBlockOffset;
  in.BlockSize = r.DataBlockSize;
  in.GetOptions = r.GetOptions;
}

void FillInput(FileCloseInput& in, SNBGFileCloseParms& r) {
  in.CloseOptions = r.CloseObjectOptions;
  in.SmbLockOptions = r.SmbLockOptions;
  in.SmbLockOnBehalfOfGateway = r.SmbLockBehalfOnGw ? 1 : 0;
}

void FillInput(GetTransferFileDetailsInput& in, SNBGFileTransferDetailsParms& r) {
  FillObjectPlace(in, r);
}

// The block goes to memory (CommType 1) or into the caller's file (CommType 0), named by its
// open file descriptor in FileHandle: the stream made on a duplicate of it leaves the caller's
// descriptor open.
void PrepareTransfer(CNBSTSSVCFileReadBlock& op) {
  const SNBGReadBlockType& type = op.GetRequest().BlockType;
  const int32_t target = type.CommType;
  const auto refuse = [&](const char* why, int32_t code) {
    throw CNBGExceptionAssertion(MuscleString(why), code, 0, MuscleString("TSSVCFileBlockRead"),
                                 MuscleString("QEL"), CNBGWinFSFileName("CNBSTSSVCFileReadBlock"),
                                 __LINE__);
  };
  if (target != 1 && target != 0) {
    refuse("comm type not supported", target);
  }
  NBSFileBlockReadState& state = op.GetOwnRecord();
  if (target == 0) {
    const int fd = type.FileHandle;  // widened with its sign
    const int copy = fd > 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    FILE* stream = copy >= 0 ? fdopen(copy, "wb") : nullptr;
    if (stream == nullptr) {
      if (copy >= 0) {
        close(copy);
      }
      refuse("pFile was not supplied", 0);
    }
    state.read.iKind = kTransferGivenFile;
    state.read.pStream = stream;
  } else {
    state.read.iKind = kTransferMemory;
  }
  op.GetInput().pReadState = &state.read;
  op.GetInput().pFileRecord = &state.file_record;
  op.GetInput().pToken = state.token;
  op.GetInput().pSizeChangesCounter = &state.size_changes;
}

void PrepareTransfer(CNBSTSSVCFileOpen& op) {
  op.GetInput().pFileRecord = &op.GetOwnRecord().file_record;
  op.GetInput().pToken = op.GetOwnRecord().token;
}

void PrepareTransfer(CNBSTSSVCFileClose& op) {
  op.GetInput().pFileRecord = &op.GetOwnRecord().file_record;
  op.GetInput().pToken = op.GetOwnRecord().token;
}

// The handle's token into |token|: the bytes it holds, at most the token's size.
void CopyTokenOut(const SNBGFileHandle& handle, uint8_t* token) {
  std::memset(token, 0, kOpenFileTokenSize);
  const uint32_t n = std::min<uint32_t>(handle.OpenFileBlock.GetSize(), kOpenFileTokenSize);
  if (n > 0) {
    std::memcpy(token, handle.OpenFileBlock.GetData(), n);
  }
}

// The file record an operation on an open file brought, named from |safe| and |folder|.
template <typename Op>
int OpenFileRecordInto(Op& op, const MuscleString& safe, const MuscleString& folder,
                       SNBGFile& file, int rc) {
  NBSOpenFileState& state = op.GetOwnRecord();
  if (rc != 0 || state.file_record.empty()) {
    return rc;
  }
  const std::string path = TextOf(folder) + "\\";
  return Guarded(true, [&] {
    FilesListOutput2SNBGFile(VaultVersionOf(op.GetCommBlock()), state.file_record,
                             TextOf(safe).c_str(), path.c_str(), file);
    op.SetReadARecord();
  });
}
// The same for an operation on a handle: the handle's safe and folder.
template <typename Op>
int HandleFileRecordInto(Op& op, SNBGFile& file, int rc) {
  const SNBGFileHandle* handle = op.GetOwnRecord().handle;
  return handle != nullptr ? OpenFileRecordInto(op, handle->SafeName, handle->Folder, file, rc)
                           : rc;
}

// A successful open: the token into the handle, with the kind and the flag the stub put after
// it; the open mark when the token is not all zero bytes.
int AfterReply(CNBSTSSVCFileOpen& op, int rc) {
  NBSOpenFileState& state = op.GetOwnRecord();
  if (rc != 0 || state.handle == nullptr) {
    return rc;
  }
  SNBGFileHandle& handle = *state.handle;
  handle.OpenFileBlock.Assign(state.token, static_cast<uint32_t>(kOpenFileTokenSize));
  int32_t kind = 0;
  int32_t flag = 0;
  std::memcpy(&kind, state.token + kOpenFileTokenRecordSize, 4);
  std::memcpy(&flag, state.token + kOpenFileTokenRecordSize + 4, 4);
  handle.BlockKind = kind == 1 || kind == 2 ? kind : 0;
  handle.BlockFlag = flag == 1;
  handle.OpenMark = std::any_of(state.token, state.token + kOpenFileTokenRecordSize,
                                [](uint8_t b) { return b != 0; });
  return op.GetResult() != nullptr ? OpenFileRecordInto(op, op.GetRequest().SafeName,
                                                        op.GetRequest().Folder, *op.GetResult(), rc)
                                   : rc;
}

// A successful create: the file record into the result and, when the vault kept the file open,
// its token into the handle as the open does (the open mark only for a token that is not all
// zero bytes). The token is cleared in the operation's copy afterwards.
int AfterReply(CNBSTSSVCFileCreate& op, int rc) {
  NBSFileTransferState& state = op.GetOwnRecord();
  if (op.GetResult() != nullptr) {
    rc = FileRecordInto(op, *op.GetResult(), rc);
  }
  if (rc == 0 && state.handle != nullptr && op.GetRequest().OpenFile) {
    SNBGFileHandle& handle = *state.handle;
    handle.OpenFileBlock.Assign(state.token, static_cast<uint32_t>(kOpenFileTokenSize));
    int32_t kind = 0;
    int32_t flag = 0;
    std::memcpy(&kind, state.token + kOpenFileTokenRecordSize, 4);
    std::memcpy(&flag, state.token + kOpenFileTokenRecordSize + 4, 4);
    handle.BlockKind = kind == 1 || kind == 2 ? kind : 0;
    handle.BlockFlag = flag == 1;
    handle.OpenMark = std::any_of(state.token, state.token + kOpenFileTokenRecordSize,
                                  [](uint8_t b) { return b != 0; });
  }
  OPENSSL_cleanse(state.token, sizeof state.token);
  return rc;
}

// The block for the caller's file: the |usable| received bytes written from the file's start,
// the file cut at their end and its stream closed. 0, or the coded failure.
int DeliverToGivenFile(TransferFileInfo& read, uint64_t usable) {
  FILE* out = read.pStream;
  read.pStream = nullptr;
  const std::string received = read.TransferFile.IsEmpty() ? "" : read.TransferFile.GetUTF8();
  FILE* in = received.empty() ? nullptr : std::fopen(received.c_str(), "rb");
  if (in == nullptr) {
    const int error = errno;
    std::fclose(out);
    return CNBGError::Current().SetErrorWithMask(1, "NBSTM022E", static_cast<long>(error));
  }
  uint8_t buffer[4096];
  bool read_ok = true;
  bool written = std::fseek(out, 0, SEEK_SET) == 0;
  for (uint64_t left = usable; written && left > 0;) {
    const size_t n = std::fread(buffer, 1, static_cast<size_t>(std::min<uint64_t>(left, sizeof buffer)), in);
    if (n == 0) {
      read_ok = false;
      break;
    }
    written = std::fwrite(buffer, 1, n, out) == n;
    left -= n;
  }
  const int error = errno;
  OPENSSL_cleanse(buffer, sizeof buffer);
  std::fclose(in);
  written = written && std::fflush(out) == 0 &&
            ftruncate(fileno(out), static_cast<off_t>(usable)) == 0;
  written = std::fclose(out) == 0 && written;
  if (!read_ok) {
    return CNBGError::Current().SetErrorWithMask(1, "NBSTM024E", static_cast<long>(error));
  }
  if (!written) {
    return CNBGError::Current().SetErrorWithMask(1, "NBSTM024E", static_cast<long>(errno));
  }
  return 0;
}

// A successful read: the block into the result, or into the caller's file (the stub received it
// from the requested offset on, at most the requested size and never more than arrived), the
// renewed token into the handle. The received copies are wiped and freed in every case.
int AfterReply(CNBSTSSVCFileReadBlock& op, int rc) {
  NBSFileBlockReadState& state = op.GetOwnRecord();
  TransferFileInfo& read = state.read;
  SNBGReadBlockResult* result = op.GetResult();
  if (rc == 0 && result != nullptr && read.iKind == kTransferGivenFile) {
    const uint64_t usable = std::min<uint64_t>(
        read.u64RangeWritten,
        static_cast<uint64_t>(std::max<int32_t>(0, op.GetRequest().DataBlockSize)));
    rc = DeliverToGivenFile(read, usable);
    if (rc == 0) {
      result->ReadBlock.OutBlock = CNBGBuffer();
      result->ReadBlock.DataLength = static_cast<int32_t>(usable);
      result->ReadBlock.InitialDataOffset = op.GetRequest().DataBlockOffset;
      result->ReadBlock.FileSizeChangesCounter = state.size_changes;
      rc = HandleFileRecordInto(op, result->File, rc);
    }
  } else if (rc == 0 && result != nullptr) {
    const uint64_t usable =
        std::min<uint64_t>(read.u64MemoryLength,
                           static_cast<uint64_t>(std::max<int32_t>(0, op.GetRequest().DataBlockSize)));
    if (read.pMemory != nullptr && usable > 0) {
      result->ReadBlock.OutBlock.Assign(read.pMemory, static_cast<uint32_t>(usable));
    } else {
      result->ReadBlock.OutBlock = CNBGBuffer();
    }
    result->ReadBlock.DataLength = static_cast<int32_t>(usable);
    result->ReadBlock.InitialDataOffset = op.GetRequest().DataBlockOffset;
    result->ReadBlock.FileSizeChangesCounter = state.size_changes;
    rc = HandleFileRecordInto(op, result->File, rc);
  }
  if (rc == 0 && state.handle != nullptr) {
    state.handle->OpenFileBlock.Assign(state.token, static_cast<uint32_t>(kOpenFileTokenSize));
  }
  if (read.pMemory != nullptr) {
    OPENSSL_cleanse(read.pMemory, static_cast<size_t>(read.u64MemoryLength));
    delete[] read.pMemory;
    read.pMemory = nullptr;
    read.u64MemoryLength = 0;
  }
  if (read.iKind == kTransferGivenFile && !read.TransferFile.IsEmpty()) {
    (void)WipeLocalFile(read.TransferFile);
    read.TransferFile = CNBGI18NString();
  }
  return rc;
}

int AfterReply(CNBSTSSVCFileClose& op, int rc) {
  return op.GetResult() != nullptr ? HandleFileRecordInto(op, *op.GetResult(), rc) : rc;
}

// The block writes. The data of a write is the request's own buffer, or the local file it names;
// a size beyond the buffer leaves no data, which the stub refuses.
void FillInput(FileSeekWriteInput& in, SNBGFileSeekWriteParms& r) { in.Offset = r.DataBlockOffset; }

void FillInput(FileWriteInput& in, SNBGFileWriteParms& r) {
  in.LastWrite = r.LastWrite ? 1 : 0;
  in.RenewToken = 1;
  if (r.LocalFile.Length() > 0) {
    in.DataKind = 3;
    in.DataPath = r.LocalFile.Cstr();
    in.DataLength = 0;
    in.pData = nullptr;
    return;
  }
  in.DataKind = 1;
  in.DataLength = r.DataSize > 0 ? static_cast<uint32_t>(r.DataSize) : 0;
  in.pData = r.Data.GetLength() > 0 && r.Data.GetLength() >= in.DataLength ? r.Data.GetData()
                                                                            : nullptr;
}

void PrepareTransfer(CNBSTSSVCFileSeekWrite& op) {
  NBSFileBlockWriteState& state = op.GetOwnRecord();
  state.read.iKind = kTransferMemory;
  FileSeekWriteInput& in = op.GetInput();
  in.pReadState = &state.read;
  in.pFileRecord = &state.file_record;
  in.pToken = state.token;
  in.pWriteState = &state.write;
}

void PrepareTransfer(CNBSTSSVCFileWrite& op) {
  NBSFileBlockWriteState& state = op.GetOwnRecord();
  FileWriteInput& in = op.GetInput();
  in.pFileRecord = &state.file_record;
  in.pToken = state.token;
  in.pWriteState = &state.write;
}

// A successful positioning or write: the write state into the handle's seek handle, the renewed
// token into the handle, the file record (when the vault sent one) into the result. The
// operation's copy of the state is wiped in every case.
template <typename Op>
int WriteStateBack(Op& op, int rc) {
  NBSFileBlockWriteState& state = op.GetOwnRecord();
  if (rc == 0 && state.handle != nullptr) {
    BlockWriteStateToBytes(state.write, state.handle->SeekHandle.Bytes);
    state.handle->OpenFileBlock.Assign(state.token, static_cast<uint32_t>(kOpenFileTokenSize));
    if (op.GetResult() != nullptr) {
      rc = HandleFileRecordInto(op, *op.GetResult(), rc);
    }
  }
  state.write.Wipe();
  return rc;
}

// The positioning marks the write state compressed when the file is kept compressed (the stub
// sets or clears the bit as the vault's block says), and the writes follow it.
int AfterReply(CNBSTSSVCFileSeekWrite& op, int rc) { return WriteStateBack(op, rc); }

int AfterReply(CNBSTSSVCFileWrite& op, int rc) { return WriteStateBack(op, rc); }

// Besides the caller's record, the header values and the digest state of the interrupted
// upload, each read only when the record is as long as its layout.
int AfterReply(CNBSTSSVCGetTransferFileDetails& op, int rc) {
  if (rc != 0) {
    return rc;
  }
  NBSStoreResumeRecords& own = op.GetOwnRecord();
  const UXRSServiceOutput& out = op.GetServiceOutput();
  ForEachRecord(out, 48, [&](std::span<const uint8_t> bytes) {
    if (bytes.size() >= sizeof own.details) {
      std::memcpy(&own.details, bytes.data(), sizeof own.details);
      own.details.szFileName[sizeof own.details.szFileName - 1] = '\0';
      own.has_details = true;
    }
  });
  ForEachRecord(out, 51, [&](std::span<const uint8_t> bytes) {
    if (bytes.size() >= sizeof own.state) {
      std::memcpy(&own.state, bytes.data(), sizeof own.state);
      own.has_state = true;
    }
  });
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
int ReplyRecord(CNBSTSSVCSafesEventsList& op, uint32_t, uint32_t, const void* data, uint32_t size) {
  if (data == nullptr || op.GetResult() == nullptr) {
    return 0;
  }
  std::span<const uint8_t> bytes(static_cast<const uint8_t*>(data), size);
  auto event = std::make_unique<SNBGSafeEvent>();
  const int rc =
      Guarded(true, [&] { event->ReadFromOutput(VaultVersionOf(op.GetCommBlock()), bytes); });
  if (rc != 0) {
    return rc;
  }
  CopyIssuerVersion(*event);
  op.GetResult()->Events.push_back(event.release());
  return 0;
}

// The search takes its records as they arrive too (and then needs no ProcessOutput).
int ReplyRecord(CNBSTSSVCFindFiles& op, uint32_t, uint32_t record_type, const void* data,
                uint32_t size) {
  if (data == nullptr || op.GetResult() == nullptr) {
    return 0;
  }
  std::span<const uint8_t> bytes(static_cast<const uint8_t*>(data), size);
  FoundRecordInto(*op.GetResult(), VaultVersionOf(op.GetCommBlock()),
                  static_cast<int32_t>(record_type), bytes);
  return 0;
}

int ReplyRecord(CNBSTSSVCFindFilesEx& op, uint32_t, uint32_t record_type, const void* data,
                uint32_t size) {
  if (BoundStream(op) != nullptr) {
    return StreamedReplyRecord(op, record_type, data, size);
  }
  if (data == nullptr || op.GetResult() == nullptr) {
    return 0;
  }
  std::span<const uint8_t> bytes(static_cast<const uint8_t*>(data), size);
  FoundRecordInto(*op.GetResult(), op.GetOwnRecord().current, VaultVersionOf(op.GetCommBlock()),
                  static_cast<int32_t>(record_type), bytes);
  return 0;
}

// The statistics search has a handler of its own: its records are counts, not files, and go
// into the statistics lists (the files-list handler of the plain search has no list here).
int ReplyRecord(CNBSTSSVCFindFilesStats& op, uint32_t, uint32_t record_type, const void* data,
                uint32_t size) {
  if (data == nullptr || op.GetResult() == nullptr) {
    return 0;
  }
  std::span<const uint8_t> bytes(static_cast<const uint8_t*>(data), size);
  return Guarded(true, [&] {
    StatRecordInto(*op.GetResult(), VaultVersionOf(op.GetCommBlock()),
                   static_cast<int32_t>(record_type), bytes);
  });
}

int ReplyRecord(CNBSTSSVCFindRecordings& op, uint32_t, uint32_t record_type, const void* data,
                uint32_t size) {
  if (data == nullptr || op.GetResult() == nullptr) {
    return 0;
  }
  if (record_type != 83) {
    return 0;
  }
  std::span<const uint8_t> bytes(static_cast<const uint8_t*>(data), size);
  return Guarded(true, [&] {
    IdentifierInto(op.GetResult()->FileIdentifiers, VaultVersionOf(op.GetCommBlock()), bytes);
  });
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
int UpdateCache(CNBSTSSVCSafeOpen& op, INBSSafesCacheUpdate* cache) {
  if (cache != nullptr && op.ReadARecord()) {
    cache->MDCSetSafe(*op.GetResult());
  }
  return 0;
}
int UpdateCache(CNBSTSSVCSafeOneList& op, INBSSafesCacheUpdate* cache) {
  if (cache != nullptr && op.ReadARecord()) {
    cache->MDCSetSafe(*op.GetResult());
  }
  return 0;
}
int UpdateCache(CNBSTSSVCSafeList& op, INBSSafesCacheUpdate* cache) {
  // A list whose safes streamed to a consumer holds none: it is no listing for the cache.
  if (cache != nullptr && BoundStream(op) == nullptr) {
    cache->MDCSetSafesList(*op.GetResult());
  }
  return 0;
}
int UpdateCache(CNBSTSSVCSafeDetails& op, INBSSafesCacheUpdate* cache) {
  if (cache != nullptr && op.ReadARecord()) {
    cache->MDCSetSafeDetails(op.GetSafeName(), *op.GetResult());
  }
  return 0;
}
int UpdateCache(CNBSTSSVCSafeAddUpdate& op, INBSSafesCacheUpdate* cache) {
  if (cache == nullptr) {
    return 0;
  }
  if (op.ReadARecord()) {
    op.GetOwnRecord().SafeName = op.GetSafeName();
    cache->MDCSetSafeDetails(op.GetSafeName(), op.GetOwnRecord());
  }
  cache->MDCInvalidateSafesList();
  return 0;
}
int UpdateCache(CNBSTSSVCSafeRename& op, INBSSafesCacheUpdate* cache) {
  if (cache == nullptr) {
    return 0;
  }
  cache->MDCRemoveSafe(op.GetSafeName());
  if (op.ReadARecord()) {
    cache->MDCSetSafeDetails(op.GetSafeName(), *op.GetResult());
  }
  cache->MDCInvalidateSafesList();
  return 0;
}
int UpdateCache(CNBSTSSVCSafeDel& op, INBSSafesCacheUpdate* cache) {
  if (cache != nullptr) {
    cache->MDCRemoveSafe(op.GetSafeName());
  }
  return 0;
}
int UpdateCache(CNBSTSSVCSafeOwners& op, INBSSafesCacheUpdate* cache) {
  // A list asked for one owner name is not the safe's owners: it must not replace them.
  CNBGI18NString filter(op.GetRequest().GetUserPatternI18N());
  // Nor is a list whose owners streamed to a consumer: it holds none.
  if (cache != nullptr && filter.IsEmpty() && BoundStream(op) == nullptr) {
    cache->MDCSetSafeOwnersList(op.GetSafeName(), *op.GetResult());
  }
  return 0;
}
int UpdateCache(CNBSTSSVCSafeOwnerAddUpdate& op, INBSSafesCacheUpdate* cache) {
  if (cache == nullptr || !op.ReadARecord()) {
    return 0;
  }
  const Stringic safe(op.GetRequest().GetSafeNameI18N().GetAscii());
  if (op.GetRequest().bAddOwner) {
    cache->MDCAddSafeOwner(safe, *op.GetResult());
  } else {
    cache->MDCUpdateSafeOwner(safe, *op.GetResult());
  }
  return 0;
}
int UpdateCache(CNBSTSSVCSafeOwnerDel& op, INBSSafesCacheUpdate* cache) {
  if (cache != nullptr) {
    const Stringic safe(op.GetRequest().GetSafeNameI18N().GetAscii());
    cache->MDCDeleteSafeOwner(safe, op.GetRequest().GetUserNameI18N());
  }
  return 0;
}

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
bool WithoutOpenSafe(CNBSTSSVCSafeAddUpdate& op, const char*) { return op.GetRequest().bAddSafe; }
// Removing oneself as an owner of a safe.
bool WithoutOpenSafe(CNBSTSSVCSafeOwnerDel& op, const char*) {
  Comm_server_block* block = op.GetCommBlock();
  if (block == nullptr) {
    return false;
  }
  CNBGI18NString self(block->UserNameI18N);
  CNBGI18NString owner(op.GetRequest().GetUserNameI18N());
  return Stringic(self.GetAscii()).EqualsNoCase(MuscleString(owner.GetAscii()));
}

// --- The operations that change one file or folder ---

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

// What a class adds to the input its request filled: the extended search asks for the files'
// categories too.
template <typename Op>
void AdjustInput(Op&) {}
void AdjustInput(CNBSTSSVCFindFilesEx& op) { op.GetInput().Criteria.FindOutputOptions |= 1; }
// The statistics search asks for the counts, and sums the categories it names (their commas
// become the vault's separator, as in the search-in-all lists).
void AdjustInput(CNBSTSSVCFindFilesStats& op) {
  SNBGFindFilesParms& r = op.GetRequest();
  MuscleString text(r.CategoryNamesToSum);
  text.ReplaceAll(MuscleString(","), MuscleString("\x1e"));
  r.CategoryNamesToSum = Stringic(text.Cstr());
  CNBGI18NString comma;
  CNBGI18NString separator;
  comma.AssignUTF8(",");
  separator.AssignUTF8("\x1e");
  r.CategoryNamesToSumI18N.ReplaceAll(comma, separator);
  FindCriteriaRecord& c = op.GetInput().Criteria;
  c.CategoryNamesToSum = &r.GetCategoryNamesToSumI18N();
  c.FindOutputOptions |= 0x38;
}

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
  NBSFileBlockReadState& state = op.GetOwnRecord();
  state.handle = &handle;
  CopyTokenOut(handle, state.token);
  GetFileBlockInput& in = op.GetInput();
  in.SafeName = handle.SafeName.Cstr();
  in.Folder = handle.Folder.Cstr();
  in.UnlockFileName = handle.FileName.Cstr();
  in.FileTable = handle.TableName.Cstr();
  op.SetSafeName(handle.SafeName);
}

void AttachFileHandle(CNBSTSSVCFileClose& op, SNBGFileHandle& handle) {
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
