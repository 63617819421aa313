#include "nimbrageneric/parms/CNBGParmsException.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "nimbrageneric/core/CNBGError.h"

namespace {

// NBGParmsErrorText: indexed by code. Codes 42 to 50 are texts of other classes that shared the
// table once; they stay so that no code changes its text.
constexpr const char* kNBGParmsErrorText[] = {
    /*  0 */ "Attribute has no default",
    /*  1 */ "Wrong IP address or DNS name [%s]",
    /*  2 */ "Wrong IP address [%s]",
    /*  3 */ "Parms file [%s] open failed",
    /*  4 */ "Parms file [%s] open for write failed",
    /*  5 */ "Parms file [%s] line [%d]: Missing section end mark before new one starts",
    /*  6 */ "Parms file [%s] line [%d]: Unexpected section end mark",
    /*  7 */ "Parms file [%s] line [%d]: Section end mark name differs from section start mark",
    /*  8 */ "Parms file [%s] line [%d]: Unexpected quotes before parameter specifed",
    /*  9 */ "Parms file [%s] line [%d]: Unexpected quotes before assignment character",
    /* 10 */ "Parms file [%s] line [%d]: Unexpected quotes",
    /* 11 */ "Parms file [%s] line [%d]: Missing parameter name",
    /* 12 */ "Parms file [%s] line [%d]: Unexpected assignment character",
    /* 13 */ "Parms file [%s] line [%d]: Unexpected character after parameter value",
    /* 14 */ "Parms file [%s] line [%d]: Missing quotes closing",
    /* 15 */ "Parms file [%s] line [%d]: Missing section start trailer",
    /* 16 */ "Parms file [%s] line [%d]: Missing section end trailer",
    /* 17 */ "Parms file [%s] line [%d]: Missing parameter value",
    /* 18 */ "Parms file [%s] line [%d]: Unexpected line",
    /* 19 */ "Parms file [%s]: Write to file during save failed",
    /* 20 */ "Parms file [%s] line [%d]: Missing value after separation character.",
    /* 21 */ "Parms file [%s] line [%d]: Missing separator outside quotes",
    /* 22 */ "Parms file [%s] line [%d]: Unexpected quote in value",
    /* 23 */ "Parms file [%s] line [%d]: Parameter <%s> is unknown or obsolete",
    /* 24 */ "Parms file [%s] line [%d]: Parameter <%s> mustn't contain more than one value",
    /* 25 */ "Parms file [%s] line [%d]: Parameter <%s> mustn't contain more than %d values",
    /* 26 */
    "Parms file [%s] line [%d]: Parameter <%s> %s value mustn't contain more than %d characters",
    /* 27 */ "Parms file [%s] line [%d]: Parameter <%s> %s value contains illegal characters",
    /* 28 */ "Parms file [%s] line [%d]: Parameter <%s> %s value mustn't contain blanks",
    /* 29 */ "Parms file [%s] line [%d]: Parameter <%s> %s value mustn't contain commas",
    /* 30 */ "Parms file [%s] line [%d]: Parameter <%s> %s IP address is illegal",
    /* 31 */ "Parms file [%s] line [%d]: Parameter <%s> %s value must be numeric",
    /* 32 */ "Parms file [%s] line [%d]: Parameter <%s> %s value must be in range (%d - %d)",
    /* 33 */
    "Parms file [%s] line [%d]: Parameter <%s> %s value must be one of the following: %s",
    /* 34 */
    "Parms file [%s] line [%d]: Section [%s] which contains mandatory parameters is missing",
    /* 35 */ "Parms file [%s] line [%d]: Section [%s]: Mandatory parameter <%s> is missing",
    /* 36 */ "Parms file [%s] line [%d]: Section [%s] is not recognized",
    /* 37 */ "Parms file [%s] line [%d]: Section with name [%s] already exists",
    /* 38 */ "Parms file [%s] line [%d]: Missing value in quotes",
    /* 39 */ "Parms file [%s] is illegal",
    /* 40 */ "Parms file [%s] can't be loaded",
    /* 41 */ "Parms file [%s] can't be saved",
    /* 42 */ "CNBGTimeStamp string pattern error",
    /* 43 */ "Cannot load stack environment",
    /* 44 */ "Stack environment is unknown",
    /* 45 */ "Cannot clean stack environment",
    /* 46 */ "Buffer is empty. Can't reference void*",
    /* 47 */ "Log Path [%s] not found. Code [%d]",
    /* 48 */ "Log Path [%s] is not a directory",
    /* 49 */ "Failed to create log directory [%s]. Code [%d]",
    /* 50 */ "Failed to open log file [%s]. Code [%d]",
    /* 51 */ "Failed updating parameter [%s] in file [%s], parameter does not exist",
    /* 52 */ "Failed updating parameter [%s] in file [%s], section does not exist",
    /* 53 */ "Unknown error occurred",
    /* 54 */
    "Parms file [%s] line [%d]: Parameter <%s> %s value must be positive or negative number",
    /* 55 */
    ("Parms file [%s] is too large: a parameters file holds at most %d bytes, %d lines and %d "
     "values"),
    /* 56 */ "Parms file [%s] line [%d]: the line holds %d bytes, more than the %d a line may hold",
};
static_assert(sizeof(kNBGParmsErrorText) / sizeof(kNBGParmsErrorText[0]) == kParmsErrorTextCount,
              "the codes index the table: a missing or extra row shifts every later text");

}  // namespace

