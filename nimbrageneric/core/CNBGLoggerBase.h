// CNBGLoggerBase: one log file: its folder, name and old folder, opening, writing and
// rotation by age or size into the old folder.
//
// A logger is created unopened; CNBGLogsMgr::AddLogger opens it through Rotate (archiving a
// non-empty file of an earlier run when the retention says so); every Write may rotate it;
// deletion closes it. Folders are local paths with "/" (a trailing "/" is added); an old
// folder given as "./name" lies inside the log folder. Files are created with mode 0600, since
// lines carry user, safe and vault names. Rotated files are named
// <file name>.<YYYY-MM-DD__hh-mm-ss>.log in the old folder, with "_1", "_2", ... before ".log"
// when that name is taken, so an archive is never overwritten.
//
// While the manager flushes every line (the session server does), each line reaches the file
// with one write(2) of its own before the log call returns, so a crash loses none. Otherwise
// lines wait in the logger, up to 4 KiB, as a stream's buffer would keep them, and go out in
// their order before the next flushed line, when the logger would hold more, and at the close.
//
// Problems with the folders leave the logger not usable (IsUsable) with NBSLG001E, NBSLG002E
// or NBSLG003E recorded, unlogged, in the thread's CNBGError; a file that cannot be opened
// gives NBSLG004E, and its lines then go to syslog under "Nimbra Logger".
#ifndef NIMBRAGENERIC_CNBGLOGGERBASE_H
#define NIMBRAGENERIC_CNBGLOGGERBASE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "nimbrageneric/core/CNBGCriticalSection.h"
#include "nimbrageneric/core/CNBGTimeStamp.h"
#include "nimbrageneric/core/SNBGLogRetentionParms.h"
#include "nimbrageneric/strings/CNBGWinFSFileName.h"
#include "nimbrageneric/strings/MuscleString.h"

class LogLineText;

class CNBGLoggerBase {
 public:
  // An empty folder becomes "Logs". The file is not opened.
  CNBGLoggerBase(const CNBGWinFSFileName& folder, const CNBGWinFSFileName& fileName,
                 const CNBGWinFSFileName& oldFolder, const SNBGLogRetentionParms& retention);
  // Closes the file; never throws.
  virtual ~CNBGLoggerBase();

  CNBGLoggerBase(const CNBGLoggerBase&) = delete;
  CNBGLoggerBase& operator=(const CNBGLoggerBase&) = delete;

  // Writes the built body line by line, each piece behind the built head; with no file open
  // the lines go to syslog. May rotate the file afterwards. Returns 0.
  // REQUIRES: Lock() held, FormatLine called.
  int Write();

  // Archives a non-empty file when `move` is set, then (re)opens the file. 0, -1 when the
  // full path, folder or old folder is empty, or the negative number of NBSLG004E.
  int Rotate(bool move);
  // Rotate(true); on success the byte count and the age period restart.
  int RotateNow();
  // Rotates when the age or size limit is reached.
  void CheckRotation();

  // Opens the full path for appending; 0 or the number of NBSLG004E (recorded unlogged).
  int OpenFile();
  // Closes an open file first, then OpenFile; -1 when a file stayed open.
  int Open();
  // Flushes and closes; 0, or -1 when no file was open. A failed close throws
  // CNBGExceptionAssertion.
  int Close();

  // The open file's position, else the size on disk, -1 when it does not exist.
  int64_t GetCurrentSize();
  bool GetMoveOldFiles() const { return m_retention.m_bMoveOldFiles; }
  bool IsUsable() const { return m_usable; }
  bool IsOpen() const { return m_fd >= 0; }
  uint64_t GetByteCount() const { return m_byteCount; }
  const CNBGTimeStamp& GetLastWrite() const { return m_lastWrite; }

  const CNBGWinFSFileName& GetFullPath() const { return m_fullPath; }
  const CNBGWinFSFileName& GetFolder() const { return m_folder; }
  const CNBGWinFSFileName& GetOldFolder() const { return m_oldFolder; }
  const CNBGWinFSFileName& GetFileName() const { return m_fileName; }

  // The file lock: held around formatting, writing, opening, closing and rotating.
  // Re-entrant for the owning thread.
  void Lock();
  void Unlock();

  void SetFolder(const CNBGWinFSFileName& folder);
  void SetFileName(const CNBGWinFSFileName& name);
  void SetOldFolder(const CNBGWinFSFileName& oldFolder);

  // The archive name a rotation at `when` would use before collisions are resolved.
  MuscleString RotatedName(const CNBGTimeStamp& when) const;

  // An archive's file name, read back: the log's file name, the time stamp of the rotation
  // ("YYYY-MM-DD__hh-mm-ss") and the number a rotation within the same second added (0: none).
  struct RotatedFileName {
    std::string log;
    std::string stamp;
    unsigned long suffix = 0;
  };
  // Whether |name| is the name of an archive as rotations make them (a log name, then
  // ".<stamp>.log" or ".<stamp>_<N>.log", N from 1 without leading zeros); its parts to |out|.
  static bool ParseRotatedName(const std::string& name, RotatedFileName* out);

 protected:
  // Writes the line built in |line|, its first |head_len| bytes the head and the rest the body,
  // as Write writes m_head and m_body: one line per piece of the body between line feeds, each
  // behind the head. |now| is the line's time (the last write). May rotate the file afterwards.
  // REQUIRES: Lock() held.
  void WriteBuilt(LogLineText& line, size_t head_len, const CNBGTimeStamp& now);

  // The line being written; valid only while the file lock is held.
  MuscleString m_head;
  MuscleString m_body;

 private:
  // Writes one finished line (line feed included) to the file, or to syslog with no file open.
  void WriteOneLine(const char* text, size_t text_len, const CNBGTimeStamp& now);
  // Hands |text| to the file: at once when the manager flushes every line, otherwise into
  // m_pending, which goes out when it would outgrow kPendingSize or at the close.
  void Put(const char* text, size_t text_len);
  // Writes out m_pending; false when the file refused some of it (errno says why).
  bool WritePending();
  // Closes the file; throws CNBGExceptionAssertion when the close fails.
  void CloseOrThrow();

  CNBGWinFSFileName m_fullPath;
  CNBGWinFSFileName m_folder;
  CNBGWinFSFileName m_oldFolder;
  CNBGWinFSFileName m_fileName;
  SNBGLogRetentionParms m_retention;
  CNBGTimeStamp m_periodStart;
  uint64_t m_byteCount = 0;
  CNBGCriticalSection m_rotationLock;
  CNBGCriticalSection m_fileLock;
  // The open file (append mode), or -1.
  int m_fd = -1;
  // Lines not yet written while the manager does not flush every line.
  std::string m_pending;
  bool m_usable = true;
  CNBGTimeStamp m_lastWrite;
};

#endif  // NIMBRAGENERIC_CNBGLOGGERBASE_H
