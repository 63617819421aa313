#include "nimbrageneric/core/CNBGLogger.h"

#include "nimbrageneric/core/LogLineText.h"
#include "platform/nbos_sync.h"

namespace {

// " " for an empty or single-blank separator, otherwise its first character between blanks.
MuscleString MakeSeparator(const MuscleString& given) {
  if (given.Length() == 0 || given.Equals(" ")) {
    return MuscleString(" ");
  }
  char text[4] = {' ', given.Cstr()[0], ' ', '\0'};
  return MuscleString(text);
}

}  // namespace

CNBGLogger::CNBGLogger(const SNBGLogRetentionParms& retention, const Filter* filter,
                       const CNBGWinFSFileName& folder, const CNBGWinFSFileName& fileName,
                       const CNBGWinFSFileName& oldFolder, uint32_t formatFlags,
                       const MuscleString& separator, uint32_t maxLevel)
    : CNBGLoggerBase(folder, fileName, oldFolder, retention),
      m_formatFlags(formatFlags),
      m_maxLevel(maxLevel),
      m_filter(filter),
      m_userWriter(new CNBGUserWriterBase(this)),
      m_ownsUserWriter(true),
      m_separator(MakeSeparator(separator)) {}

CNBGLogger::~CNBGLogger() {
  if (m_ownsUserWriter) {
    delete m_userWriter;
  }
}

void CNBGLogger::SetUserWriter(CNBGUserWriterBase* writer, bool owned) {
  if (m_ownsUserWriter) {
    delete m_userWriter;
  }
  m_userWriter = writer;
  m_ownsUserWriter = owned;
}

void CNBGLogger::AppendHead(LogLineText& out, std::string_view className, std::string_view location,
                            const CNBGTimeStamp& now) {
  const std::string_view separator(m_separator.Cstr(), m_separator.Length());
  if ((m_formatFlags & (kTimeMicro | kTime | kBareTime)) != 0) {
    // "[dd/mm/yyyy hh:mm:ss.uuuuuu]", without the microseconds for kTime and without the
    // brackets as well for kBareTime; the separator also stands between date and time.
    const bool brackets = (m_formatFlags & (kTimeMicro | kTime)) != 0;
    if (brackets) {
      out.Append('[');
    }
    out.AppendNumber(now.GetDay(), 2, '0');
    out.Append('/');
    out.AppendNumber(now.GetMonth(), 2, '0');
    out.Append('/');
    out.AppendNumber(now.GetYear(), 4, '0');
    out.Append(separator);
    out.AppendNumber(now.GetHour(), 2, '0');
    out.Append(':');
    out.AppendNumber(now.GetMinute(), 2, '0');
    out.Append(':');
    out.AppendNumber(now.GetSecond(), 2, '0');
    if ((m_formatFlags & kTimeMicro) != 0) {
      out.Append('.');
      out.AppendNumber(now.GetMicroseconds(), 6, '0');
    }
    if (brackets) {
      out.Append(']');
    }
  }
  out.Append(separator);
  if ((m_formatFlags & kPidTid) != 0) {
    out.Append("{pid=");
    out.AppendNumber(nbos_get_process_id(), 5, ' ');
    out.Append('}');
    out.Append(separator);
    out.Append("{tid=");
    out.AppendNumber(nbos_get_thread_id(), 9, ' ');
    out.Append('}');
    out.Append(separator);
  }
  if ((m_formatFlags & kClassName) != 0) {
    out.AppendPadded(className, kClassNameWidth);
    out.Append(separator);
  }
  if ((m_formatFlags & kLocation) != 0) {
    out.AppendPadded(location, kLocationWidth);
    out.Append(separator);
  }
  if (m_userWriter != nullptr) {
    MuscleString extra;
    m_userWriter->AddLineText(m_formatFlags, extra);
    out.Append(std::string_view(extra.Cstr(), extra.Length()));
  }
  if (m_formatFlags != 0 && (m_formatFlags & kBareTime) == 0) {
    out.Append(" :: ");
    out.Append(separator);
  }
}

void CNBGLogger::AppendBody(LogLineText& out, std::string_view text, std::string_view context) {
  out.Append(text);
  if (!context.empty()) {
    out.Append(" (");
    out.Append(context);
    out.Append(')');
  }
}

int CNBGLogger::FormatLine(const MuscleString& className, const MuscleString& location,
                           const MuscleString& context, MuscleString& outHead,
                           MuscleString& inOutText) {
  m_head.AssignChars("");
  m_body = inOutText;
  if ((m_formatFlags & kOff) != 0) {
    return -1;
  }
  LogLineText head;
  AppendHead(head, std::string_view(className.Cstr(), className.Length()),
             std::string_view(location.Cstr(), location.Length()), CNBGTimeStamp::Now());
  m_head.AssignChars(head.Data(), static_cast<uint32_t>(head.Size()));
  LogLineText body;
  AppendBody(body, std::string_view(inOutText.Cstr(), inOutText.Length()),
             std::string_view(context.Cstr(), context.Length()));
  m_body.AssignChars(body.Data(), static_cast<uint32_t>(body.Size()));
  outHead = m_head;
  inOutText = m_body;
  return 0;
}

int CNBGLogger::WriteLine(const LogLineParts& parts) {
  if ((m_formatFlags & kOff) != 0) {
    return -1;
  }
  // One reading of the clock for the line's stamp and its last-write time.
  const CNBGTimeStamp now = CNBGTimeStamp::Now();
  LogLineText line;
  AppendHead(line, parts.className, parts.location, now);
  const size_t head_len = line.Size();
  AppendBody(line, parts.text, parts.context);
  WriteBuilt(line, head_len, now);
  return 0;
}

void CNBGLogger::AddRef() {
  Lock();
  ++m_userCount;
}

void CNBGLogger::Release() {
  if (--m_userCount <= 0) {
    Unlock();
    delete this;
    return;
  }
  Unlock();
}
