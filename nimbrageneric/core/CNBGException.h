// CNBGException: base of the framework's component exception family.
//
//   throw CNBGException("CNBGExceptionHandlerInitError", "CNBGExceptionHandler", "Unkonwn", -1,
//                       -1, __FILE__, __LINE__);
//
// Carries a reason, a code (a message number, negative for errors, or -1), an extended code and
// where it was raised. Thrown and caught by value; copies share nothing. Derived families:
// CNBGComponentException, CNBGElaboratedComponentException (catalogue-formatted reasons). The
// assertion exception CNBGExceptionAssertion is a separate family. At a boundary,
// NBGCatchToStatus (CNBGError.h) turns any of them into a status.
#ifndef NIMBRAGENERIC_CNBGEXCEPTION_H_
#define NIMBRAGENERIC_CNBGEXCEPTION_H_

#include <cstdint>
#include <string>
#include <utility>

class CNBGException {
 public:
  CNBGException(std::string type_name, std::string class_name, std::string reason, int32_t code,
                int32_t code_ex, std::string source_file, int32_t line);
  CNBGException(const CNBGException& other) = default;
  CNBGException& operator=(const CNBGException& other) = default;
  virtual ~CNBGException();

  void SetReason(std::string reason) { reason_ = std::move(reason); }
  std::string GetReason() const { return reason_; }
  const std::string& Reason() const { return reason_; }
  int32_t GetCode() const { return code_; }
  int32_t GetCodeEx() const { return code_ex_; }
  const std::string& GetClassName() const { return class_name_; }
  const std::string& GetTypeName() const { return type_name_; }
  const std::string& GetSourceFile() const { return source_file_; }
  int32_t GetLine() const { return line_; }

 protected:
  void SetCode(int32_t code) { code_ = code; }

 private:
  std::string reason_;
  int32_t code_;
  int32_t code_ex_;
  std::string class_name_;
  std::string type_name_;
  std::string source_file_;
  int32_t line_;
};

#endif  // NIMBRAGENERIC_CNBGEXCEPTION_H_
