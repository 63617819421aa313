// QelRequestMessages: the coded messages of the request side of the protocol client (service
// call, bundles, frame exchange, reply processing), one row each in QelRequestMessages.def.
//
//   SetRequestError(block->szErrorText, QelReqMsg::QELCM063S, text_len);
//
// The text is cut to the 257-byte error text (at most 256 characters, always terminated).
#ifndef QELGLBL_QELREQUESTMESSAGES_H_
#define QELGLBL_QELREQUESTMESSAGES_H_

#include <cstddef>

enum class QelReqMsg : int {
#define QEL_REQUEST_MESSAGE(ID, TEXT) ID,
#include "qelglbl/QelRequestMessages.def"
  kCount
};

// The row's text, conversions unfilled.
const char* QelRequestMessageText(QelReqMsg id);
// Formats the row into the 257-byte error text |out| and returns |out|.
char* SetRequestError(char* out, QelReqMsg id, ...);

#endif  // QELGLBL_QELREQUESTMESSAGES_H_
