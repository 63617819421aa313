#include "nimbraserver/agent/NBSAgentLog.h"

#include <cstdarg>

#include "nimbrageneric/core/CNBGLogsMgr.h"

void NBSLogLine(const char* class_name, const char* source_file, int line, uint32_t mask,
                const char* format, ...) {
  CNBGLogsMgr* logs = CNBGLogsMgr::GetInstance();
  logs->SetLineInfo("Nimb", class_name, source_file, line);
  va_list args;
  va_start(args, format);
  logs->LogV(mask, 0, format, args);
  va_end(args);
}

void NBSLogLineFor(const char* class_name, const char* source_file, int line, const Stringic& user,
                   const Stringic& vault, uint32_t mask, const char* format, ...) {
  CNBGLogsMgr* logs = CNBGLogsMgr::GetInstance();
  logs->SetLineInfo("Nimb", class_name, source_file, line, user, vault);
  va_list args;
  va_start(args, format);
  logs->LogV(mask, 0, format, args);
  va_end(args);
}
