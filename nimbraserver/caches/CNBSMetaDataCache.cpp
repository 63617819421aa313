#include "nimbraserver/caches/CNBSMetaDataCache.h"

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <shared_mutex>

#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"

namespace {

constexpr const char* kSourceName = "CNBSMetaDataCache";
constexpr const char* kClassName = "class CNBSMetaDataCache";
constexpr int64_t kMicrosecondsPerSecond = 1000000;

}  // namespace

CNBGVaultFileName NBSFileNameOf(const SNBGFile& file) {
  CNBGI18NString unicode(file.FileName);
  if (!unicode.IsEmpty()) {
    const char* chars = unicode.GetAscii();
    return CNBGVaultFileName(chars != nullptr ? chars : "");
  }
  return file.FileNameNarrow;
}

CNBGVaultFileName NBSFolderNameOf(const SNBGFile& file) { return file.Path; }

namespace {
std::atomic<NBSCacheClock> g_cacheClock = nullptr;
}  // namespace

void NBSSetCacheClock(NBSCacheClock clock) { g_cacheClock = clock; }

CNBGTimeStamp NBSCacheNow() {
  const NBSCacheClock clock = g_cacheClock.load();
  return clock != nullptr ? clock() : CNBGTimeStamp::Now();
}

int64_t NBSCacheNowMicroseconds() { return NBSCacheNow().ToMicroseconds(); }

// ---- CNBSMetaDataCacheEntry ----

CNBSMetaDataCacheEntry::CNBSMetaDataCacheEntry(const CNBGVaultFileName& folder,
                                               const CNBGVaultFileName& name, bool is_folder)
    : m_timeStamp(NBSCacheNowMicroseconds()), m_data(std::make_unique<SNBGFile>()),
      m_folder(folder), m_name(name) {
  m_data->FileNameNarrow = name;
  m_data->Path = folder;
  m_data->bDir = is_folder;
}

CNBSMetaDataCacheEntry::CNBSMetaDataCacheEntry(const SNBGFile& file)
    : m_timeStamp(NBSCacheNowMicroseconds()), m_data(std::make_unique<SNBGFile>()) {
  *m_data = file;
  TakeNames(*m_data);
}

CNBSMetaDataCacheEntry::CNBSMetaDataCacheEntry(const SNBGFileEX& file)
    : m_timeStamp(NBSCacheNowMicroseconds()), m_dataEX(std::make_unique<SNBGFileEX>()) {
  *m_dataEX = file;
  TakeNames(m_dataEX->File);
}

CNBSMetaDataCacheEntry::~CNBSMetaDataCacheEntry() = default;

void CNBSMetaDataCacheEntry::TakeNames(const SNBGFile& file) {
  m_folder = NBSFolderNameOf(file);
  m_name = NBSFileNameOf(file);
}

const SNBGFile* CNBSMetaDataCacheEntry::GetFile() const {
  if (m_dataEX) {
    return &m_dataEX->File;
  }
  return m_data.get();
}

bool CNBSMetaDataCacheEntry::IsFolder() const {
  const SNBGFile* file = GetFile();
  return file != nullptr && file->bDir;
}

SNBGFile* CNBSMetaDataCacheEntry::CloneFile() const {
  auto copy = std::make_unique<SNBGFile>();
  if (const SNBGFile* file = GetFile()) {
    *copy = *file;
  }
  return copy.release();
}

bool CNBSMetaDataCacheEntry::IsValid(int64_t period_us, int64_t now_us) const {
  return m_timeStamp + period_us >= now_us;
}

bool CNBSMetaDataCacheEntry::IsListingValid(int files_level, int folders_level,
                                            int64_t period_us, int64_t now_us) const {
  if (!IsFolder() || !IsValid(period_us, now_us)) {
    return false;
  }
  bool files_covered = false;
  switch (files_level) {
    case 0:
      files_covered = true;
      break;
    case 1:
      files_covered = m_filesListLevel == 1 && m_filesListTime + period_us >= now_us;
      break;
    default:
      break;
  }
  bool folders_covered = false;
  switch (folders_level) {
    case 0:
      folders_covered = true;
      break;
    case 1:
      folders_covered = (m_foldersListLevel == 1 || m_foldersListLevel == 2) &&
                        m_foldersListTime + period_us >= now_us;
      break;
    case 2:
      folders_covered = m_foldersListLevel == 2 && m_foldersListTime + period_us >= now_us;
      break;
    default:
      break;
  }
  return files_covered && folders_covered;
}

