#include "qelglbl/transport/AuthResultMessages.h"

#include <cstring>

#include "qelglbl/transport/QelMessages.h"

namespace {

// What a result code's text takes besides the message.
enum class AuthArg { kNone, kUser, kUserAndCode, kPkiReason, kCode };

struct AuthRow {
  int code;
  QelMsg message;
  AuthArg arg;
};

constexpr AuthRow kAuthRows[] = {
    {-1, QelMsg::QELTS009E, AuthArg::kUserAndCode}, {-2, QelMsg::QELTS009E, AuthArg::kUserAndCode},
    {-5, QelMsg::QELTS009E, AuthArg::kUserAndCode}, {-3, QelMsg::QELTS105E, AuthArg::kUser},
    {-4, QelMsg::QELTS105E, AuthArg::kUser},        {-33, QelMsg::QELTS004E, AuthArg::kUser},
    {-34, QelMsg::QELTS252E, AuthArg::kNone},       {-35, QelMsg::QELTS253E, AuthArg::kNone},
    {-36, QelMsg::QELTS250E, AuthArg::kNone},       {-37, QelMsg::QELTS251E, AuthArg::kNone},
    {-65, QelMsg::QELTS251E, AuthArg::kNone},       {-69, QelMsg::QELTS251E, AuthArg::kNone},
    {-38, QelMsg::QELTS249E, AuthArg::kNone},       {-40, QelMsg::QELCM086E, AuthArg::kPkiReason},
    {-44, QelMsg::QELCM075E, AuthArg::kCode},       {-45, QelMsg::QELCM074E, AuthArg::kNone},
    {-70, QelMsg::QELTS106I, AuthArg::kNone},       {-72, QelMsg::QELTS256E, AuthArg::kUser},
    {-73, QelMsg::QELTS107E, AuthArg::kUser},       {-85, QelMsg::QELTS276E, AuthArg::kNone},
    {-94, QelMsg::QELTS512E, AuthArg::kNone},       {-95, QelMsg::QELTS513E, AuthArg::kNone},
};

}  // namespace

int AuthResultToMessage(int code, const char* userName, char* errorBuffer) {
  if (code == 1) {
    return 0;
  }
  if (errorBuffer == nullptr) {
    return 4;
  }
  const char* user = userName != nullptr ? userName : "";
  for (const AuthRow& row : kAuthRows) {
    if (row.code != code) {
      continue;
    }
    switch (row.arg) {
      case AuthArg::kNone:
        CopyMessageText(errorBuffer, QelMessageText(row.message));
        break;
      case AuthArg::kUser:
        QelFormat(errorBuffer, kQelErrorTextSize, row.message, user);
        break;
      case AuthArg::kUserAndCode:
        QelFormat(errorBuffer, kQelErrorTextSize, row.message, user, static_cast<long>(code));
        break;
      case AuthArg::kCode:
        QelFormat(errorBuffer, kQelErrorTextSize, row.message, code);
        break;
      case AuthArg::kPkiReason: {
        // The reason is the text the failing step left; it is composed apart, then copied back.
        char reason[kQelErrorTextSize];
        CopyMessageText(reason, errorBuffer);
        char composed[256];
        QelFormat(composed, sizeof composed, row.message, "PKI", reason);
        CopyMessageText(errorBuffer, composed);
        break;
      }
    }
    return 4;
  }
  return 4;
}

void CopyMessageText(char* destination, const char* text) {
  if (destination == nullptr) {
    return;
  }
  if (text == nullptr) {
    destination[0] = '\0';
    return;
  }
  const size_t n = strnlen(text, kQelErrorTextSize - 1);
  std::memmove(destination, text, n);
  destination[n] = '\0';
}
