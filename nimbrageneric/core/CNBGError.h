// CNBGError: the per-thread error object, and the failure road of the whole system.
//
// THE PATTERN. Inside the framework a failure throws; at the boundary of an operation it becomes
// a coded message in the thread's CNBGError and an int status (0 success, negative failure):
//
//   void CNBGFoo::Parse(const MuscleString& text) {            // a failing routine
//     if (!Valid(text)) {
//       NBG_THROW("class CNBGFoo", "NBSIP002E", text.Cstr());  // records, logs, throws
//     }
//   }
//
//   [[nodiscard]] int CNBGFoo::Load(const MuscleString& text) noexcept {   // a boundary
//     try {
//       Parse(text);
//       return 0;
//     } catch (...) {
//       return NBGCatchToStatus();                             // the newest error's number
//     }
//   }
//   // or, the same:  return NBGBoundary([&] { Parse(text); });
//
// NBG_THROW(class name, code, printf arguments of the code's catalogue text):
//   1. sets the thread's line information (component "Nimb", the class name, the source file's
//      name without folders and extension, the line; user, vault, safe, request id empty) and
//      the thread's line log mask 1;
//   2. records the code in CNBGError::Current() (SetError: formats the catalogue text, adds an
//      entry unless the newest entry has that number, logs every new entry once);
//   3. throws CNBGExceptionAssertion built from that last error.
// NBG_RECORD(class name, code, ...) does steps 1 and 2 only and returns the message number; it
// never throws (a failure to record gives -1), so it is the form for destructors, callbacks and
// routines whose result is the message number. NBG_THROW_IN / NBG_RECORD_IN take the component
// first, for layers that log under a component other than "Nimb".
//
// NBGCatchToStatus(), called inside catch (...), turns the exception in flight into a negative
// status and leaves its message in the thread's CNBGError:
//   - CNBGExceptionAssertion: its code when that is the newest recorded number (the NBG_THROW
//     case); a negative code that was never recorded is added as an entry with its reason;
//     otherwise "NBSGN999E" with its reason is recorded.
//   - CNBGElaboratedComponentException (protocol values "NBVO", Unicode strings "I18N"): an
//     entry with its message code, number, reason and component, marked logged (the component
//     logger already reported it); its number, or -1 when that is not negative.
//   - any other CNBGException, std::exception, a thrown text, anything else: "NBSGN999E"
//     ("Internal Error (%s)") with the reason, what() or the text.
// It never throws. Callers up the chain read GetLastErrorNumber / GetLastErrorText.
//
// THE OBJECT. One CNBGError per thread (CNBGError::Current()), entries newest first. A thread
// clears it at the start of each unit of work. Readers return references into the entries that
// stay valid until the object next changes. No operation locks: an object is used by its thread
// only and handed to another thread as a copy (operator=).
#ifndef NIMBRAGENERIC_CNBGERROR_H_
#define NIMBRAGENERIC_CNBGERROR_H_

#include <cstdarg>
#include <cstdint>
#include <list>
#include <type_traits>
#include <utility>
#include <vector>

#include "nimbrageneric/core/CNBGTLSData.h"
#include "nimbrageneric/strings/MuscleString.h"

class CNBGError {
 public:
  // Longest formatted text kept (the formatting buffer holds 1024 bytes).
  static constexpr uint32_t kMaxTextLength = 1023;
  static constexpr uint32_t kCodeSize = 12;      // at most 11 characters and a zero
  static constexpr uint32_t kComponentSize = 5;  // at most 4 characters and a zero

  struct Entry {
    int32_t number = 0;
    bool information = false;  // the code's severity letter is "I"
    char code[kCodeSize] = {};
    MuscleString text;
    char component[kComponentSize] = {};
    bool logged = false;
  };

  // The process-wide slot of the per-thread objects (created on first use, never destroyed).
  static CNBGTLSData<CNBGError>& Slot();
  // The calling thread's object: Slot().Get().
  static CNBGError& Current();

  CNBGError() = default;
  CNBGError(const CNBGError& other) = default;
  // Replaces the entries by copies of |other|'s, same order, same logged flags.
  CNBGError& operator=(const CNBGError& other);
  virtual ~CNBGError();

