#include "nimbrageneric/core/CNBGLoggerBase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/core/LogLineText.h"
#include "nimbrageneric/core/NBGEventLog.h"
#include "platform/nbos_file.h"

namespace {

constexpr const char* kClassName = "class CNBGLoggerBase";
constexpr char kSeparator = '/';
// Archives of one second share their time stamp; past this many a rotation gives up moving.
constexpr int kMaxArchiveSuffix = 10000;
// Lines kept back while the manager does not flush every line, as a stream's buffer would.
constexpr size_t kPendingSize = 4096;

bool IsDirectory(const MuscleString& path) {
  struct stat info;
  return stat(path.Cstr(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool Exists(const MuscleString& path) {
  struct stat info;
  return stat(path.Cstr(), &info) == 0;
}

// Records a folder or file problem in the thread's error object, marked logged: these
// errors arise while the logs themselves are being set up. Returns the message number.
template <typename... Args>
int RecordUnlogged(int line, const char* code, Args... args) noexcept {
  try {
    NBGSetErrorLineInfo("Nimb", kClassName, "CNBGLoggerBase", line);
    return CNBGError::Current().SetErrorNoLog(code, args...);
  } catch (...) {
    return -1;
  }
}

MuscleString WithTrailingSeparator(const MuscleString& path) {
  MuscleString result(path);
  if (result.Length() == 0 || result.Cstr()[result.Length() - 1] != kSeparator) {
    result += kSeparator;
  }
  return result;
}

}  // namespace

CNBGLoggerBase::CNBGLoggerBase(const CNBGWinFSFileName& folder, const CNBGWinFSFileName& fileName,
                               const CNBGWinFSFileName& oldFolder,
                               const SNBGLogRetentionParms& retention)
    : m_retention(retention), m_periodStart(CNBGTimeStamp::Now()) {
  SetFolder(folder.Length() == 0 ? CNBGWinFSFileName("Logs") : folder);
  if (fileName.Length() > 0) {
    SetFileName(fileName);
  }
  if (oldFolder.Length() > 0) {
    SetOldFolder(oldFolder);
  }
}

CNBGLoggerBase::~CNBGLoggerBase() {
  try {
    Close();
  } catch (...) {
    // A destructor must not throw; the close failure is kept in the event log.
    nbos_report_event(kNBGEventError, 0, "Nimbra Logger", "Failed close log file %s",
                      m_fullPath.Cstr());
  }
}

void CNBGLoggerBase::SetFolder(const CNBGWinFSFileName& folder) {
  m_folder = WithTrailingSeparator(folder);
  if (m_fileName.Length() > 0) {
    m_fullPath = m_folder + m_fileName;
  }
  MuscleString bare = m_folder.WithoutTrailingSeparator();
  if (!Exists(bare)) {
    int slash = bare.LastIndexOfChar(kSeparator);
    MuscleString parent = slash > 0 ? bare.Substring(0, static_cast<uint32_t>(slash)) : bare;
    // The logs carry user, safe and vault names: their folder is the user's alone.
    bool created = IsDirectory(parent) && mkdir(bare.Cstr(), 0700) == 0;
    if (!created) {
      // Nowhere to put the folder: keep the logs in the user's private temporary folder.
      char temp[4096] = {};
      if (nbos_get_private_temp_dir(temp, sizeof(temp)) == 0) {
        RecordUnlogged(__LINE__, "NBSLG001E", folder.Cstr(), errno);
        m_usable = false;
        return;
      }
      MuscleString name = slash >= 0 ? bare.Substring(static_cast<uint32_t>(slash) + 1) : bare;
      m_folder = WithTrailingSeparator(MuscleString(temp) + name);
      if (m_fileName.Length() > 0) {
        m_fullPath = m_folder + m_fileName;
      }
      bare = m_folder.WithoutTrailingSeparator();
      if (!Exists(bare) && mkdir(bare.Cstr(), 0700) != 0) {
        RecordUnlogged(__LINE__, "NBSLG001E", folder.Cstr(), errno);
        m_usable = false;
        return;
      }
    }
  }
  if (!IsDirectory(bare)) {
    RecordUnlogged(__LINE__, "NBSLG002E", m_folder.Cstr());
    m_usable = false;
  }
}

void CNBGLoggerBase::SetFileName(const CNBGWinFSFileName& name) {
  m_fileName = name;
  if (m_folder.Length() > 0) {
    m_fullPath = m_folder + m_fileName;
  }
}

void CNBGLoggerBase::SetOldFolder(const CNBGWinFSFileName& oldFolder) {
  bool relative = oldFolder.StartsWith("./") || oldFolder.StartsWith(".\\");
  MuscleString old = relative ? m_folder + oldFolder.Substring(2) : MuscleString(oldFolder);
  m_oldFolder = WithTrailingSeparator(old);
  MuscleString bare = m_oldFolder.WithoutTrailingSeparator();
  if (!Exists(bare)) {
    if (!relative) {
      m_oldFolder = m_folder + "old/";
      bare = m_oldFolder.WithoutTrailingSeparator();
    }
    if (!Exists(bare) && mkdir(bare.Cstr(), 0700) != 0) {
      RecordUnlogged(__LINE__, "NBSLG003E", m_oldFolder.Cstr(), errno);
      m_usable = false;
      return;
    }
  }
  if (!IsDirectory(bare)) {
    RecordUnlogged(__LINE__, "NBSLG002E", m_oldFolder.Cstr());
    m_usable = false;
  }
}

void CNBGLoggerBase::Lock() { m_fileLock.Enter(); }

void CNBGLoggerBase::Unlock() { m_fileLock.Leave(); }

int CNBGLoggerBase::Write() {
  LogLineText line;
  line.Append(std::string_view(m_head.Cstr(), m_head.Length()));
  line.Append(std::string_view(m_body.Cstr(), m_body.Length()));
  WriteBuilt(line, m_head.Length(), CNBGTimeStamp::Now());
  return 0;
}

void CNBGLoggerBase::WriteBuilt(LogLineText& line, size_t head_len, const CNBGTimeStamp& now) {
  const std::string_view body = line.View(head_len, line.Size());
  if (body.find('\n') == std::string_view::npos) {
    // The usual line: one piece, the whole body (an empty body too gives its line).
    line.Append('\n');
    WriteOneLine(line.Data(), line.Size(), now);
    return;
  }
  // Pieces end at line feeds; a line feed of the body never gives an empty line.
  const std::string_view head = line.View(0, head_len);
  size_t start = 0;
  do {
    size_t end = body.find('\n', start);
    if (end == std::string_view::npos) {
      end = body.size();
    }
    if (end > start) {
      LogLineText piece;
      piece.Append(head);
      piece.Append(body.substr(start, end - start));
      piece.Append('\n');
      WriteOneLine(piece.Data(), piece.Size(), now);
    }
    start = end + 1;
  } while (start < body.size());
}

void CNBGLoggerBase::WriteOneLine(const char* text, size_t text_len, const CNBGTimeStamp& now) {
  if (m_fd < 0) {
    nbos_report_event(kNBGEventError, 0, "Nimbra Logger", "%.*s", static_cast<int>(text_len), text);
    return;
  }
  Put(text, text_len);
  m_lastWrite = now;
  m_byteCount += text_len;
  CheckRotation();
}

void CNBGLoggerBase::Put(const char* text, size_t text_len) {
  if (CNBGLogsMgr::GetInstance()->GetFlushEveryLine()) {
    if (m_pending.empty()) {
      // A file that refuses the line (a full disk, say) loses it: logging has no one to tell.
      nbos_write_all_fd(m_fd, text, text_len);
    } else {
      // Lines kept while the flag was off go first, in one write with this one.
      m_pending.append(text, text_len);
      WritePending();
    }
    return;
  }
  if (m_pending.size() + text_len > kPendingSize) {
    WritePending();
  }
  if (text_len >= kPendingSize) {
    nbos_write_all_fd(m_fd, text, text_len);
  } else {
    m_pending.append(text, text_len);
  }
}

bool CNBGLoggerBase::WritePending() {
  const bool written = nbos_write_all_fd(m_fd, m_pending.data(), m_pending.size()) != 0;
  m_pending.clear();
  return written;
}

void CNBGLoggerBase::CheckRotation() {
  if (m_retention.m_uMaxAgeMinutes == 0 && m_retention.m_uMaxSizeMB == 0) {
    return;
  }
  std::lock_guard<CNBGCriticalSection> hold(m_rotationLock);
  bool ageReached = false;
  if (m_retention.m_uMaxAgeMinutes != 0) {
    int64_t seconds = CNBGTimeStamp::Now().SecondsSince(m_periodStart);
    ageReached = seconds > 0 && seconds >= static_cast<int64_t>(m_retention.m_uMaxAgeMinutes) * 60;
  }
  bool sizeReached = m_retention.m_uMaxSizeMB != 0 && m_byteCount >= m_retention.MaxSizeBytes();
  if (ageReached || sizeReached) {
    RotateNow();
  }
}

int CNBGLoggerBase::RotateNow() {
  int result = Rotate(true);
  if (result >= 0) {
    m_byteCount = 0;
    m_periodStart = CNBGTimeStamp::Now();
  }
  return result;
}

MuscleString CNBGLoggerBase::RotatedName(const CNBGTimeStamp& when) const {
  MuscleString stamp;
  when.FormatYearFirst(stamp, "%04d-%02d-%02d__%02d-%02d-%02d");
  return m_oldFolder + m_fileName + "." + stamp + ".log";
}

bool CNBGLoggerBase::ParseRotatedName(const std::string& name, RotatedFileName* out) {
  // The stamp as RotatedName writes it, 'D' standing for a digit, and the archive's extension.
  static constexpr char kStampPattern[] = ".DDDD-DD-DD__DD-DD-DD";
  static constexpr size_t kStampLength = sizeof kStampPattern - 1;
  static constexpr char kExtension[] = ".log";
  static constexpr size_t kExtensionLength = sizeof kExtension - 1;
  if (name.size() <= kStampLength + kExtensionLength ||
      name.compare(name.size() - kExtensionLength, kExtensionLength, kExtension) != 0) {
    return false;
  }
  size_t stamp_end = name.size() - kExtensionLength;
  unsigned long suffix = 0;
  size_t digits = stamp_end;
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') {
    --digits;
  }
  // "_N", as Rotate adds it (N at most kMaxArchiveSuffix).
  if (digits < stamp_end && digits > 0 && name[digits - 1] == '_' && name[digits] != '0' &&
      stamp_end - digits <= 9) {
    suffix = std::stoul(name.substr(digits, stamp_end - digits));
    stamp_end = digits - 1;
  }
  if (stamp_end <= kStampLength) {
    return false;
  }
  const size_t stamp = stamp_end - kStampLength;
  for (size_t i = 0; i < kStampLength; ++i) {
    const char c = name[stamp + i];
    const char want = kStampPattern[i];
    if (want == 'D' ? (c < '0' || c > '9') : c != want) {
      return false;
    }
  }
  out->log = name.substr(0, stamp);
  out->stamp = name.substr(stamp + 1, kStampLength - 1);
  out->suffix = suffix;
  return true;
}

int CNBGLoggerBase::Rotate(bool move) {
  if (m_fullPath.Length() == 0 || m_folder.Length() == 0 || m_oldFolder.Length() == 0) {
    return -1;
  }
  std::lock_guard<CNBGCriticalSection> hold(m_fileLock);
  int result = 0;
  if (GetCurrentSize() > 0) {
    if (m_fd >= 0) {
      CloseOrThrow();
    }
    if (move) {
      // Never replace an archive: two rotations within one second get "_1", "_2", ...
      MuscleString target = RotatedName(CNBGTimeStamp::Now());
      MuscleString base = target.Substring(0, target.Length() - 4);
      for (int suffix = 1; !nbos_move_file(m_fullPath.Cstr(), target.Cstr(), 1); ++suffix) {
        if (errno != EEXIST || suffix > kMaxArchiveSuffix) {
          break;  // the file stays and is appended to
        }
        char tail[24];
        std::snprintf(tail, sizeof(tail), "_%d.log", suffix);
        target = base + MuscleString(tail);
      }
    }
    result = OpenFile();
  }
  if (m_fd < 0) {
    result = OpenFile();
  }
  return result;
}

int CNBGLoggerBase::OpenFile() {
  // 0600: the lines carry user, safe and vault names. Never through a link, which could send
  // them into a file that others read.
  int fd = ::open(m_fullPath.Cstr(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return RecordUnlogged(__LINE__, "NBSLG004E", m_fullPath.Cstr(), errno);
  }
  m_fd = fd;
  m_pending.clear();
  // At the end, so that GetCurrentSize reads the size before the first line.
  const off_t size = ::lseek(fd, 0, SEEK_END);
  m_byteCount = size > 0 ? static_cast<uint64_t>(size) : 0;
  return 0;
}

int CNBGLoggerBase::Open() {
  std::lock_guard<CNBGCriticalSection> hold(m_fileLock);
  if (m_fd >= 0) {
    Close();
  }
  if (m_fd >= 0) {
    return -1;
  }
  return OpenFile();
}

int CNBGLoggerBase::Close() {
  std::lock_guard<CNBGCriticalSection> hold(m_fileLock);
  if (m_fd < 0) {
    return -1;
  }
  CloseOrThrow();
  return 0;
}

void CNBGLoggerBase::CloseOrThrow() {
  const bool flushed = m_pending.empty() || WritePending();
  int error = errno;
  const int fd = m_fd;
  m_fd = -1;  // close releases the descriptor even when it fails
  if (::close(fd) != 0 || !flushed) {
    error = flushed ? errno : error;
    char reason[512];
    std::snprintf(reason, sizeof(reason), "Failed close log file %s (code %ld)\n",
                  m_fullPath.Cstr(), static_cast<long>(error));
    throw CNBGExceptionAssertion(MuscleString(reason), 0, 0, MuscleString(kClassName),
                                 CNBGWinFSFileName("CNBGLoggerBase"), __LINE__);
  }
}

int64_t CNBGLoggerBase::GetCurrentSize() {
  if (m_fd >= 0) {
    const off_t position = ::lseek(m_fd, 0, SEEK_CUR);
    return position < 0 ? -1
                        : static_cast<int64_t>(position) + static_cast<int64_t>(m_pending.size());
  }
  struct stat info;
  if (stat(m_fullPath.Cstr(), &info) != 0) {
    return -1;
  }
  return static_cast<int64_t>(info.st_size);
}
