#include "Qelui/Authentication/AuthAnswers.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>

#include "keywords/WireMessages.h"
#include "platform/nbos_process.h"

namespace {

constexpr size_t kRadiusStateSize = 256;
constexpr int kNoRadiusAnswer = -107;

AuthAnswers* AnswersOf(void* owner) { return static_cast<AuthAnswers*>(owner); }

int AskPasscode(SecurIDPasscodePrompt* prompt) {
  AuthAnswers* answers =
      prompt->pCredentials != nullptr ? AnswersOf(prompt->pCredentials->pOwner) : nullptr;
  const char* question = prompt->iMode == 'T'   ? "Next tokencode: "
                         : prompt->iMode == 'N' ? "Passcode with the new PIN: "
                                                : "SecurID passcode: ";
  if (answers == nullptr ||
      !answers->Next(question, prompt->szAnswer, static_cast<size_t>(*prompt->pAnswerSize))) {
    return kSecurIDCancelled;
  }
  return kSecurIDAnswered;
}

int AskNewPin(SecurIDNewPinPrompt* prompt) {
  AuthAnswers* answers =
      prompt->pCredentials != nullptr ? AnswersOf(prompt->pCredentials->pOwner) : nullptr;
  if (answers == nullptr || !answers->Next("New SecurID PIN: ", prompt->szAnswer,
                                           static_cast<size_t>(*prompt->pAnswerSize))) {
    return kSecurIDCancelled;
  }
  return kSecurIDAnswered;
}

}  // namespace

SecurIDPromptTable kAuthAnswersSecurIDPrompts = {&AskPasscode, &AskNewPin};

void AuthAnswers::Add(std::string_view answer) {
  answers_.emplace_back(destructablestring(answer.data(), static_cast<uint32_t>(answer.size())));
}

bool AuthAnswers::Next(const char* question, char* out, size_t size) {
  if (out == nullptr || size == 0) {
    return false;
  }
  std::memset(out, 0, size);
  if (!answers_.empty()) {
    const destructablestring& answer = answers_.front();
    const size_t len = std::min<size_t>(answer.Length(), size - 1);
    std::memcpy(out, answer.Cstr(), len);
    answers_.pop_front();
    return true;
  }
  if (!prompt_on_terminal_) {
    return false;
  }
  for (;;) {
    const int rc = nbos_prompt_password(stderr, question != nullptr ? question : "", out, size);
    std::fputc('\n', stderr);
    if (rc == 0) {
      return true;
    }
    const char* why = nbos_password_refusal(rc);
    if (why == nullptr) {
      OPENSSL_cleanse(out, size);
      return false;
    }
    std::fprintf(stderr, "The answer is refused: %s. Type it again.\n", why);
  }
}

int AnswerRadiusChallenge(void* owner, char* stateAndReply, void* message) {
  auto* data = static_cast<WireRadiusLogonData*>(message);
  AuthAnswers* answers = AnswersOf(owner);
  if (answers == nullptr || data == nullptr || stateAndReply == nullptr) {
    return kNoRadiusAnswer;
  }
  // The RADIUS server's message is the question.
  std::string question(stateAndReply + kRadiusStateSize);
  question += ": ";
  return answers->Next(question.c_str(), data->szAnswer, sizeof(data->szAnswer)) ? 1
                                                                                 : kNoRadiusAnswer;
}