  // Records the catalogue message of |code| (e.g. "NBSIP001E") formatted with the arguments and
  // logs new entries with the thread's line log mask. Returns the message number (-1 for a code
  // the catalogue lacks, recorded with the "does not exist" text). When the newest entry already
  // has that number nothing is added or logged. Throws CNBGExceptionAssertion for an unknown
  // prefix or family (nothing recorded) and std::bad_alloc (list unchanged).
  int SetError(const char* code, ...);
  int SetErrorV(const char* code, va_list args);
  // As SetError, logged with the line log mask OR |extra_mask|.
  int SetErrorWithMask(uint32_t extra_mask, const char* code, ...);
  // As SetError, but the entry is marked logged and nothing is written.
  int SetErrorNoLog(const char* code, ...);
  // Formats the catalogue message of |code| and writes it with |mask|; records nothing.
  int LogMessage(uint32_t mask, const char* code, ...);
  // Records a ready entry that did not come from the catalogue (severity "E"); then, unless
  // |no_log|, logs pending entries. No newest-entry rule. Returns |number|.
  int AddError(const char* code, int32_t number, const MuscleString& text, const char* component,
               bool no_log);
  // Inserts one entry at the front.
  void AddEntry(char severity, int32_t number, const char* component, const MuscleString& text,
                const char* code, bool logged);
  // Writes every entry not yet logged, oldest first, and marks it logged. Never throws.
  void LogPending(uint32_t mask) noexcept;
  void Clear() noexcept;

  size_t GetCount() const { return entries_.size(); }
  // 0 / an empty text / "" when there is no (matching) entry.
  int32_t GetLastErrorNumber() const;
  const MuscleString& GetLastErrorText() const;
  // |component| is compared as a string over at most 4 characters: "QEL" matches only "QEL".
  int32_t GetLastErrorNumberOf(const char* component) const;
  const MuscleString& GetLastErrorTextOf(const char* component) const;
  const char* GetLastErrorCodeOf(const char* component) const;
  // Copies the numbers of |component|'s entries, newest first, into |out_numbers| whose capacity
  // is |*inout_count|. 0 with *inout_count set to the number copied, or -1 when more entries
  // match than fit (the array holds the first ones, the count is unchanged).
  int GetErrorNumbersOf(const char* component, int32_t* out_numbers, int* inout_count) const;
  // Appends copies of |component|'s texts, newest first. Returns 0.
  int GetErrorTextsOf(const char* component, std::vector<MuscleString>& out_texts) const;

  // Every entry, newest first.
  const std::list<Entry>& GetEntries() const { return entries_; }

 private:
  enum class LogMode { kLineMask, kNoLog };
  int Record(LogMode mode, uint32_t extra_mask, const char* code, va_list args);
  const Entry* FindNewestOf(const char* component) const;

  std::list<Entry> entries_;
};

// The failure road; see the top of this file.
[[noreturn]] void NBGThrowError(const char* component, const char* class_name,
                                const char* source_file, int line, const char* code, ...);
int NBGRecordError(const char* component, const char* class_name, const char* source_file, int line,
                   const char* code, ...) noexcept;
// Sets the thread's line information as NBG_THROW does (no record).
void NBGSetErrorLineInfo(const char* component, const char* class_name, const char* source_file,
                         int line) noexcept;
// Inside catch (...) only.
[[nodiscard]] int NBGCatchToStatus() noexcept;

// Runs |body| (returning void or int) and returns 0 (or the body's int), or NBGCatchToStatus().
template <typename Body>
[[nodiscard]] int NBGBoundary(Body&& body) noexcept {
  try {
    if constexpr (std::is_void_v<decltype(std::forward<Body>(body)())>) {
      std::forward<Body>(body)();
      return 0;
    } else {
      return static_cast<int>(std::forward<Body>(body)());
    }
  } catch (...) {
    return NBGCatchToStatus();
  }
}

#define NBG_THROW_IN(component, class_name, code, ...) \
  NBGThrowError(component, class_name, __FILE__, __LINE__, code __VA_OPT__(, ) __VA_ARGS__)
#define NBG_RECORD_IN(component, class_name, code, ...) \
  NBGRecordError(component, class_name, __FILE__, __LINE__, code __VA_OPT__(, ) __VA_ARGS__)
#define NBG_THROW(class_name, code, ...) \
  NBG_THROW_IN("Nimb", class_name, code __VA_OPT__(, ) __VA_ARGS__)
#define NBG_RECORD(class_name, code, ...) \
  NBG_RECORD_IN("Nimb", class_name, code __VA_OPT__(, ) __VA_ARGS__)

#endif  // NIMBRAGENERIC_CNBGERROR_H_
