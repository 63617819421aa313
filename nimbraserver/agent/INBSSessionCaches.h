// The metadata caches of a session, as the session layer sees them: the safes cache, the user's
// personal safes cache, the files cache (flat or tree) with its dirty marks, and the cache of
// operation results. A session owns one of each that its options ask for (CNBSSession); the
// caches themselves come from the factory that the cache layer installs. Until one is
// installed no cache is made and every cache slot of a session stays empty, which the session
// layer treats like caches switched off.
//
//   NBSSetSessionCacheFactory(&factory);     // once, before sessions are made
//   ...CNBSSession::SetCharacters creates, re-periods or deletes its caches...
//
// The safes caches and the files cache guard themselves with their own read-write locks; the
// result cache has none and is used only under the session's lock (CNBSSession's
// AddCachedResult and FindCachedResult). Every read copies: a caller never holds a pointer into
// a cache. Times come from the session layer's clock (CNBSSession::Now), so a test can move
// them.
//
// The operations below answer as an empty cache that keeps nothing (-1, false, nothing stored)
// until an implementation overrides them; every cache of the cache layer overrides all of its
// own.
#ifndef NIMBRASERVER_AGENT_INBSSESSIONCACHES_H_
#define NIMBRASERVER_AGENT_INBSSESSIONCACHES_H_

#include <cstdint>
#include <memory>

#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/strings/CNBGVaultFileName.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/strings/Stringic.h"
#include "records/SNBGBase.h"

class CNBSSession;
struct SNBGFile;
struct SNBGFileCategory;
struct SNBGFileEX;
struct SNBGFilesList;
struct SNBGFilesListEX;
struct SNBGSafe;
struct SNBGSafeDetails;
struct SNBGSafeFileCategoriesList;
struct SNBGSafeFileCategory;
struct SNBGSafeOwner;
struct SNBGSafeOwnersList;
struct SNBGSafesList;

// The user's own list of safes: one SNBGSafe per safe the user sees, with one time stamp for the
// list as a whole and one per entry. Safe names match ignoring case.
class INBSMDCSafesUserPersonal {
 public:
  virtual ~INBSMDCSafesUserPersonal() = default;
  // Seconds an entry and the list stay fresh; stored times do not change.
  virtual void SetExpirationPeriod(uint32_t seconds) = 0;
  // Deletes every entry; the list time becomes zero.
  virtual void Clear() = 0;
  // Replaces the whole list (after a successful SafesList) and stamps it now; of two records of
  // one name the first stays.
  virtual void SetSafesList(const SNBGSafesList& /*list*/) {}
  // Stores a copy under its SafeName, stamped now. 0.
  virtual int SetSafe(const SNBGSafe& /*safe*/) { return -1; }
  // 0 with the fresh entry copied into |out_safe|, else -1.
  virtual int GetSafe(const Stringic& /*safe_name*/, SNBGSafe& /*out_safe*/) { return -1; }
  // 0 with every entry, in case-insensitive name order, appended to |out_list|; -1 with
  // |out_list| emptied when any entry is stale.
  virtual int GetSafesList(SNBGSafesList& /*out_list*/) { return -1; }
  // 0, the entry deleted when there was one.
  virtual int RemoveSafe(const Stringic& /*safe_name*/) { return -1; }
  virtual bool IsSafeValid(const Stringic& /*safe_name*/) { return false; }
  // The entry is fresh and shows the safe open.
  virtual bool IsSafeOpened(const Stringic& /*safe_name*/) { return false; }
  virtual bool IsSafesListValid() { return false; }
  // The list time becomes zero; the entries keep serving until they expire. 0.
  virtual int InvalidateSafesList() { return -1; }
  // No safe is open in a new vault session: every cached Opened becomes 0, times kept.
  virtual void ResetOpenedFlags() {}
  // A logon was recorded.
  void OnLogon() { ResetOpenedFlags(); }

  // The names the session layer's callers use for the same operations.
  bool IsCurrent() { return IsSafesListValid(); }
  int DeleteSafe(const Stringic& safe_name) { return RemoveSafe(safe_name); }
  int Invalidate() { return InvalidateSafesList(); }
  bool IsSafeOpen(const Stringic& safe_name) { return IsSafeOpened(safe_name); }
};

