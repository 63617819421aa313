#include "nimbrageneric/core/CNBGLogsMgr.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGLogMessageInfo.h"
#include "nimbrageneric/core/CNBGLogger.h"
#include "nimbrageneric/core/CNBGTLSData.h"
#include "nimbrageneric/core/CNBGTimeStamp.h"
#include "nimbrageneric/core/LogLineText.h"
#include "nimbrageneric/core/NBGEventLog.h"

namespace {

// Log and LogV format into this many bytes: at most 999 characters of a message are kept.
constexpr size_t kMessageBufferSize = 1000;
// Longest full path of a named file.
constexpr uint32_t kMaxNamedPath = 260;
constexpr const char* kManagerSource = "Nimbra LogsMgr";
constexpr const char* kLoggerSource = "Nimbra Logger";

CNBGTLSData<LogLineInfo>& LineInfoSlot() {
  // Never destroyed: threads log up to the end of the process.
  static CNBGTLSData<LogLineInfo>* slot = new CNBGTLSData<LogLineInfo>();
  return *slot;
}

// Depth of WriteLine on this thread. A line written while another is being delivered (a
// hook that logs) would take the registration lock a second time, which deadlocks once a
// writer waits, so such a line goes to the event log instead.
thread_local int t_writeDepth = 0;

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

// Loggers are locked around formatting and writing; the guard also unlocks on a throw.
class LoggerLock {
 public:
  explicit LoggerLock(CNBGLogger* logger) : m_logger(logger) { m_logger->Lock(); }
  ~LoggerLock() { m_logger->Unlock(); }
  LoggerLock(const LoggerLock&) = delete;
  LoggerLock& operator=(const LoggerLock&) = delete;

 private:
  CNBGLogger* m_logger;
};

}  // namespace

CNBGLogsMgr* CNBGLogsMgr::GetInstance() {
  // Never destroyed, so that code running in late static destructors can still log.
  static CNBGLogsMgr* instance = new CNBGLogsMgr();
  return instance;
}

CNBGLogsMgr::CNBGLogsMgr() = default;

CNBGLogsMgr::~CNBGLogsMgr() {
  if (m_namedFiles) {
    for (auto& named : *m_namedFiles) {
      named.second->Lock();
      named.second->Release();
    }
  }
}

LogLineInfo& CNBGLogsMgr::GetLineInfo() { return *LineInfoSlot().Get(); }

int CNBGLogsMgr::SetLineInfo(const MuscleString& component, const MuscleString& className,
                             const MuscleString& sourceFile, int line, const Stringic& user,
                             const Stringic& vault, const Stringic& safe,
                             const MuscleString& requestId) {
  try {
    LogLineInfo& info = GetLineInfo();
    info.m_component = component;
    info.m_className = className;
    info.m_sourceFile = sourceFile;
    info.m_line = line;
    info.m_user = user;
    info.m_vault = vault;
    info.m_safe = safe;
    info.m_requestId = requestId;
  } catch (...) {
    // No line information for this thread: its lines go out without location.
  }
  return 0;
}

int CNBGLogsMgr::SetLineLogMask(uint32_t mask) {
  try {
    GetLineInfo().m_lineLogMask = mask;
  } catch (...) {
  }
  return 0;
}

uint32_t CNBGLogsMgr::GetLineLogMask() {
  try {
    return GetLineInfo().m_lineLogMask;
  } catch (...) {
    return 1;
  }
}

int CNBGLogsMgr::Log(uint32_t mask, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogV(mask, 0, format, args);
  va_end(args);
  return 0;
}

int CNBGLogsMgr::LogV(uint32_t mask, uint32_t level, const char* format, va_list args) {
  if (format == nullptr || !Takes(mask)) {
    return 0;
  }
  char buffer[kMessageBufferSize] = {};
  va_list copy;
  va_copy(copy, args);
  std::vsnprintf(buffer, sizeof(buffer), format, copy);
  va_end(copy);
  // The text ends at its first zero byte, as a "%c" of zero would end it.
  return NormaliseAndWrite(mask, level, buffer, std::strlen(buffer));
}

