// FailureAdvice: what a user reads when a statement failed, where the vault's own text would
// mislead.
//
//   std::string text = failure_text("ADDGROUP", CNBGError::Current().GetLastErrorNumberOf("QEL"),
//                                   error_text, /*relogs_on_itself=*/false);
//
// A statement that changes the vault and whose reply was lost on the way back (the connection
// broke, timed out or was reset after the request went out, or the reply came damaged) may or
// may not have been carried out: the text says so and names the statement that shows whether it
// was, instead of the transport's "could not complete the operation". A session that logs on
// again by itself (from its credential file) is not told to log off and on again, but that its
// next statement logs on.
#ifndef DORIX_FAILUREADVICE_H_
#define DORIX_FAILUREADVICE_H_

#include <string>

// How a command stands to a lost reply.
enum class LostReplyRisk {
  kNone,     // it only reads, or never reaches the vault: running it again is harmless
  kChanges,  // it changes the vault: after a lost reply its outcome is unknown
};

// The risk of |command| (upper case) into |out_risk|, and into |out_check| (may be null) the
// statement that shows what a changing command did ("" when none does, and for the others).
// Every command of the command table that runs in the session server is listed; false (kNone,
// "") for a word that is not.
bool find_lost_reply_risk(const char* command, LostReplyRisk* out_risk, const char** out_check);

// The text for a failure of |command| whose message is |text|; |vault_code| is the number of the
// vault protocol's code in the thread's error (0 when there is none), or that of the routing
// failure that took its place (NBSTM066E, NBSTM068E: the statement went to the master of a
// distributed vault through the routed connection). A routing failure keeps its own text; for a
// changing command after NBSTM066E (the routed connection failed) it adds that the outcome is
// open. A logon refused because the vault holds a session of the user already (QELTS515E)
// keeps the vault's text and adds how to end that session. |relogs_on_itself|: the session logs
// on again from its credential file when the vault forgets it.
std::string failure_text(const char* command, int vault_code, const std::string& text,
                         bool relogs_on_itself);

// |text| with the vault of the session named where the transport's automatic-logoff text
// (QELCM040S) leaves the vault's name empty ("logged off from Vault  (Diagnostic ..."); the text
// as it is when it holds no such gap or |vault| is empty.
std::string name_logged_off_vault(const std::string& text, const std::string& vault);

#endif  // DORIX_FAILUREADVICE_H_