// The safes cache: per safe its details, file categories and owners, each part with its own
// time. A getter given the user's personal list answers only for a safe that the list holds
// fresh (the file categories of the safe "System" excepted); the setters take no list.
class INBSMDCSafes {
 public:
  virtual ~INBSMDCSafes() = default;
  // Seconds an entry stays valid; a longer period revives parts that had expired.
  virtual void SetExpirationPeriod(uint32_t seconds) = 0;
  // Deletes every entry.
  virtual void Clear() = 0;
  // Keyed by the details' own SafeName. 0.
  virtual int SetSafeDetails(const SNBGSafeDetails& /*details*/) { return -1; }
  virtual int SetSafeFileCategoriesList(const Stringic& /*safe_name*/,
                                        const SNBGSafeFileCategoriesList& /*list*/) {
    return -1;
  }
  virtual int SetSafeOwnersList(const Stringic& /*safe_name*/,
                                const SNBGSafeOwnersList& /*owners*/) {
    return -1;
  }
  // 0 with the fresh part copied out, else -1. |personal| may be null (no gate).
  virtual int GetSafeDetails(INBSMDCSafesUserPersonal* /*personal*/,
                             const Stringic& /*safe_name*/, SNBGSafeDetails& /*out*/) {
    return -1;
  }
  virtual int GetSafeFileCategoriesList(INBSMDCSafesUserPersonal* /*personal*/,
                                        const Stringic& /*safe_name*/,
                                        SNBGSafeFileCategoriesList& /*out*/) {
    return -1;
  }
  virtual int GetSafeOwnersList(INBSMDCSafesUserPersonal* /*personal*/,
                                const Stringic& /*safe_name*/, SNBGSafeOwnersList& /*out*/) {
    return -1;
  }
  // The part edits below answer 0 when the safe has an entry, -1 when not; an absent part stays
  // absent.
  virtual int AddSafeFileCategory(const Stringic& /*safe_name*/,
                                  const SNBGSafeFileCategory& /*category*/) {
    return -1;
  }
  // The first cached category of the same Id takes the given one.
  virtual int UpdateSafeFileCategory(const Stringic& /*safe_name*/,
                                     const SNBGSafeFileCategory& /*category*/) {
    return -1;
  }
  virtual int DeleteSafeFileCategory(const Stringic& /*safe_name*/, int /*category_id*/) {
    return -1;
  }
  virtual int AddSafeOwner(const Stringic& /*safe_name*/, const SNBGSafeOwner& /*owner*/) {
    return -1;
  }
  // The first cached owner whose UserName equals the given one ignoring case takes it.
  virtual int UpdateSafeOwner(const Stringic& /*safe_name*/, const SNBGSafeOwner& /*owner*/) {
    return -1;
  }
  virtual int DeleteSafeOwner(const Stringic& /*safe_name*/,
                              const CNBGI18NString& /*owner_name*/) {
    return -1;
  }
  // 0, the entry deleted when there was one.
  virtual int RemoveSafe(const Stringic& /*safe_name*/) { return -1; }

  // The names the session layer's callers use for the same operations.
  int GetSafeFileCategories(INBSMDCSafesUserPersonal* personal, const Stringic& safe_name,
                            SNBGSafeFileCategoriesList& out) {
    return GetSafeFileCategoriesList(personal, safe_name, out);
  }
  int GetSafeOwners(INBSMDCSafesUserPersonal* personal, const Stringic& safe_name,
                    SNBGSafeOwnersList& out) {
    return GetSafeOwnersList(personal, safe_name, out);
  }
  int SetSafeFileCategories(const Stringic& safe_name, const SNBGSafeFileCategoriesList& list) {
    return SetSafeFileCategoriesList(safe_name, list);
  }
  int SetSafeOwners(const Stringic& safe_name, const SNBGSafeOwnersList& owners) {
    return SetSafeOwnersList(safe_name, owners);
  }
  int DeleteSafe(const Stringic& safe_name) { return RemoveSafe(safe_name); }
};