int CNBGLogsMgr::LogText(uint32_t mask, const MuscleString& text) {
  if (!Takes(mask)) {
    return 0;
  }
  const std::string_view given(text.Cstr(), text.Length());
  if (given.find('\n') == std::string_view::npos && given.find("  ") == std::string_view::npos) {
    return WriteText(mask, 0, given);
  }
  try {
    LogLineText normalised;
    normalised.Append(given);
    return NormaliseAndWrite(mask, 0, normalised.MutableData(), normalised.Size());
  } catch (...) {
    return 0;
  }
}

int CNBGLogsMgr::NormaliseAndWrite(uint32_t mask, uint32_t level, char* chars, size_t chars_len) {
  // Line feeds to blanks, runs of blanks to one blank, in one pass.
  size_t kept = 0;
  bool afterBlank = false;
  for (size_t i = 0; i < chars_len; ++i) {
    const char c = chars[i] == '\n' ? ' ' : chars[i];
    if (c == ' ' && afterBlank) {
      continue;
    }
    afterBlank = c == ' ';
    chars[kept++] = c;
  }
  return WriteText(mask, level, std::string_view(chars, kept));
}

void CNBGLogsMgr::AppendLocation(LogLineText& out, const LogLineInfo& info) {
  if (info.m_component.Length() > 0) {
    out.Append(std::string_view(info.m_component.Cstr(), info.m_component.Length()));
    out.Append('\\');
  }
  // The last two parts of the source file: enough to tell files of the same name apart
  // without the build machine's folders. Callers give either separator.
  const std::string_view file(info.m_sourceFile.Cstr(), info.m_sourceFile.Length());
  size_t last = std::string_view::npos;
  size_t secondLast = std::string_view::npos;
  for (size_t i = 0; i < file.size(); ++i) {
    if (IsPathSeparator(file[i])) {
      secondLast = last;
      last = i;
    }
  }
  out.Append(secondLast != std::string_view::npos ? file.substr(secondLast + 1) : file);
  if (info.m_line > 0) {
    out.Append('(');
    out.AppendNumber(static_cast<uint64_t>(info.m_line), 0, ' ');
    out.Append(')');
  }
}

void CNBGLogsMgr::AppendContext(LogLineText& out, const LogLineInfo& info) const {
  const auto part = [&out](const char* opening, const MuscleString& value, const char* closing) {
    if (value.Length() > 0) {
      out.Append(opening);
      out.Append(std::string_view(value.Cstr(), value.Length()));
      out.Append(closing);
    }
  };
  part("Vault [", info.m_vault, "] ");
  part("safe [", info.m_safe, "] ");
  part("user [", info.m_user, "]");
  if (m_requestIdFlag) {
    part(" ReqId [", info.m_requestId, "]");
  }
}

MuscleString CNBGLogsMgr::BuildLocation(const LogLineInfo& info) {
  LogLineText location;
  AppendLocation(location, info);
  return MuscleString(location.Data(), static_cast<uint32_t>(location.Size()));
}

MuscleString CNBGLogsMgr::BuildContext(const LogLineInfo& info) const {
  LogLineText context;
  AppendContext(context, info);
  return MuscleString(context.Data(), static_cast<uint32_t>(context.Size()));
}

void CNBGLogsMgr::DeliverTo(CNBGLogger* logger, const LogLineParts& parts) {
  try {
    LoggerLock hold(logger);
    logger->WriteLine(parts);
  } catch (...) {
    // A log call never fails its caller; the event log keeps the trace of the lost line.
    nbos_report_event(kNBGEventError, 0, kLoggerSource, "Failed to write log file [%s]: %.*s",
                      logger->GetFullPath().Cstr(), static_cast<int>(parts.text.size()),
                      parts.text.data());
  }
}

int CNBGLogsMgr::WriteLine(uint32_t mask, uint32_t level, const MuscleString& text) {
  return WriteText(mask, level, std::string_view(text.Cstr(), text.Length()));
}

