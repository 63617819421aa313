#include "nimbrageneric/core/CNBGError.h"

#include <cstring>

#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/core/CNBGMessages.h"

namespace {

// Set while this thread writes pending entries: a log file that fails records its own error in
// this object, and that record must not start another round of writing.
thread_local bool t_writing_pending = false;

const MuscleString& EmptyText() {
  static const MuscleString* const empty = new MuscleString();
  return *empty;
}

bool SameComponent(const char* stored, const char* wanted) {
  return std::strncmp(stored, wanted != nullptr ? wanted : "", 4) == 0;
}

char LastChar(const char* code) {
  const size_t length = std::strlen(code);
  return length == 0 ? '\0' : code[length - 1];
}

}  // namespace

CNBGTLSData<CNBGError>& CNBGError::Slot() {
  // Never destroyed, so errors can still be recorded from late static destructors.
  static CNBGTLSData<CNBGError>* const slot = new CNBGTLSData<CNBGError>();
  return *slot;
}

CNBGError& CNBGError::Current() { return *Slot().Get(); }

CNBGError& CNBGError::operator=(const CNBGError& other) {
  if (this != &other) {
    std::list<Entry> copy(other.entries_);
    entries_.swap(copy);
  }
  return *this;
}

CNBGError::~CNBGError() = default;

int CNBGError::SetError(const char* code, ...) {
  va_list args;
  va_start(args, code);
  const int number = Record(LogMode::kLineMask, 0, code, args);
  va_end(args);
  return number;
}

int CNBGError::SetErrorV(const char* code, va_list args) {
  return Record(LogMode::kLineMask, 0, code, args);
}

int CNBGError::SetErrorWithMask(uint32_t extra_mask, const char* code, ...) {
  va_list args;
  va_start(args, code);
  const int number = Record(LogMode::kLineMask, extra_mask, code, args);
  va_end(args);
  return number;
}

int CNBGError::SetErrorNoLog(const char* code, ...) {
  va_list args;
  va_start(args, code);
  const int number = Record(LogMode::kNoLog, 0, code, args);
  va_end(args);
  return number;
}

int CNBGError::Record(LogMode mode, uint32_t extra_mask, const char* code, va_list args) {
  if (code == nullptr) {
    code = "";
  }
  const CNBGMessages& catalogue = CNBGMessages::GetInstance();
  // Lookup without copying the format: FormatV below reads it from the entry.
  const CNBGMessages::Entry* row = catalogue.Find(CNBGMessages::CodeToNumber(code));
  const int32_t number = row != nullptr ? row->number : -1;
  const char* component = row != nullptr ? row->component : "";
  if (!entries_.empty() && entries_.front().number == number) {
    return number;
  }
  char text[kMaxTextLength + 1];
  catalogue.FormatV(text, sizeof text, code, args);
  AddEntry(LastChar(code), number, component, MuscleString(text), code, mode == LogMode::kNoLog);
  if (mode == LogMode::kLineMask) {
    LogPending(CNBGLogsMgr::GetInstance()->GetLineLogMask() | extra_mask);
  }
  return number;
}

int CNBGError::LogMessage(uint32_t mask, const char* code, ...) {
  char text[kMaxTextLength + 1];
  va_list args;
  va_start(args, code);
  int32_t number = -1;
  try {
    number = CNBGMessages::GetInstance().FormatV(text, sizeof text, code, args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
  // Written as it is: a formatted text is never used as a format again.
  CNBGLogsMgr::GetInstance()->Log(mask, "%s", text);
  return number;
}

int CNBGError::AddError(const char* code, int32_t number, const MuscleString& text,
                        const char* component, bool no_log) {
  AddEntry('E', number, component, text, code, false);
  if (!no_log) {
    LogPending(CNBGLogsMgr::GetInstance()->GetLineLogMask());
  }
  return number;
}

void CNBGError::AddEntry(char severity, int32_t number, const char* component,
                         const MuscleString& text, const char* code, bool logged) {
  Entry entry;
  entry.number = number;
  entry.information = severity == 'I';
  std::strncpy(entry.code, code != nullptr ? code : "", kCodeSize - 1);
  entry.text = text;
  std::strncpy(entry.component, component != nullptr ? component : "", kComponentSize - 1);
  entry.logged = logged;
  entries_.push_front(std::move(entry));
}

void CNBGError::LogPending(uint32_t mask) noexcept {
  if (t_writing_pending) {
    return;
  }
  t_writing_pending = true;
  try {
    CNBGLogsMgr* logs = CNBGLogsMgr::GetInstance();
    // Oldest first. An entry is marked before it is written so that nothing is written twice,
    // and entries recorded meanwhile (at the front) keep these iterators valid.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      if (!it->logged) {
        it->logged = true;
        logs->LogText(mask, it->text);
      }
    }
  } catch (...) {
    // Logging is best effort; the entries stay recorded.
  }
  t_writing_pending = false;
}

void CNBGError::Clear() noexcept { entries_.clear(); }

int32_t CNBGError::GetLastErrorNumber() const {
  return entries_.empty() ? 0 : entries_.front().number;
}

const MuscleString& CNBGError::GetLastErrorText() const {
  return entries_.empty() ? EmptyText() : entries_.front().text;
}

const CNBGError::Entry* CNBGError::FindNewestOf(const char* component) const {
  for (const Entry& entry : entries_) {
    if (SameComponent(entry.component, component)) {
      return &entry;
    }
  }
  return nullptr;
}

int32_t CNBGError::GetLastErrorNumberOf(const char* component) const {
  const Entry* entry = FindNewestOf(component);
  return entry == nullptr ? 0 : entry->number;
}

const MuscleString& CNBGError::GetLastErrorTextOf(const char* component) const {
  const Entry* entry = FindNewestOf(component);
  return entry == nullptr ? EmptyText() : entry->text;
}

const char* CNBGError::GetLastErrorCodeOf(const char* component) const {
  const Entry* entry = FindNewestOf(component);
  return entry == nullptr ? "" : entry->code;
}

int CNBGError::GetErrorNumbersOf(const char* component, int32_t* out_numbers,
                                 int* inout_count) const {
  const int capacity = inout_count != nullptr ? *inout_count : 0;
  int copied = 0;
  for (const Entry& entry : entries_) {
    if (!SameComponent(entry.component, component)) {
      continue;
    }
    if (copied >= capacity || out_numbers == nullptr) {
      return -1;
    }
    out_numbers[copied++] = entry.number;
  }
  if (inout_count != nullptr) {
    *inout_count = copied;
  }
  return 0;
}

int CNBGError::GetErrorTextsOf(const char* component, std::vector<MuscleString>& out_texts) const {
  for (const Entry& entry : entries_) {
    if (SameComponent(entry.component, component)) {
      out_texts.push_back(entry.text);
    }
  }
  return 0;
}
