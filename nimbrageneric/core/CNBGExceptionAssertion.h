// CNBGExceptionAssertion: the exception thrown right after a failure was recorded in the
// thread's CNBGError, or with an explicit reason. NBG_THROW (CNBGError.h) is the usual way:
//
//   CNBGError::Current().SetError("NBSIP001E", text.Cstr());
//   throw CNBGExceptionAssertion(CNBGError::Current(), "class CNBGIP", "Nimb", "CNBGIP",
//                                __LINE__);
//
// The first three constructors set the thread's line information and log the exception with
// mask 1 ("<class> EXCEPTION Raised due to last error: <full text>" or "<class> EXCEPTION::
// <full text>"); the plain one logs nothing. Constructors never throw for logging reasons.
// Not derived from the CNBGException family: handlers of component exceptions do not take it.
#ifndef NIMBRAGENERIC_CNBGEXCEPTIONASSERTION_H_
#define NIMBRAGENERIC_CNBGEXCEPTIONASSERTION_H_

#include <cstdint>
#include <list>

#include "nimbrageneric/strings/CNBGWinFSFileName.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/strings/Stringic.h"

class CNBGError;

class CNBGExceptionAssertion {
 public:
  // From the last error: reason and code are |error|'s newest text and number (empty and 0
  // when it holds none), extended code 0.
  CNBGExceptionAssertion(const CNBGError& error, const MuscleString& class_name,
                         const MuscleString& component, const CNBGWinFSFileName& source_file,
                         int32_t line);
  // From a reason.
  CNBGExceptionAssertion(const MuscleString& reason, int32_t code, int32_t code_ex,
                         const MuscleString& class_name, const MuscleString& component,
                         const CNBGWinFSFileName& source_file, int32_t line);
  // From a reason, with the user, vault and safe of the line information.
  CNBGExceptionAssertion(const MuscleString& reason, int32_t code, int32_t code_ex,
                         const MuscleString& class_name, const MuscleString& component,
                         const CNBGWinFSFileName& source_file, int32_t line, const Stringic& user,
                         const Stringic& vault, const Stringic& safe);
  // Plain: logs nothing.
  CNBGExceptionAssertion(const MuscleString& reason, int32_t code, int32_t code_ex,
                         const MuscleString& class_name, const CNBGWinFSFileName& source_file,
                         int32_t line);
  CNBGExceptionAssertion(const CNBGExceptionAssertion& other) = default;
  CNBGExceptionAssertion& operator=(const CNBGExceptionAssertion& other) = default;
  virtual ~CNBGExceptionAssertion();

  MuscleString GetReason() const { return reason_; }
  int32_t GetCode() const { return code_; }
  int32_t GetCodeEx() const { return code_ex_; }
  MuscleString GetClassName() const { return class_name_; }
  const CNBGWinFSFileName& GetSourceFile() const { return source_file_; }
  int32_t GetLine() const { return line_; }
  // "Exception occurred in class: <class> Line number: <line> Reason is: <reason> Code:
  // <code>,<extended code>".
  MuscleString GetFullText() const;
  // The numbers as decimal text.
  MuscleString GetCodeText() const;
  MuscleString GetCodeExText() const;
  MuscleString GetLineText() const;

  void SetReason(const MuscleString& reason) { reason_ = reason; }
  void SetCode(int32_t code) { code_ = code; }
  void SetCodeEx(int32_t code_ex) { code_ex_ = code_ex; }

  // Further texts, copied with the exception; the system adds none.
  std::list<MuscleString>& GetTexts() { return texts_; }
  const std::list<MuscleString>& GetTexts() const { return texts_; }

 private:
  // Sets the line information and logs "<class><head><full text>" with mask 1.
  void LogRaised(const MuscleString& component, const Stringic& user, const Stringic& vault,
                 const Stringic& safe, const char* head) noexcept;

  MuscleString reason_;
  int32_t code_ = 0;
  int32_t code_ex_ = 0;
  MuscleString class_name_;
  CNBGWinFSFileName source_file_;
  int32_t line_ = 0;
  std::list<MuscleString> texts_;
};

#endif  // NIMBRAGENERIC_CNBGEXCEPTIONASSERTION_H_
