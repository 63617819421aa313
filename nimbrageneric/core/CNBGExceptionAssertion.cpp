#include "nimbrageneric/core/CNBGExceptionAssertion.h"

#include <cstdio>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"

namespace {

MuscleString Decimal(int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  return MuscleString(text);
}

}  // namespace

CNBGExceptionAssertion::CNBGExceptionAssertion(const CNBGError& error,
                                               const MuscleString& class_name,
                                               const MuscleString& component,
                                               const CNBGWinFSFileName& source_file, int32_t line)
    : reason_(error.GetLastErrorText()),
      code_(error.GetLastErrorNumber()),
      code_ex_(0),
      class_name_(class_name),
      source_file_(source_file),
      line_(line) {
  LogRaised(component, Stringic(), Stringic(), Stringic(), " EXCEPTION Raised due to last error: ");
}

CNBGExceptionAssertion::CNBGExceptionAssertion(const MuscleString& reason, int32_t code,
                                               int32_t code_ex, const MuscleString& class_name,
                                               const MuscleString& component,
                                               const CNBGWinFSFileName& source_file, int32_t line)
    : reason_(reason),
      code_(code),
      code_ex_(code_ex),
      class_name_(class_name),
      source_file_(source_file),
      line_(line) {
  LogRaised(component, Stringic(), Stringic(), Stringic(), " EXCEPTION:: ");
}

CNBGExceptionAssertion::CNBGExceptionAssertion(const MuscleString& reason, int32_t code,
                                               int32_t code_ex, const MuscleString& class_name,
                                               const MuscleString& component,
                                               const CNBGWinFSFileName& source_file, int32_t line,
                                               const Stringic& user, const Stringic& vault,
                                               const Stringic& safe)
    : reason_(reason),
      code_(code),
      code_ex_(code_ex),
      class_name_(class_name),
      source_file_(source_file),
      line_(line) {
  LogRaised(component, user, vault, safe, " EXCEPTION:: ");
}

CNBGExceptionAssertion::CNBGExceptionAssertion(const MuscleString& reason, int32_t code,
                                               int32_t code_ex, const MuscleString& class_name,
                                               const CNBGWinFSFileName& source_file, int32_t line)
    : reason_(reason),
      code_(code),
      code_ex_(code_ex),
      class_name_(class_name),
      source_file_(source_file),
      line_(line) {}

CNBGExceptionAssertion::~CNBGExceptionAssertion() = default;

void CNBGExceptionAssertion::LogRaised(const MuscleString& component, const Stringic& user,
                                       const Stringic& vault, const Stringic& safe,
                                       const char* head) noexcept {
  try {
    CNBGLogsMgr* logs = CNBGLogsMgr::GetInstance();
    logs->SetLineInfo(component, class_name_, source_file_, line_, user, vault, safe,
                      MuscleString());
    logs->LogText(1, class_name_ + head + GetFullText());
  } catch (...) {
    // The exception is thrown whether or not its log line was written.
  }
}

MuscleString CNBGExceptionAssertion::GetFullText() const {
  return MuscleString("Exception occurred in class: ") + class_name_ +
         " Line number: " + GetLineText() + " Reason is: " + reason_ + " Code: " + GetCodeText() +
         "," + GetCodeExText();
}

MuscleString CNBGExceptionAssertion::GetCodeText() const { return Decimal(code_); }

MuscleString CNBGExceptionAssertion::GetCodeExText() const { return Decimal(code_ex_); }

MuscleString CNBGExceptionAssertion::GetLineText() const { return Decimal(line_); }