const char* GetParmsErrorText(int32_t code) {
  if (code < 0 || code >= kParmsErrorTextCount) {
    return kNBGParmsErrorText[kParmsErrUnknown];
  }
  return kNBGParmsErrorText[code];
}

std::string CNBGParmsException::Arg::ToText() const {
  if (!m_isNumber) {
    return m_text;
  }
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%" PRId64, m_number);
  return buffer;
}

std::string CNBGParmsException::FormatText(int32_t code, std::initializer_list<Arg> args) {
  // Only "%s", "%d" and "%%" occur in the table; each conversion takes the next argument, so the
  // output is bounded by the table text and the arguments, whatever a row holds.
  const char* text = GetParmsErrorText(code);
  std::string out;
  const Arg* next = args.begin();
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    const char conversion = p[1];
    if (conversion == '%') {
      out += '%';
      ++p;
    } else if (conversion == 's' || conversion == 'd') {
      if (next != args.end()) {
        out += next->ToText();
        ++next;
      }
      ++p;
    } else {
      out += '%';
    }
  }
  return out;
}

namespace {

// The reason of a failed open or write with the system's own words for why (its errno text in
// the extended code), so that a user can act on it: "... open for write failed: Permission
// denied".
std::string WithCause(std::string reason, int32_t code, int32_t ext_code) {
  const bool system_failure = code == kParmsErrOpenFailed || code == kParmsErrOpenForWriteFailed ||
                              code == kParmsErrWriteFailed;
  if (system_failure && ext_code > 0) {
    reason += ": ";
    reason += std::strerror(ext_code);
  } else if (code == kParmsErrOpenFailed && ext_code == kParmsCauseNotRegularFile) {
    reason += ": not a regular file";
  } else if (code == kParmsErrOpenForWriteFailed) {
    switch (ext_code) {
      case kParmsCauseNotRegularFile:
        reason += ": not a regular file";
        break;
      case kParmsCauseIsFolder:
        reason += ": it is a folder, not a file";
        break;
      case kParmsCauseIsLink:
        reason += ": it is a symbolic link, which is not written through";
        break;
      case kParmsCauseIsFifo:
        reason += ": it is a FIFO (a named pipe), not a regular file";
        break;
      case kParmsCauseIsDevice:
        reason += ": it is a device, not a regular file";
        break;
      case kParmsCauseIsSocket:
        reason += ": it is a socket, not a regular file";
        break;
      default:
        break;
    }
  }
  return reason;
}

}  // namespace

CNBGParmsException::CNBGParmsException(const char* class_name, int32_t code, int32_t ext_code,
                                       const char* source_file, int32_t source_line,
                                       std::initializer_list<Arg> args)
    : CNBGException("CNBGParmsException", class_name != nullptr ? class_name : "",
                    WithCause(FormatText(code, args), code, ext_code), code, ext_code,
                    source_file != nullptr ? source_file : "", source_line) {}

CNBGParmsException::CNBGParmsException(const CNBGParmsException& other) = default;

CNBGParmsException::~CNBGParmsException() = default;

int CNBGParmsException::RecordError(bool log_it) const noexcept {
  try {
    NBGSetErrorLineInfo("Nimb", GetClassName().c_str(), GetSourceFile().c_str(), GetLine());
    CNBGError& error = CNBGError::Current();
    if (log_it) {
      return error.SetError("NBSPR001E", GetSourceFile().c_str(), GetLine(), Reason().c_str());
    }
    return error.SetErrorNoLog("NBSPR001E", GetSourceFile().c_str(), GetLine(), Reason().c_str());
  } catch (...) {
    return -1;
  }
}
