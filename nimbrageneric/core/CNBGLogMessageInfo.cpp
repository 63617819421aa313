#include "nimbrageneric/core/CNBGLogMessageInfo.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "nimbrageneric/core/CNBGMessages.h"

namespace {

// Stays when the formatter writes nothing at all.
constexpr const char* kUnformatted = "UNFORMATTED LOG MESSAGE";

void PrepareBuffer(char* buffer) {
  std::memset(buffer, 0, CNBGLogMessageInfo::kTextBufferSize);
  std::memcpy(buffer, kUnformatted, std::strlen(kUnformatted));
}

}  // namespace

CNBGLogMessageInfo::CNBGLogMessageInfo(int64_t id, uint32_t mask)
    : m_id(id),
      m_mask(mask),
      m_className("CNBGLogMessageInfo"),
      m_sourceFile("CNBGComponentLoggerBase.cpp"),
      m_line(52) {}

void CNBGLogMessageInfo::SetText(const char* format, ...) {
  char buffer[kTextBufferSize];
  PrepareBuffer(buffer);
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  m_text = buffer;
  m_messageNumber = 0;
}

void CNBGLogMessageInfo::SetTextByCode(const char* code, ...) {
  char buffer[kTextBufferSize];
  PrepareBuffer(buffer);
  va_list args;
  va_start(args, code);
  try {
    m_messageNumber = CNBGMessages::GetInstance().FormatV(buffer, sizeof(buffer), code, args);
  } catch (...) {
    // A code the catalogue cannot number: the message keeps what the buffer holds.
    m_messageNumber = -1;
  }
  va_end(args);
  m_text = buffer;
}

void CNBGLogMessageInfo::SetRawText(const std::string& text) {
  m_text = text;
  m_messageNumber = 0;
}

void CNBGLogMessageInfo::SetLocation(const std::string& className, const std::string& sourceFile,
                                     int32_t line) {
  m_className = className;
  m_sourceFile = sourceFile;
  m_line = line;
}
