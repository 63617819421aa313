// The manager's log lines and recorded errors: component "QEL", the class, the source
// "CNBSSessionTransactionsMgr" with the line, and as line information the session's user and
// vault, the log safe name and the instance's request id. The generated entry points name
// component "Nimb" and the source of their area instead.
#include <cstdarg>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/transactions/CNBSSessionTransactionsMgr.h"
#include "nimbraserver/transactions/NBSTransactionsLog.h"

namespace {

constexpr const char* kComponent = "QEL";
constexpr const char* kClassName = "class CNBSSessionTransactionsMgr";
constexpr const char* kSource = "CNBSSessionTransactionsMgr";
constexpr const char* kEntryComponent = "Nimb";

}  // namespace

void CNBSSessionTransactionsMgr::SetLineInfoAs(const char* component, const char* source, int line,
                                               bool with_request_id) const {
  Stringic user;
  Stringic vault;
  MuscleString request_id;
  if (m_instance != nullptr && m_instance->GetSession() != nullptr) {
    CNBGI18NString name(GetUserName());
    // A seven-bit name held as UTF-8 is its own text in the operative code page: no conversion.
    const char* seven_bit = name.PeekSevenBitText();
    user = Stringic(seven_bit != nullptr ? seven_bit : name.GetAscii());
    vault = GetVaultName();
    if (with_request_id) {
      request_id = GetRequestIdText();
    }
  }
  CNBGLogsMgr::GetInstance()->SetLineInfo(component, kClassName, source, line, user, vault,
                                          Stringic(m_logSafeName), request_id);
}

void CNBSSessionTransactionsMgr::SetLineInfo(int line) const {
  SetLineInfoAs(kComponent, kSource, line, true);
}

void CNBSSessionTransactionsMgr::SetEntryLineInfo(const EntryLine& where,
                                                  bool with_request_id) const {
  SetLineInfoAs(kEntryComponent, where.source, where.line, with_request_id);
}

void CNBSSessionTransactionsMgr::LogAt(const EntryLine* where, int line, uint32_t mask,
                                       const char* format, ...) const {
  if (where != nullptr) {
    SetEntryLineInfo(*where, true);
  } else {
    SetLineInfo(line);
  }
  va_list args;
  va_start(args, format);
  CNBGLogsMgr::GetInstance()->LogV(mask, 0, format, args);
  va_end(args);
}

int CNBSSessionTransactionsMgr::Record(int line, const char* code, ...) {
  SetLineInfo(line);
  CNBGLogsMgr::GetInstance()->SetLineLogMask(1);
  va_list args;
  va_start(args, code);
  const int rc = CNBGError::Current().SetErrorV(code, args);
  va_end(args);
  return rc;
}

void CNBSSessionTransactionsMgr::Log(int line, uint32_t mask, const char* format, ...) const {
  SetLineInfo(line);
  va_list args;
  va_start(args, format);
  CNBGLogsMgr::GetInstance()->LogV(mask, 0, format, args);
  va_end(args);
}

void CNBSSessionTransactionsMgr::LogMessage(int line, uint32_t mask, const char* code, ...) const {
  char text[1024];
  va_list args;
  va_start(args, code);
  (void)CNBGMessages::GetInstance().FormatV(text, sizeof text, code, args);
  va_end(args);
  Log(line, mask, "%s", text);
}

void NBSTMLogStatic(int line, uint32_t mask, const char* format, ...) {
  CNBGLogsMgr* logs = CNBGLogsMgr::GetInstance();
  logs->SetLineInfo(kComponent, "static CNBSSessionTransactionsMgr", kSource, line);
  va_list args;
  va_start(args, format);
  logs->LogV(mask, 0, format, args);
  va_end(args);
}
