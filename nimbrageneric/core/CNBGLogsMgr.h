// CNBGLogsMgr: the single entry point of logging for the whole process.
//
//   CNBGLogsMgr* logs = CNBGLogsMgr::GetInstance();
//   logs->SetLineInfo("Nimb", "class CNBGThreadPool", __FILE__, __LINE__);
//   logs->Log(8, "pool started with %d workers", 5);
//
//   logs->SetLineLogMask(1);   // the error object logs its next entries with this mask
//   logs->LogText(1, text);    // a ready text, normalised but not cut
//
// A line goes to every registered CNBGLogger whose registration mask shares a bit with the
// line's mask, formatted with the thread's LogLineInfo (class name, location, context). While
// no logger is registered, error lines (bit 1) go to syslog under "Nimbra LogsMgr" instead.
// Logging never fails outward: the log calls return 0 and never throw.
//
// Mask bits: 1 errors, 2 information, 4 service call start/end, 8 trace, 16 cache decisions,
// 32 periodic collection, 64 crash stack lines, 128 crypto trace.
#ifndef NIMBRAGENERIC_CNBGLOGSMGR_H
#define NIMBRAGENERIC_CNBGLOGSMGR_H

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nimbrageneric/core/CNBGCriticalSection.h"
#include "nimbrageneric/core/CNBGRWLock.h"
#include "nimbrageneric/core/LogLineInfo.h"
#include "nimbrageneric/core/SNBGLogRetentionParms.h"
#include "nimbrageneric/strings/CNBGWinFSFileName.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/strings/Stringic.h"

class CNBGLogger;
class CNBGLogMessageInfo;
class LogLineText;
struct LogLineParts;

class CNBGLogsMgr {
 public:
  // Optional hooks of a host; the system installs none.
  // Fills in the named file of a mask.
  using NameResolver = void (*)(uint32_t mask, MuscleString& fileName);
  // The same, with an alternate name used once the table holds the maximum of files.
  using NameResolverAlt = void (*)(uint32_t mask, MuscleString& fileName,
                                   MuscleString& alternateName);
  // Sees every line after it was delivered.
  using LineObserver = void (*)(uint32_t mask, const MuscleString& text,
                                const MuscleString& context);

  // The manager, created on first use (thread-safe) and kept until the process ends.
  static CNBGLogsMgr* GetInstance();

  // Copies all eight into the calling thread's LogLineInfo; returns 0.
  int SetLineInfo(const MuscleString& component, const MuscleString& className,
                  const MuscleString& sourceFile, int line, const Stringic& user = Stringic(),
                  const Stringic& vault = Stringic(), const Stringic& safe = Stringic(),
                  const MuscleString& requestId = MuscleString());
  // Stores the mask with which the thread's next errors are logged; returns 0.
  int SetLineLogMask(uint32_t mask);
  uint32_t GetLineLogMask();
  // The calling thread's line information (created empty on first use).
  LogLineInfo& GetLineInfo();

  // Whether a line of `mask` would be written anywhere: to a registered logger whose mask
  // shares a bit with it, to a named file, to the line observer, or, for errors (bit 1), to
  // the event log. Log, LogV and LogText neither format nor build a line that no one takes; a
  // caller may ask first to skip building a costly text. Lock-free.
  bool Takes(uint32_t mask) const {
    return (m_takenMask.load(std::memory_order_acquire) & mask) != 0;
  }

