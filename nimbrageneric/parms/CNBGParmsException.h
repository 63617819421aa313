// CNBGParmsException: the one exception of the parameter files.
//
// Every load, change, validation and save failure of a parameter file throws it. Its code is the
// index of its text in the table below (0 to 55, never negative); its reason is that text
// formatted with the arguments of the failure. Callers catch it at their operation boundary and
// record "NBSPR001E" with the exception's source file, line and reason:
//
//   try {
//     stream.Load();
//     stream.Validate();
//   } catch (const CNBGParmsException& e) {
//     return e.RecordError(/*log_it=*/true);   // "NBSPR001E", its negative message number
//   }
//
// The table is fixed: its texts are quoted in log files and by callers, typos included. New
// codes go at the end.
#ifndef NIMBRAGENERIC_CNBGPARMSEXCEPTION_H_
#define NIMBRAGENERIC_CNBGPARMSEXCEPTION_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>

#include "nimbrageneric/core/CNBGException.h"
#include "nimbrageneric/strings/MuscleString.h"

// The codes of the table, by what raises them.
enum CNBGParmsErrorCode : int32_t {
  kParmsErrNoDefault = 0,
  kParmsErrOpenFailed = 3,
  kParmsErrOpenForWriteFailed = 4,
  kParmsErrQuoteBeforeName = 8,
  kParmsErrQuoteInName = 9,
  kParmsErrMissingName = 11,
  kParmsErrSecondAssignment = 12,
  kParmsErrOpenQuotes = 14,
  kParmsErrMissingSectionClose = 15,
  kParmsErrMissingValue = 17,
  kParmsErrUnexpectedLine = 18,
  kParmsErrWriteFailed = 19,
  kParmsErrEmptyListElement = 20,
  kParmsErrTextAfterQuote = 21,
  kParmsErrQuoteInValue = 22,
  kParmsErrUnknownParameter = 23,
  kParmsErrMoreThanOneValue = 24,
  kParmsErrTooManyValues = 25,
  kParmsErrTooLong = 26,
  kParmsErrIllegalChars = 27,
  kParmsErrBlanks = 28,
  kParmsErrCommas = 29,
  kParmsErrBadIP = 30,
  kParmsErrNotNumeric = 31,
  kParmsErrOutOfRange = 32,
  kParmsErrNotAChoice = 33,
  kParmsErrMandatorySectionMissing = 34,
  kParmsErrMandatoryParmMissing = 35,
  kParmsErrUnknownSection = 36,
  kParmsErrDuplicateSection = 37,
  kParmsErrEmptyQuotes = 38,
  kParmsErrCannotSave = 41,
  kParmsErrUpdateNoParm = 51,
  kParmsErrUpdateNoSection = 52,
  kParmsErrUnknown = 53,
  kParmsErrNotSignedNumeric = 54,
  kParmsErrFileTooLarge = 55,
  kParmsErrLineTooLong = 56,
};

// The extended code of a kParmsErrOpenFailed for a path that is not a regular file (a FIFO, a
// device, a folder): the reason then ends ": not a regular file". Every other extended code of
// an open or write failure is the system's errno.
inline constexpr int32_t kParmsCauseNotRegularFile = -1;
// The extended codes of a kParmsErrOpenForWriteFailed for a path where something other than a
// regular file lies, which a save refuses and leaves alone: the reason then says what it is.
inline constexpr int32_t kParmsCauseIsFolder = -2;
inline constexpr int32_t kParmsCauseIsLink = -3;
inline constexpr int32_t kParmsCauseIsFifo = -4;
inline constexpr int32_t kParmsCauseIsDevice = -5;
inline constexpr int32_t kParmsCauseIsSocket = -6;

// Number of texts in the table (codes 0 to 56).
inline constexpr int32_t kParmsErrorTextCount = 57;

// The table text of |code|; the text of code 53 for a code outside 0 to 56. The pointer is to
// static storage.
const char* GetParmsErrorText(int32_t code);

class CNBGParmsException : public CNBGException {
 public:
  // One argument of a table text: a text for its "%s", a number for its "%d".
  class Arg {
   public:
    Arg(const char* text) : m_text(text != nullptr ? text : ""), m_isNumber(false) {}
    Arg(const std::string& text) : m_text(text), m_isNumber(false) {}
    Arg(const MuscleString& text) : m_text(text.Cstr()), m_isNumber(false) {}
    template <typename T,
              typename = std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>
    Arg(T number) : m_number(static_cast<int64_t>(number)), m_isNumber(true) {}

    // The argument as the text that replaces a conversion.
    std::string ToText() const;

   private:
    std::string m_text;
    int64_t m_number = 0;
    bool m_isNumber;
  };

  // |class_name| names the raising class ("class CNBGParmsStreamFile"); the reason is the text
  // of |code| formatted with |args|, which fill its "%s" and "%d" conversions in order.
  CNBGParmsException(const char* class_name, int32_t code, int32_t ext_code,
                     const char* source_file, int32_t source_line,
                     std::initializer_list<Arg> args = {});
  CNBGParmsException(const CNBGParmsException& other);
  ~CNBGParmsException() override;

  // The text of |code| with its conversions filled from |args| in order. A missing argument
  // leaves its conversion empty; a text for "%d" or a number for "%s" is written as it is, so a
  // wrong table row can garble a reason but never reads past the arguments.
  static std::string FormatText(int32_t code, std::initializer_list<Arg> args);

  // Records "NBSPR001E" ("Error parsing parameters file (Location:%s:%d), Reason: %s.") with
  // this exception's source file, line and reason in the thread's CNBGError, logged with mask 1
  // when |log_it| is set, else only recorded. Returns the message number (negative). Never
  // throws.
  int RecordError(bool log_it) const noexcept;
};

// Throws CNBGParmsException from the calling source line:
//   NBG_PARMS_RAISE("class CNBGParmsStream", kParmsErrUpdateNoParm, 0, {path, file});
#define NBG_PARMS_RAISE(class_name, code, ext_code, ...)              \
  throw CNBGParmsException(class_name, code, ext_code, __FILE_NAME__, \
                           __LINE__ __VA_OPT__(, ) __VA_ARGS__)

#endif  // NIMBRAGENERIC_CNBGPARMSEXCEPTION_H_
