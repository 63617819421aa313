#include "nimbrageneric/threads/NBGThreadsSupport.h"

#include <cstdio>
#include <string>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/core/CNBGLogMessageInfo.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/core/CNBGenGplLogger.h"

namespace {

constexpr const char* kComponent = "Nimb";

void SetLineInfo(const char* class_name, const char* source_file, int line) {
  CNBGLogsMgr::GetInstance()->SetLineInfo(kComponent, class_name, source_file, line);
}

}  // namespace

CNBGError& nbg_threads_error() { return CNBGError::Current(); }

void nbg_threads_trace_v(const char* class_name, const char* source_file, uint32_t mask,
                         const char* format, va_list args) {
  CNBGLogsMgr* logs = CNBGLogsMgr::GetInstance();
  SetLineInfo(class_name, source_file, 0);
  logs->LogV(mask, 0, format, args);
}

void nbg_threads_log_line(const char* class_name, const char* source_file, uint32_t mask,
                          const char* prefix, const char* text) {
  SetLineInfo(class_name, source_file, 0);
  std::string line = prefix;
  line += text != nullptr ? text : "";
  CNBGLogsMgr::GetInstance()->LogText(mask, MuscleString(line.c_str()));
}

void nbg_threads_component_message_v(const char* class_name, const char* source_file, int line,
                                     const char* format, va_list args) {
  char text[CNBGLogMessageInfo::kTextBufferSize];
  vsnprintf(text, sizeof text, format, args);
  CNBGLogMessageInfo message(0, 8);
  message.SetLocation(class_name, source_file, line);
  message.SetUseFirstPrefix(false);
  message.SetUseSecondPrefix(false);
  message.SetRawText(text);
  CNBGenGplLogger::GetInstance()->Log(message);
}

void nbg_threads_assert(const char* reason, int code, int code_ex, const char* class_name,
                        const char* source_file, int line) {
  throw CNBGExceptionAssertion(MuscleString(reason), code, code_ex, MuscleString(class_name),
                               CNBGWinFSFileName(source_file), line);
}

int nbg_threads_set_error(const char* class_name, const char* source_file, int line,
                          const char* code, ...) {
  SetLineInfo(class_name, source_file, line);
  CNBGLogsMgr::GetInstance()->SetLineLogMask(1);
  va_list args;
  va_start(args, code);
  const int number = CNBGError::Current().SetErrorV(code, args);
  va_end(args);
  return number;
}