// The files cache, flat (a map from full path to record per safe) or tree (a folder tree per
// safe that alone answers a listing). Paths are "Root", then folder names separated by a
// backslash; safe names and path components match ignoring case.
//
// Every write takes an update sequence, the reply's transaction id of the operation whose result
// it applies: a write applies only when the sequence is 0 or greater (unsigned) than the last one
// applied, which it then remembers, so the cache never rolls back to an older state of the
// vault. Entries stay valid for the expiration period after they were stored.
//
// Files level: 0 no files, 1 the folder's own files. Folders level: 0 none, 1 the direct
// subfolders, 2 all subfolders. Category action: 0 add, 1 update, 2 delete.
class INBSMetaDataCache {
 public:
  virtual ~INBSMetaDataCache() = default;
  // Flat: removes every expired entry and answers 0. Tree: -1, nothing done.
  virtual int GarbageCollector() = 0;
  // 0 with the valid extended record copied out, else -1 (always -1 for the tree cache).
  virtual int GetEntry(const Stringic& /*safe*/, const CNBGVaultFileName& /*path*/,
                       SNBGFileEX& /*out*/) {
    return -1;
  }
  // 0 with the valid record copied out, else -1.
  virtual int GetEntry(const Stringic& /*safe*/, const CNBGVaultFileName& /*path*/,
                       SNBGFile& /*out*/) {
    return -1;
  }
  // 0 removed, -1 otherwise. Removing a folder also removes what the cache holds below it.
  virtual int RemoveEntry(const Stringic& /*safe*/, const CNBGVaultFileName& /*path*/,
                          uint32_t /*sequence*/) {
    return -1;
  }
  virtual int RemoveEntry(const Stringic& /*safe*/, const CNBGVaultFileName& /*folder*/,
                          const CNBGVaultFileName& /*name*/, uint32_t /*sequence*/) {
    return -1;
  }
  // A folder (and the folders above it) is known to exist.
  virtual int SetEntry(const Stringic& /*safe*/, const CNBGVaultFileName& /*folder*/,
                       uint32_t /*sequence*/) {
    return -1;
  }
  // Stores |record| under its Path and FileName in its SafeName.
  virtual int SetEntry(const SNBGFile& /*record*/, uint32_t /*sequence*/) { return -1; }
  // The object old_folder\old_name (a folder with everything below it) is now |new_record|.
  virtual int MoveEntry(const Stringic& /*safe*/, const CNBGVaultFileName& /*old_folder*/,
                        const CNBGVaultFileName& /*old_name*/, const SNBGFile& /*new_record*/,
                        uint32_t /*sequence*/) {
    return -1;
  }
  // Stores every extended record (the tree cache keeps none).
  virtual int RefreshNodeByFilesList(const SNBGFilesListEX& /*list*/, uint32_t /*sequence*/) {
    return -1;
  }
  // Stores every record of a listing of |folder|; the tree cache also marks the folder listed
  // at the two levels.
  virtual int RefreshNodeByFilesList(const SNBGFilesList& /*list*/,
                                     const CNBGVaultFileName& /*folder*/, int /*files_level*/,
                                     int /*folders_level*/, uint32_t /*sequence*/) {
    return -1;
  }
  // Tree: the number of records appended to |out| from a listing of |folder| that covers the
  // levels, or -1. Flat: -1.
  virtual int GetNodeListing(const Stringic& /*safe*/, const CNBGVaultFileName& /*folder*/,
                             int /*files_level*/, int /*folders_level*/, bool /*include_folder*/,
                             SNBGFilesList& /*out*/) {
    return -1;
  }
  // 0 when the cached extended record's categories were changed, else -1.
  virtual int DataExFileCategoryAction(const Stringic& /*safe*/,
                                       const CNBGVaultFileName& /*folder*/,
                                       const CNBGVaultFileName& /*name*/,
                                       const CNBGVaultFileName& /*file_table_name*/,
                                       int /*action*/, const SNBGFileCategory& /*category*/) {
    return -1;
  }
  virtual void SetExpirationPeriod(uint32_t seconds) = 0;
  virtual uint32_t GetExpirationPeriod() { return 0; }
  virtual CNBGI18NString GetLogUserName() { return CNBGI18NString(); }
  virtual MuscleString GetLogVaultName() { return MuscleString(); }
  virtual MuscleString GetLogSafeName() { return MuscleString(); }
  virtual bool IsFlat() const = 0;

  // The names the session layer's callers use for the same operations.
  int GetEntryEX(const Stringic& safe, const CNBGVaultFileName& path, SNBGFileEX& out) {
    return GetEntry(safe, path, out);
  }
  int RemoveFolder(const Stringic& safe, const CNBGVaultFileName& folder, uint32_t sequence) {
    return RemoveEntry(safe, folder, sequence);
  }
  int SetFileEntry(const SNBGFile& record, uint32_t sequence) {
    return SetEntry(record, sequence);
  }
  int SetEntriesEX(const SNBGFilesListEX& list, uint32_t sequence) {
    return RefreshNodeByFilesList(list, sequence);
  }
  // One collection of expired entries: 0 for the flat cache, -1 for the tree cache.
  int Collect() { return GarbageCollector(); }
  void SetExpiryTime(uint32_t seconds) { SetExpirationPeriod(seconds); }
};

// The files cache as the session holds it; both kinds derive from it.
class INBSFilesMetaDataCache : public INBSMetaDataCache {};