int CNBGLogsMgr::WriteText(uint32_t mask, uint32_t level, std::string_view text) {
  if (!Takes(mask)) {
    return 0;
  }
  if (t_writeDepth > 0) {
    if ((mask & 1) != 0) {
      nbos_report_event(kNBGEventError, 0, kManagerSource, "%.*s", static_cast<int>(text.size()),
                        text.data());
    }
    return 0;
  }
  ++t_writeDepth;
  try {
    // Class name, location and context, built once for every logger that takes the line.
    LogLineText built;
    size_t classEnd = 0;
    size_t locationEnd = 0;
    if (LogLineInfo* info = LineInfoSlot().Get()) {
      built.Append(std::string_view(info->m_className.Cstr(), info->m_className.Length()));
      classEnd = built.Size();
      AppendLocation(built, *info);
      locationEnd = built.Size();
      AppendContext(built, *info);
    }
    const LogLineParts parts{built.View(0, classEnd), built.View(classEnd, locationEnd),
                             built.View(locationEnd, built.Size()), text};
    LineObserver observer = nullptr;
    {
      std::shared_lock<CNBGRWLock> hold(m_registrationLock);
      observer = m_lineObserver;
      for (const Registration& registration : m_registrations) {
        CNBGLogger* logger = registration.logger;
        if ((registration.mask & mask) == 0 || level > logger->GetMaxLevel()) {
          continue;
        }
        if (logger->GetFilter() != nullptr && !logger->GetFilter()->Accept(mask, level, *logger)) {
          continue;
        }
        DeliverTo(logger, parts);
      }
      CNBGLogger* named = nullptr;
      MuscleString fileName;
      if ((m_namedFileMask & mask) != 0 && GetNamedLogger(mask, fileName, &named) == 0) {
        DeliverTo(named, parts);
        named->Release();
      } else if (m_registrations.empty() && (mask & 1) != 0) {
        nbos_report_event(kNBGEventError, 0, kManagerSource, "%.*s", static_cast<int>(text.size()),
                          text.data());
      }
    }
    if (observer != nullptr) {
      observer(mask, MuscleString(text.data(), static_cast<uint32_t>(text.size())),
               MuscleString(parts.context.data(), static_cast<uint32_t>(parts.context.size())));
    }
  } catch (...) {
    // Logging never reports failure.
  }
  --t_writeDepth;
  return 0;
}

void CNBGLogsMgr::UpdateTakenMask() {
  // Errors always: the event log takes them while no logger is registered, and a line logged
  // while another is being delivered.
  uint32_t taken = 1;
  for (const Registration& registration : m_registrations) {
    taken |= registration.mask;
  }
  if (m_nameResolver != nullptr || m_nameResolverAlt != nullptr) {
    taken |= m_namedFileMask;
  }
  if (m_lineObserver != nullptr) {
    taken = UINT32_MAX;
  }
  m_takenMask.store(taken, std::memory_order_release);
}

int CNBGLogsMgr::AddLogger(CNBGLogger* logger, uint32_t mask, uint32_t subLevel) {
  if (logger == nullptr) {
    return -1;
  }
  {
    std::unique_lock<CNBGRWLock> hold(m_registrationLock);
    m_registrations.push_back(Registration{mask, logger, subLevel});
    UpdateTakenMask();
  }
  try {
    return logger->Rotate(logger->GetMoveOldFiles());
  } catch (...) {
    return NBGCatchToStatus();
  }
}

int CNBGLogsMgr::RemoveLogger(CNBGLogger* logger) {
  std::unique_lock<CNBGRWLock> hold(m_registrationLock);
  for (auto it = m_registrations.begin(); it != m_registrations.end(); ++it) {
    if (it->logger == logger) {
      m_registrations.erase(it);
      UpdateTakenMask();
      return 0;
    }
  }
  return -1;
}

void CNBGLogsMgr::Configure(uint32_t namedFileMask, uint32_t namedFileFormatFlags,
                            SNBGLogRetentionParms retention, CNBGWinFSFileName folder,
                            MuscleString separator, bool requestIdFlag, int32_t maxNamedFiles) {
  std::unique_lock<CNBGRWLock> hold(m_registrationLock);
  m_namedFileMask = namedFileMask;
  m_namedFileFormatFlags = namedFileFormatFlags;
  m_namedFileRetention = retention;
  m_namedFileFolder = folder;
  m_namedFileSeparator = separator;
  m_requestIdFlag = requestIdFlag;
  m_maxNamedFiles = maxNamedFiles;
  UpdateTakenMask();
}

void CNBGLogsMgr::SetFlushEveryLine(bool flag) {
  m_flushEveryLine.store(flag, std::memory_order_relaxed);
}

