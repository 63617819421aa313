// AuthResultMessages: the coded message that a user sees for the result of an authentication
// method (1 success, a negative code otherwise).
//
//   int rc = AuthenticateWithPassword(...);
//   if (AuthResultToMessage(rc, user_name, block->szErrorText) != 0) { ...failed... }
//
// Codes without a message of their own keep the text that the failing step already wrote.
#ifndef QELGLBL_AUTHRESULTMESSAGES_H_
#define QELGLBL_AUTHRESULTMESSAGES_H_

// 0 for code 1 (the buffer is not touched); 4 for every other code, after writing its text into
// |errorBuffer| (257 bytes), or leaving the buffer as it is when the code has no text.
int AuthResultToMessage(int code, const char* userName, char* errorBuffer);
// Copies at most 256 characters of |text| and a terminating zero into the 257-byte
// |destination|.
void CopyMessageText(char* destination, const char* text);

#endif  // QELGLBL_AUTHRESULTMESSAGES_H_
