// The executor of MAILUSER: a plain-text mail to a vault user, at the addresses the vault keeps
// in the user's details. The session server hands it to the SMTP server of its environment
// (dorix/executors/SmtpMail.h); the vault only tells the addresses.
#include <string>
#include <vector>

#include "dorix/executors/ExecutorParameters.h"
#include "dorix/executors/SessionExecutor.h"
#include "dorix/executors/SmtpMail.h"
#include "records/SNBGUserDetailsRecords.h"
#include "records/SNBGUserRecords.h"

namespace {

std::string TextOf(const Stringic& text) { return text.Length() > 0 ? text.Cstr() : ""; }

// The user's addresses that the statement asks for, in the order home, business, other, each
// once; an empty one is passed over.
std::vector<std::string> ChosenAddresses(const ExecutionContext& context,
                                         const SNBGUserDetails& details) {
  const struct {
    const char* parameter;
    const Stringic* address;
  } choices[] = {
      {"USEHOMEMAIL", &details.PersonalDetails.Email1},
      {"USEBUSINESSMAIL", &details.PersonalDetails.Email2},
      {"USEOTHERMAIL", &details.PersonalDetails.Email3},
  };
  std::vector<std::string> addresses;
  for (const auto& choice : choices) {
    const std::string address = TextOf(*choice.address);
    if (!param_yes(context, choice.parameter, false) || address.empty()) {
      continue;
    }
    bool known = false;
    for (const std::string& a : addresses) {
      known = known || a == address;
    }
    if (!known) {
      addresses.push_back(address);
    }
  }
  return addresses;
}

}  // namespace

int execute_mail_user(ExecutionContext& context) {
  return run_session_executor<SNBGUserParms, SNBGUserDetailsEX>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGUserParms& request) {
        request.Name = param_text_or_empty(c, "RECIPIENTUSER");
      },
      [&](CNBCSession& session, SNBGUserParms& request, SNBGUserDetailsEX& result) {
        if (const int rc = session.UserDetails(request, result); rc < 0) {
          return rc;
        }
        const std::string recipient = param_text_or_empty(context, "RECIPIENTUSER");
        SmtpMail mail;
        mail.to = ChosenAddresses(context, result.Details);
        if (mail.to.empty()) {
          return executor_failure("The user " + recipient +
                                  " has no mail address of the kinds asked for (USEHOMEMAIL, "
                                  "USEBUSINESSMAIL, USEOTHERMAIL).");
        }
        for (const std::string& address : mail.to) {
          if (!IsMailAddress(address)) {
            return executor_failure("The mail address \"" + address + "\" of the user " +
                                    recipient + " cannot be mailed to.");
          }
        }
        mail.from = SmtpSenderFromEnvironment();
        mail.subject = param_text_or_empty(context, "SUBJECT");
        mail.text = param_text_or_empty(context, "TEXT");
        std::string why;
        if (!SendSmtpMail(SmtpServerFromEnvironment(), mail, &why)) {
          return executor_failure("The mail to " + recipient + " was not sent: " + why + ".");
        }
        return 0;
      },
      nullptr);
}
