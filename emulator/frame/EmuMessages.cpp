#include "emulator/frame/EmuMessages.h"

#include <cstdio>
#include <string>

void SetEntryError(EntryReply* reply, EmuMessageId id, const char* argument) {
  const EmuMessage& m = kEmuMessages[id];
  char text[512];
  std::snprintf(text, sizeof(text), m.format, argument == nullptr ? "" : argument);
  SetEntryErrorCode(reply, -1, m.code, text);
}

void SetEntryErrorCode(EntryReply* reply, int32_t rc, const std::string& code, const char* text) {
  reply->rc = rc;
  reply->error_msg = code + " " + text;
  reply->records.clear();
  reply->record_count = 0;
  reply->raw.clear();
}