// The dirty marks that go with a files cache: a reference-counted read-write lock per path. A
// write transaction sets the mark of its object's path before its run and clears it after its
// cache update: the path's own lock exclusive, the folders above it shared, so transactions on
// one path (or on a folder and anything below it) run one after the other and those on
// different paths of one folder side by side. A thread must not set a path again, or one below
// it, before it clears it; a write on two paths sets them as one (SetEntries).
class INBSMetaDataCacheDirty {
 public:
  virtual ~INBSMetaDataCacheDirty() = default;
  // Returns when every lock of |path| is held. A path without backslash takes nothing.
  virtual void SetEntry(const Stringic& /*safe*/, const CNBGVaultFileName& /*path*/) {}
  // Releases what SetEntry took for the same safe and path.
  virtual void ClearEntry(const Stringic& /*safe*/, const CNBGVaultFileName& /*path*/) {}
  // The marks of a write on two paths (a move, a rename), set as one: each lock that either
  // path needs is taken once, so a path below the other (or the same path twice) does not wait
  // for the write itself.
  virtual void SetEntries(const Stringic& /*safe*/, const CNBGVaultFileName& /*first*/,
                          const CNBGVaultFileName& /*second*/) {}
  // Releases what SetEntries took for the same safe and paths.
  virtual void ClearEntries(const Stringic& /*safe*/, const CNBGVaultFileName& /*first*/,
                            const CNBGVaultFileName& /*second*/) {}

  // The names the session layer's callers use for the same operations.
  void MarkPath(const Stringic& safe, const CNBGVaultFileName& path) { SetEntry(safe, path); }
  void UnmarkPath(const Stringic& safe, const CNBGVaultFileName& path) { ClearEntry(safe, path); }
};

// One cached result: the key text, copies of the request and of the result, and when it was
// stored (seconds since 1970). Owns both copies.
class CNBSCachedTSSVC {
 public:
  CNBSCachedTSSVC(const MuscleString& name, std::unique_ptr<SNBGBase> request,
                  std::unique_ptr<SNBGBase> result, int64_t created)
      : m_name(name), m_request(std::move(request)), m_result(std::move(result)),
        m_created(created) {}
  CNBSCachedTSSVC(const CNBSCachedTSSVC&) = delete;
  CNBSCachedTSSVC& operator=(const CNBSCachedTSSVC&) = delete;
  virtual ~CNBSCachedTSSVC() = default;

  const MuscleString& GetName() const { return m_name; }
  SNBGBase& GetRequest() const { return *m_request; }
  SNBGBase& GetResult() const { return *m_result; }
  int64_t GetCreated() const { return m_created; }

 private:
  MuscleString m_name;
  std::unique_ptr<SNBGBase> m_request;
  std::unique_ptr<SNBGBase> m_result;
  int64_t m_created;
};

// Results of operations, kept for a few seconds under a key text and an equal request record.
// No lock of its own: the session's lock guards it.
class INBSCachedTSSVCContainer {
 public:
  virtual ~INBSCachedTSSVCContainer() = default;
  // Files |entry| (owned from now on) under |key|; |request| is the entry's request copy. Entries
  // older than |age_seconds| and those of an equal request leave first.
  virtual void Add(CNBSCachedTSSVC* entry, const MuscleString& key, uint32_t age_seconds,
                   SNBGBase& request) = 0;
  // True with the entry in |out_entry| (still owned by the container) when an entry of |key|
  // with a request equal to |request| is younger than |age_seconds|.
  virtual bool Find(const MuscleString& key, SNBGBase& request, uint32_t age_seconds,
                    CNBSCachedTSSVC*& out_entry) = 0;
};

// Makes the caches of |session|.
class INBSSessionCacheFactory {
 public:
  virtual ~INBSSessionCacheFactory() = default;
  virtual std::unique_ptr<INBSMDCSafes> CreateSafesCache(uint32_t period, CNBSSession& session) = 0;
  virtual std::unique_ptr<INBSMDCSafesUserPersonal> CreatePersonalSafesCache(
      uint32_t period, CNBSSession& session) = 0;
  virtual std::unique_ptr<INBSFilesMetaDataCache> CreateFilesCache(bool flat, uint32_t seconds,
                                                                   CNBSSession& session) = 0;
  virtual std::unique_ptr<INBSMetaDataCacheDirty> CreateDirtyMarks() = 0;
  virtual std::unique_ptr<INBSCachedTSSVCContainer> CreateResultCache() = 0;
};

// The installed factory (not owned; it must outlive every session), or null for none.
void NBSSetSessionCacheFactory(INBSSessionCacheFactory* factory);
INBSSessionCacheFactory* NBSGetSessionCacheFactory();

#endif  // NIMBRASERVER_AGENT_INBSSESSIONCACHES_H_