void CNBGLogsMgr::SetNameResolvers(NameResolver resolver, NameResolverAlt resolverAlt) {
  std::unique_lock<CNBGRWLock> hold(m_registrationLock);
  m_nameResolver = resolver;
  m_nameResolverAlt = resolverAlt;
  UpdateTakenMask();
  std::lock_guard<CNBGCriticalSection> table(m_namedFilesLock);
  if ((resolver != nullptr || resolverAlt != nullptr) && !m_namedFiles) {
    m_namedFiles = std::make_unique<std::map<std::string, CNBGLogger*>>();
  }
}

void CNBGLogsMgr::SetLineObserver(LineObserver observer) {
  std::unique_lock<CNBGRWLock> hold(m_registrationLock);
  m_lineObserver = observer;
  UpdateTakenMask();
}

int CNBGLogsMgr::GetNamedLogger(uint32_t mask, MuscleString& fileName, CNBGLogger** outLogger) {
  *outLogger = nullptr;
  if ((m_nameResolver == nullptr && m_nameResolverAlt == nullptr) || !m_namedFiles) {
    return 1;
  }
  MuscleString alternate;
  if (m_nameResolver != nullptr) {
    m_nameResolver(mask, fileName);
  } else {
    m_nameResolverAlt(mask, fileName, alternate);
  }
  if (fileName.Length() == 0) {
    return 1;
  }
  std::lock_guard<CNBGCriticalSection> table(m_namedFilesLock);
  auto found = m_namedFiles->find(fileName.Cstr());
  if (found == m_namedFiles->end() &&
      m_namedFiles->size() >= static_cast<size_t>(m_maxNamedFiles) && alternate.Length() > 0) {
    fileName = alternate;
    found = m_namedFiles->find(fileName.Cstr());
  }
  if (found != m_namedFiles->end()) {
    found->second->AddRef();
    *outLogger = found->second;
    return 0;
  }
  auto logger = std::make_unique<CNBGLogger>(
      m_namedFileRetention, nullptr, m_namedFileFolder, CNBGWinFSFileName(fileName),
      CNBGWinFSFileName("./old"), m_namedFileFormatFlags, m_namedFileSeparator, 0);
  if (logger->GetFullPath().Length() > kMaxNamedPath) {
    nbos_report_event(kNBGEventError, 0, kManagerSource,
                      "Application log file name is too long, log file name: [%s]",
                      fileName.Cstr());
    return 1;
  }
  CNBGLogger* opened = logger.get();
  (*m_namedFiles)[fileName.Cstr()] = logger.release();
  int result = opened->Open();
  if (result != 0) {
    m_namedFiles->erase(fileName.Cstr());
    delete opened;
    return result;
  }
  opened->AddRef();
  *outLogger = opened;
  return 0;
}

void CNBGLogsMgr::CloseIdleLoggers(int seconds) {
  std::lock_guard<CNBGCriticalSection> table(m_namedFilesLock);
  if (!m_namedFiles) {
    return;
  }
  CNBGTimeStamp now = CNBGTimeStamp::Now();
  for (auto it = m_namedFiles->begin(); it != m_namedFiles->end();) {
    CNBGLogger* logger = it->second;
    if (now.SecondsSince(logger->GetLastWrite()) > seconds) {
      it = m_namedFiles->erase(it);
      try {
        logger->Lock();
        logger->Release();
      } catch (...) {
      }
    } else {
      ++it;
    }
  }
}

void CNBGLogsMgr::LogComponentMessage(CNBGLogMessageInfo& message) {
  CNBGLogsMgr* logs = GetInstance();
  logs->SetLineInfo(MuscleString(), message.GetClassName().c_str(), message.GetSourceFile().c_str(),
                    message.GetLine());
  const uint32_t mask = message.GetTargetMask();
  if (!logs->Takes(mask)) {
    return;
  }
  // What Log(mask, "%s", text) would keep: the text up to its first zero byte, at most 999
  // characters; copied, not formatted.
  char buffer[kMessageBufferSize];
  const char* text = message.GetText().c_str();
  const size_t length = strnlen(text, sizeof(buffer) - 1);
  std::memcpy(buffer, text, length);
  logs->NormaliseAndWrite(mask, 0, buffer, length);
}