  // Formats (at most 999 characters) and writes one line at level 0; returns 0.
  int Log(uint32_t mask, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // Formats (at most 999 characters) and writes one line; returns 0.
  int LogV(uint32_t mask, uint32_t level, const char* format, va_list args);
  // Writes a ready text at level 0: line feeds become blanks, runs of blanks collapse, no
  // cut. Returns 0.
  int LogText(uint32_t mask, const MuscleString& text);
  // Builds the location and context from the thread's line information and delivers the
  // text as it is. Returns 0.
  int WriteLine(uint32_t mask, uint32_t level, const MuscleString& text);

  // Registers `logger` (not owned; its creator unregisters and deletes it) and opens its file
  // by a rotation with the logger's own move-old-files flag. Returns that result: 0, -1 when
  // the logger lacks a file name, folder or old folder, or the negative number of NBSLG004E.
  int AddLogger(CNBGLogger* logger, uint32_t mask, uint32_t subLevel);
  // Removes the first registration of `logger`: 0, or -1 when it was not registered.
  int RemoveLogger(CNBGLogger* logger);

  void Configure(uint32_t namedFileMask, uint32_t namedFileFormatFlags,
                 SNBGLogRetentionParms retention, CNBGWinFSFileName folder, MuscleString separator,
                 bool requestIdFlag, int32_t maxNamedFiles);
  // Read by every log file after each line.
  void SetFlushEveryLine(bool flag);
  bool GetFlushEveryLine() const { return m_flushEveryLine.load(std::memory_order_relaxed); }

  // Installs or removes (null) the host hooks. The named-file table is created when the
  // first resolver is installed.
  void SetNameResolvers(NameResolver resolver, NameResolverAlt resolverAlt);
  void SetLineObserver(LineObserver observer);

  // Closes the named files whose last write lies more than `seconds` in the past.
  void CloseIdleLoggers(int seconds);
  // 0 with `*outLogger` locked and counted (release it with CNBGLogger::Release), 1 when
  // there is none, or the negative number of an opening error.
  int GetNamedLogger(uint32_t mask, MuscleString& fileName, CNBGLogger** outLogger);

  // The routing hook that the system installs in every component logger: logs the message's
  // text with its target mask and its own location (no component, no context).
  static void LogComponentMessage(CNBGLogMessageInfo& message);

  // Location ("Nimb\CNBGBuffer(53)") and context ("Vault [V] safe [S] user [U]") of a line
  // with the given line information; exposed for the loggers' tests.
  static MuscleString BuildLocation(const LogLineInfo& info);
  MuscleString BuildContext(const LogLineInfo& info) const;

  virtual ~CNBGLogsMgr();

 private:
  struct Registration {
    uint32_t mask;
    CNBGLogger* logger;
    uint32_t subLevel;
  };

  CNBGLogsMgr();
  CNBGLogsMgr(const CNBGLogsMgr&) = delete;
  CNBGLogsMgr& operator=(const CNBGLogsMgr&) = delete;

  // Formats and writes one line to `logger`, under the logger's lock.
  static void DeliverTo(CNBGLogger* logger, const LogLineParts& parts);
  // WriteLine of a text in hand.
  int WriteText(uint32_t mask, uint32_t level, std::string_view text);
  // Turns line feeds into blanks and runs of blanks into one blank in the `chars_len` bytes at
  // `chars`, in place, and writes them at `level`.
  int NormaliseAndWrite(uint32_t mask, uint32_t level, char* chars, size_t chars_len);
  static void AppendLocation(LogLineText& out, const LogLineInfo& info);
  void AppendContext(LogLineText& out, const LogLineInfo& info) const;
  // Recomputes m_takenMask from the registrations, the named files and the observer.
  // REQUIRES: m_registrationLock held exclusively.
  void UpdateTakenMask();

  std::vector<Registration> m_registrations;
  CNBGRWLock m_registrationLock;

  NameResolver m_nameResolver = nullptr;
  NameResolverAlt m_nameResolverAlt = nullptr;
  LineObserver m_lineObserver = nullptr;

  uint32_t m_namedFileMask = 0;
  uint32_t m_namedFileFormatFlags = 0;
  SNBGLogRetentionParms m_namedFileRetention;
  CNBGWinFSFileName m_namedFileFolder;
  MuscleString m_namedFileSeparator;

  // The bits of the lines someone takes (Takes); errors always.
  std::atomic<uint32_t> m_takenMask{1};
  // Read by every writing thread after each line, without the registration lock.
  std::atomic<bool> m_flushEveryLine{false};
  bool m_requestIdFlag = false;
  int32_t m_maxNamedFiles = 300;

  // Named files by file name; absent until a resolver is installed.
  std::unique_ptr<std::map<std::string, CNBGLogger*>> m_namedFiles;
  CNBGCriticalSection m_namedFilesLock;
};

#endif  // NIMBRAGENERIC_CNBGLOGSMGR_H
