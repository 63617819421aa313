// QelMessages: the coded messages that the vault protocol client writes into a caller's error
// text. The framework's catalogue (nimbrageneric/core/CNBGMessages.h) holds a closed set of codes
// and none of the client's "QEL" rows, so the client keeps its texts here, one row each in
// QelMessages.def.
//
//   char error[kQelErrorTextSize];
//   QelFormat(error, sizeof error, QelMsg::QELCM022S, 516, socket_error);
//   const char* text = QelMessageText(QelMsg::QELCM012S);  // the text with its conversions
//
// A formatted text is cut to fit the buffer (always terminated); the client's error texts are
// 257 bytes, so at most 256 characters survive.
#ifndef QELGLBL_QELMESSAGES_H_
#define QELGLBL_QELMESSAGES_H_

#include <cstdarg>
#include <cstddef>

// The size of every error-text buffer of the protocol client.
inline constexpr size_t kQelErrorTextSize = 257;

enum class QelMsg : int {
#define QEL_MESSAGE(ID, TEXT) ID,
#include "qelglbl/transport/QelMessages.def"
#undef QEL_MESSAGE
  kCount
};

// The row's text (its printf conversions unfilled).
const char* QelMessageText(QelMsg id);
// Formats the row's text into |out| (|size| bytes, at most size - 1 characters, always
// terminated when size > 0) and returns |out|.
char* QelFormat(char* out, size_t size, QelMsg id, ...);
char* QelFormatV(char* out, size_t size, QelMsg id, va_list args);

#endif  // QELGLBL_QELMESSAGES_H_
