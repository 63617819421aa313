// CNBGLogger: a log file with its line layout.
//
//   CNBGLogger* error = new CNBGLogger(retention, nullptr, CNBGWinFSFileName("logs"),
//                                      CNBGWinFSFileName("Nimbra.Error.log"),
//                                      CNBGWinFSFileName("./old"), 31, MuscleString("|"), 0);
//   if (!error->IsUsable()) { /* the newest CNBGError entry says why */ }
//   CNBGLogsMgr::GetInstance()->AddLogger(error, 65, 1);
//   ...
//   CNBGLogsMgr::GetInstance()->RemoveLogger(error);
//   delete error;
//
// Format flags of the head: 0x01 "[dd/mm/yyyy hh:mm:ss.uuuuuu]", 0x02 the same without
// microseconds, 0x40 without brackets and without the " :: " mark, 0x04 "{pid=%5d}" and
// "{tid=%9lu}", 0x08 class name padded to 35, 0x10 location padded to 60, 0x20 switched off.
// With flags 31 and separator S a line reads
//   [dd/mm/yyyy S hh:mm:ss.uuuuuu] S {pid=...} S {tid=...} S class(35) S location(60) S " :: "
//   S message (context)
// where S is " " or " x " made from the first character x of the given separator.
#ifndef NIMBRAGENERIC_CNBGLOGGER_H
#define NIMBRAGENERIC_CNBGLOGGER_H

#include <cstdint>
#include <memory>
#include <string_view>

#include "nimbrageneric/core/CNBGLoggerBase.h"
#include "nimbrageneric/core/CNBGUserWriterBase.h"
#include "nimbrageneric/core/SNBGLogRetentionParms.h"
#include "nimbrageneric/strings/CNBGWinFSFileName.h"
#include "nimbrageneric/strings/MuscleString.h"

class LogLineText;

// The parts of one line as the manager hands them to each logger that takes it: views into
// the manager's buffers, valid for the call.
struct LogLineParts {
  std::string_view className;
  std::string_view location;
  std::string_view context;
  std::string_view text;
};

class CNBGLogger : public CNBGLoggerBase {
 public:
  enum FormatFlags : uint32_t {
    kTimeMicro = 0x01,
    kTime = 0x02,
    kPidTid = 0x04,
    kClassName = 0x08,
    kLocation = 0x10,
    kOff = 0x20,
    kBareTime = 0x40,
  };
  static constexpr int kClassNameWidth = 35;
  static constexpr int kLocationWidth = 60;

  // May refuse a line offered to a logger.
  class Filter {
   public:
    virtual ~Filter() = default;
    virtual bool Accept(uint32_t mask, uint32_t level, const CNBGLogger& logger) const = 0;
  };

  // `filter` is not owned and may be null. The file is not opened.
  CNBGLogger(const SNBGLogRetentionParms& retention, const Filter* filter,
             const CNBGWinFSFileName& folder, const CNBGWinFSFileName& fileName,
             const CNBGWinFSFileName& oldFolder, uint32_t formatFlags,
             const MuscleString& separator, uint32_t maxLevel);
  ~CNBGLogger() override;

  // Builds head and body from (class name, location), the context and `inOutText`, and
  // copies them to `outHead` and `inOutText`. -1 when the logger is switched off (0x20).
  // REQUIRES: Lock() held.
  int FormatLine(const MuscleString& className, const MuscleString& location,
                 const MuscleString& context, MuscleString& outHead, MuscleString& inOutText);
  // FormatLine and Write in one: the head and body are built once, in place, and written with
  // the time they show. 0, or -1 when the logger is switched off (nothing is written).
  // REQUIRES: Lock() held.
  int WriteLine(const LogLineParts& parts);

  // Named files: lock and count one more user; count one less and delete at zero, otherwise
  // unlock.
  void AddRef();
  void Release();

  // Replaces the user writer; `owned` writers are deleted with the logger.
  void SetUserWriter(CNBGUserWriterBase* writer, bool owned);

  uint32_t GetFormatFlags() const { return m_formatFlags; }
  uint32_t GetMaxLevel() const { return m_maxLevel; }
  const Filter* GetFilter() const { return m_filter; }
  const MuscleString& GetSeparator() const { return m_separator; }

 private:
  // Appends the head of a line at |now| (the time stamp, ids, class name, location, the user
  // writer's text and the " :: " mark, as the format flags say) to |out|.
  void AppendHead(LogLineText& out, std::string_view className, std::string_view location,
                  const CNBGTimeStamp& now);
  // Appends the body of a line: |text|, then " (context)" when there is a context.
  static void AppendBody(LogLineText& out, std::string_view text, std::string_view context);

  uint32_t m_formatFlags;
  uint32_t m_maxLevel;
  const Filter* m_filter;
  CNBGUserWriterBase* m_userWriter;
  bool m_ownsUserWriter;
  MuscleString m_separator;
  int32_t m_userCount = 1;
};

#endif  // NIMBRAGENERIC_CNBGLOGGER_H
