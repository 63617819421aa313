#include "nimbrageneric/core/CNBGLogsMgr.h"

#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGLogMessageInfo.h"
#include "nimbrageneric/core/CNBGLogger.h"
#include "nimbrageneric/core/CNBGTLSData.h"
#include "nimbrageneric/core/CNBGTimeStamp.h"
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
  if (format == nullptr) {
    return 0;
  }
  char buffer[kMessageBufferSize] = {};
  va_list copy;
  va_copy(copy, args);
  std::vsnprintf(buffer, sizeof(buffer), format, copy);
  va_end(copy);
  try {
    MuscleString text(buffer);
    NormaliseText(text);
    return WriteLine(mask, level, text);
  } catch (...) {
    return 0;
  }
}

int CNBGLogsMgr::LogText(uint32_t mask, const MuscleString& text) {
  try {
    MuscleString normalised(text);
    NormaliseText(normalised);
    return WriteLine(mask, 0, normalised);
  } catch (...) {
    return 0;
  }
}

void CNBGLogsMgr::NormaliseText(MuscleString& text) {
  text.ReplaceChar('\n', ' ');
  text.CollapseRuns(' ');
}

MuscleString CNBGLogsMgr::BuildLocation(const LogLineInfo& info) {
  MuscleString location;
  if (info.m_component.Length() > 0) {
    location += info.m_component;
    location += '\\';
  }
  // The last two parts of the source file: enough to tell files of the same name apart
  // without the build machine's folders. Callers give either separator.
  const MuscleString& file = info.m_sourceFile;
  int last = -1;
  int secondLast = -1;
  for (uint32_t i = 0; i < file.Length(); ++i) {
    if (IsPathSeparator(file.Cstr()[i])) {
      secondLast = last;
      last = static_cast<int>(i);
    }
  }
  if (secondLast >= 0) {
    location += file.Substring(static_cast<uint32_t>(secondLast) + 1);
  } else {
    location += file;
  }
  if (info.m_line > 0) {
    char number[16];
    std::snprintf(number, sizeof(number), "(%d)", info.m_line);
    location += MuscleString(number);
  }
  return location;
}

MuscleString CNBGLogsMgr::BuildContext(const LogLineInfo& info) const {
  MuscleString context;
  if (info.m_vault.Length() > 0) {
    context += "Vault [" + info.m_vault + "] ";
  }
  if (info.m_safe.Length() > 0) {
    context += "safe [" + info.m_safe + "] ";
  }
  if (info.m_user.Length() > 0) {
    context += "user [" + info.m_user + "]";
  }
  if (m_requestIdFlag && info.m_requestId.Length() > 0) {
    context += " ReqId [" + info.m_requestId + "]";
  }
  return context;
}

void CNBGLogsMgr::DeliverTo(CNBGLogger* logger, const MuscleString& className,
                            const MuscleString& location, const MuscleString& context,
                            const MuscleString& text) {
  try {
    LoggerLock hold(logger);
    MuscleString head;
    MuscleString body(text);
    if (logger->FormatLine(className, location, context, head, body) == 0) {
      logger->Write();
    }
  } catch (...) {
    // A log call never fails its caller; the event log keeps the trace of the lost line.
    nbos_report_event(kNBGEventError, 0, kLoggerSource, "Failed to write log file [%s]: %s",
                      logger->GetFullPath().Cstr(), text.Cstr());
  }
}

int CNBGLogsMgr::WriteLine(uint32_t mask, uint32_t level, const MuscleString& text) {
  if (t_writeDepth > 0) {
    if ((mask & 1) != 0) {
      nbos_report_event(kNBGEventError, 0, kManagerSource, "%s", text.Cstr());
    }
    return 0;
  }
  ++t_writeDepth;
  try {
    MuscleString className;
    MuscleString location;
    MuscleString context;
    if (LogLineInfo* info = LineInfoSlot().Get()) {
      className = info->m_className;
      location = BuildLocation(*info);
      context = BuildContext(*info);
    }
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
        DeliverTo(logger, className, location, context, text);
      }
      CNBGLogger* named = nullptr;
      MuscleString fileName;
      if ((m_namedFileMask & mask) != 0 && GetNamedLogger(mask, fileName, &named) == 0) {
        DeliverTo(named, className, location, context, text);
        named->Release();
      } else if (m_registrations.empty() && (mask & 1) != 0) {
        nbos_report_event(kNBGEventError, 0, kManagerSource, "%s", text.Cstr());
      }
    }
    if (observer != nullptr) {
      observer(mask, text, context);
    }
  } catch (...) {
    // Logging never reports failure.
  }
  --t_writeDepth;
  return 0;
}

int CNBGLogsMgr::AddLogger(CNBGLogger* logger, uint32_t mask, uint32_t subLevel) {
  if (logger == nullptr) {
    return -1;
  }
  {
    std::unique_lock<CNBGRWLock> hold(m_registrationLock);
    m_registrations.push_back(Registration{mask, logger, subLevel});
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
}

void CNBGLogsMgr::SetFlushEveryLine(bool flag) {
  m_flushEveryLine.store(flag, std::memory_order_relaxed);
}

void CNBGLogsMgr::SetNameResolvers(NameResolver resolver, NameResolverAlt resolverAlt) {
  std::unique_lock<CNBGRWLock> hold(m_registrationLock);
  m_nameResolver = resolver;
  m_nameResolverAlt = resolverAlt;
  std::lock_guard<CNBGCriticalSection> table(m_namedFilesLock);
  if ((resolver != nullptr || resolverAlt != nullptr) && !m_namedFiles) {
    m_namedFiles = std::make_unique<std::map<std::string, CNBGLogger*>>();
  }
}

void CNBGLogsMgr::SetLineObserver(LineObserver observer) {
  std::unique_lock<CNBGRWLock> hold(m_registrationLock);
  m_lineObserver = observer;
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
  logs->Log(message.GetTargetMask(), "%s", message.GetText().c_str());
}
