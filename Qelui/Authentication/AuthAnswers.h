// AuthAnswers: the answers a person gives during a logon (RADIUS challenge rounds, SecurID
// passcodes and new PINs), for a front end without dialogs. The answers come from texts given
// beforehand (a statement's parameters), one per question in turn; when those run out and the
// terminal may be asked, the question's text is shown on standard error and the answer is read
// from the terminal without echo.
//
//   AuthAnswers answers;
//   answers.Add("123456");                         // the first RADIUS challenge's answer
//   answers.SetPromptOnTerminal(isatty(0) != 0);
//   RadiusCredentials radius;
//   radius.pOwner = &answers;                      // UIRadiusChallenge gets it as its owner
//   GetUICallbacks()->pfnUIRadiusChallenge = &AnswerRadiusChallenge;
//   SecurIDCredentials securid;
//   securid.pOwner = &answers;
//   securid.pPrompts = &kAuthAnswersSecurIDPrompts;
//
// The answers are wiped when the object goes; a question that finds no answer is a cancel.
#ifndef QELUI_AUTHENTICATION_AUTHANSWERS_H_
#define QELUI_AUTHENTICATION_AUTHANSWERS_H_

#include <cstddef>
#include <deque>
#include <string_view>

#include "Qelui/Authentication/ClientAuth.h"
#include "nimbrageneric/strings/destructablestring.h"

class AuthAnswers {
 public:
  // Queues one answer.
  void Add(std::string_view answer);
  void SetPromptOnTerminal(bool on) { prompt_on_terminal_ = on; }
  // Writes the next answer into |out| (|size| bytes, cut to size - 1 and terminated): the next
  // queued one, else one read from the terminal after showing |question|. False when there is
  // none (no answer left and no terminal, or the person cancelled).
  bool Next(const char* question, char* out, size_t size);
  size_t Remaining() const { return answers_.size(); }

 private:
  std::deque<destructablestring> answers_;
  bool prompt_on_terminal_ = false;
};

// Slot 60 of the callback table: answers a RADIUS challenge from the AuthAnswers that is the
// owner. 1 with the answer in the message's answer field; -107 when there is no answer (the
// logon then fails with QELTS542E and the RADIUS server's message), as without this callback.
int AnswerRadiusChallenge(void* owner, char* stateAndReply, void* message);

// The SecurID prompt table over the AuthAnswers that is the credentials' owner: -92 with the
// answer, -70 (cancelled) when there is none.
extern SecurIDPromptTable kAuthAnswersSecurIDPrompts;

#endif  // QELUI_AUTHENTICATION_AUTHANSWERS_H_