void CNBSMetaDataCacheEntry::MarkFilesListed(int level) {
  m_filesListLevel = level;
  m_filesListTime = NBSCacheNowMicroseconds();
}

void CNBSMetaDataCacheEntry::MarkFoldersListed(int level) {
  m_foldersListLevel = level;
  m_foldersListTime = NBSCacheNowMicroseconds();
}

void CNBSMetaDataCacheEntry::CopyListingMarks(const CNBSMetaDataCacheEntry& other) {
  m_filesListLevel = other.m_filesListLevel;
  m_filesListTime = other.m_filesListTime;
  m_foldersListLevel = other.m_foldersListLevel;
  m_foldersListTime = other.m_foldersListTime;
}

int CNBSMetaDataCacheEntry::ApplyCategoryAction(int action, const SNBGFileCategory& category) {
  if (!m_dataEX) {
    return -1;
  }
  std::vector<SNBGFileCategory*>& categories = m_dataEX->FileCategories.Categorys;
  if (categories.empty()) {
    return -1;
  }
  CNBGI18NString wanted(category.Name);
  if (wanted.IsEmpty()) {
    wanted.AssignAscii(category.NameNarrow.Cstr(), CNBGI18NString::kMaxSizeNotSet);
  }
  auto found = categories.end();
  for (auto it = categories.begin(); it != categories.end(); ++it) {
    CNBGI18NString name((*it)->Name);
    if (name.IsEmpty()) {
      name.AssignAscii((*it)->NameNarrow.Cstr(), CNBGI18NString::kMaxSizeNotSet);
    }
    if (name.Compare(wanted, true) == 0 || (*it)->Id == category.Id) {
      found = it;
      break;
    }
  }
  switch (action) {
    case 0:
    case 1:
      if (found != categories.end()) {
        **found = category;
      } else {
        auto copy = std::make_unique<SNBGFileCategory>();
        *copy = category;
        categories.push_back(copy.release());
      }
      return 0;
    case 2:
      if (found != categories.end()) {
        delete *found;
        categories.erase(found);
      }
      return 0;
    default:
      return -1;
  }
}

// ---- CNBSMetaDataCache ----

CNBSMetaDataCache::CNBSMetaDataCache(uint32_t period_seconds, NBSCacheLogNames names)
    : m_periodUs(static_cast<int64_t>(period_seconds) * kMicrosecondsPerSecond),
      m_names(std::move(names)) {}

CNBSMetaDataCache::~CNBSMetaDataCache() { Trace(kClassName, "MDC DTOR 1."); }

void CNBSMetaDataCache::SetExpirationPeriod(uint32_t seconds) {
  std::unique_lock<CNBGRWLock> hold(m_lock);
  m_periodUs = static_cast<int64_t>(seconds) * kMicrosecondsPerSecond;
}

uint32_t CNBSMetaDataCache::GetExpirationPeriod() {
  std::shared_lock<CNBGRWLock> hold(m_lock);
  return static_cast<uint32_t>(m_periodUs / kMicrosecondsPerSecond);
}

CNBGI18NString CNBSMetaDataCache::GetLogUserName() {
  CNBGI18NString name;
  name.AssignAscii(m_names.user.Cstr(), CNBGI18NString::kMaxSizeNotSet);
  return name;
}

MuscleString CNBSMetaDataCache::GetLogVaultName() { return m_names.vault; }

void CNBSMetaDataCache::Trace(const char* class_name, const char* format, ...) const {
  CNBGLogsMgr* logs = CNBGLogsMgr::GetInstance();
  logs->SetLineInfo("Nimb", class_name, kSourceName, 0, m_names.user, m_names.vault);
  va_list args;
  va_start(args, format);
  logs->LogV(8, 0, format, args);
  va_end(args);
}

void CNBSMetaDataCache::Assert(const char* class_name, const char* reason, int line, int code) {
  throw CNBGExceptionAssertion(MuscleString(reason), code, code, MuscleString(class_name),
                               MuscleString("Nimb"), CNBGWinFSFileName(kSourceName), line);
}
