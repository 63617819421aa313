#include "nimbrageneric/core/CNBGLogger.h"

#include <cstdio>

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

int CNBGLogger::FormatLine(const MuscleString& className, const MuscleString& location,
                           const MuscleString& context, MuscleString& outHead,
                           MuscleString& inOutText) {
  m_head.AssignChars("");
  m_body = inOutText;
  if ((m_formatFlags & kOff) != 0) {
    return -1;
  }
  if ((m_formatFlags & (kTimeMicro | kTime | kBareTime)) != 0) {
    CNBGTimeStamp now = CNBGTimeStamp::Now();
    char stamp[64];
    if ((m_formatFlags & kTimeMicro) != 0) {
      std::snprintf(stamp, sizeof(stamp), "[%02d/%02d/%04d %02d:%02d:%02d.%06d]", now.GetDay(),
                    now.GetMonth(), now.GetYear(), now.GetHour(), now.GetMinute(), now.GetSecond(),
                    static_cast<int>(now.GetMicroseconds()));
    } else {
      const char* pattern = (m_formatFlags & kTime) != 0 ? "[%02d/%02d/%04d %02d:%02d:%02d]"
                                                         : "%02d/%02d/%04d %02d:%02d:%02d";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      std::snprintf(stamp, sizeof(stamp), pattern, now.GetDay(), now.GetMonth(), now.GetYear(),
                    now.GetHour(), now.GetMinute(), now.GetSecond());
#pragma GCC diagnostic pop
    }
    m_head.AssignChars(stamp);
  }
  // The separator also stands between date and time.
  m_head.ReplaceAll(" ", m_separator);
  m_head += m_separator;
  if ((m_formatFlags & kPidTid) != 0) {
    char ids[64];
    std::snprintf(ids, sizeof(ids), "{pid=%5d}", static_cast<int>(nbos_get_process_id()));
    m_head += MuscleString(ids) + m_separator;
    std::snprintf(ids, sizeof(ids), "{tid=%9lu}", static_cast<unsigned long>(nbos_get_thread_id()));
    m_head += MuscleString(ids) + m_separator;
  }
  if ((m_formatFlags & kClassName) != 0) {
    m_head += className.Padded(kClassNameWidth) + m_separator;
  }
  if ((m_formatFlags & kLocation) != 0) {
    m_head += location.Padded(kLocationWidth) + m_separator;
  }
  if (m_userWriter != nullptr) {
    MuscleString extra;
    m_userWriter->AddLineText(m_formatFlags, extra);
    m_head += extra;
  }
  if (m_formatFlags != 0 && (m_formatFlags & kBareTime) == 0) {
    m_head += MuscleString(" :: ") + m_separator;
  }
  if (context.Length() > 0) {
    m_body += " (" + context + ")";
  }
  outHead = m_head;
  inOutText = m_body;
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
