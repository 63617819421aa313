// The failure road of CNBGError.h: raising at the point of failure, catching at a boundary.
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "nimbrageneric/core/CNBGElaboratedComponentException.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGException.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"

namespace {

// "/work/x/CNBGFileLock.cpp" -> "CNBGFileLock": the log location shows the unit, not the
// build machine's folders.
MuscleString UnitName(const char* source_file) {
  if (source_file == nullptr) {
    return MuscleString();
  }
  const char* name = std::strrchr(source_file, '/');
  name = name != nullptr ? name + 1 : source_file;
  const char* dot = std::strrchr(name, '.');
  const size_t length = dot != nullptr ? static_cast<size_t>(dot - name) : std::strlen(name);
  return MuscleString(name, static_cast<uint32_t>(length));
}

// The error of a failure that carries no recorded message; "NBSGN999E" is "Internal Error (%s)".
int RecordInternalError(const char* what) {
  return CNBGError::Current().SetErrorWithMask(1, "NBSGN999E", what != nullptr ? what : "");
}

int Negative(int32_t number) { return number < 0 ? number : -1; }

}  // namespace

void NBGSetErrorLineInfo(const char* component, const char* class_name, const char* source_file,
                         int line) noexcept {
  try {
    CNBGLogsMgr* logs = CNBGLogsMgr::GetInstance();
    logs->SetLineInfo(MuscleString(component), MuscleString(class_name), UnitName(source_file),
                      line);
    logs->SetLineLogMask(1);
  } catch (...) {
    // Only the location of the log line is lost.
  }
}

void NBGThrowError(const char* component, const char* class_name, const char* source_file, int line,
                   const char* code, ...) {
  NBGSetErrorLineInfo(component, class_name, source_file, line);
  CNBGError& error = CNBGError::Current();
  va_list args;
  va_start(args, code);
  try {
    error.SetErrorV(code, args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
  throw CNBGExceptionAssertion(error, MuscleString(class_name), MuscleString(component),
                               CNBGWinFSFileName(UnitName(source_file)), line);
}

int NBGRecordError(const char* component, const char* class_name, const char* source_file, int line,
                   const char* code, ...) noexcept {
  NBGSetErrorLineInfo(component, class_name, source_file, line);
  va_list args;
  va_start(args, code);
  int number = -1;
  try {
    number = CNBGError::Current().SetErrorV(code, args);
  } catch (...) {
    number = -1;
  }
  va_end(args);
  return number;
}

int NBGCatchToStatus() noexcept {
  try {
    try {
      throw;
    } catch (const CNBGExceptionAssertion& e) {
      CNBGError& error = CNBGError::Current();
      if (e.GetCode() < 0 && error.GetLastErrorNumber() == e.GetCode()) {
        return e.GetCode();
      }
      if (e.GetCode() < 0) {
        return error.AddError("", e.GetCode(), e.GetReason(), "Nimb", false);
      }
      return RecordInternalError(e.GetReason().Cstr());
    } catch (const CNBGElaboratedComponentException& e) {
      // Its component logger reported it when its message was set.
      const int32_t number = Negative(e.GetCode());
      CNBGError::Current().AddEntry('E', number, e.GetComponent().c_str(),
                                    MuscleString(e.Reason().c_str()), e.GetMessageCode().c_str(),
                                    true);
      return number;
    } catch (const CNBGException& e) {
      return RecordInternalError(e.Reason().c_str());
    } catch (const std::exception& e) {
      return RecordInternalError(e.what());
    } catch (const char* text) {
      return RecordInternalError(text);
    } catch (...) {
      return RecordInternalError("unknown exception");
    }
  } catch (...) {
    // Recording failed as well (memory): the status still tells the failure.
    return -1;
  }
}
