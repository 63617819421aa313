// ClientSessionHolder: the client session that the statements of one session server share. It
// is created by the first statement that needs one ("LOGON": a session of the session layer
// for its vault and user, then the client session over it) and ended at "LOGOFF" or when the
// server ends ("TERM").
//
//   ClientSessionHolder& sessions = ClientSessionHolder::Instance();
//   if (sessions.Open("Main", "joe", "") < 0) { ...the thread's error says why... }
//   CNBCSession* session = sessions.Current();       // null while there is none
//   ...session->Logon(parms, info)...
//   sessions.End();                                  // logs the session off on the vault
//
// Used on the server's main thread only, one statement at a time.
#ifndef DORIX_CLIENTSESSIONHOLDER_H_
#define DORIX_CLIENTSESSIONHOLDER_H_

#include <memory>
#include <string>

#include "client/CNBCSession.h"
#include "nimbrageneric/crypto/CNBGToken.h"

class ClientSessionHolder {
 public:
  static ClientSessionHolder& Instance();

  // The session of the statements, or null before the first LOGON and after LOGOFF.
  CNBCSession* Current() { return session_.get(); }
  // Current(), or null with "NBSTM006E" recorded (no logon on this session).
  CNBCSession* CurrentOrFail();

  // Makes a new session of the session layer for |vault| and |user| (from the credential file
  // |logon_file| when it is not empty) and the client session over it; an existing session is
  // ended first. 0, or the negative number of the session layer's coded message (then there is
  // no session).
  [[nodiscard]] int Open(const char* vault, const char* user, const char* logon_file);
  // Ends the session of the session layer, which logs its last instance off on the vault; then
  // drops the client session. Nothing when there is none. Never throws.
  void End() noexcept;

  const std::string& vault() const { return vault_; }
  const std::string& user() const { return user_; }

 private:
  ClientSessionHolder() = default;

  std::unique_ptr<CNBCSession> session_;
  CNBGToken token_;
  std::string vault_;
  std::string user_;
};

#endif  // DORIX_CLIENTSESSIONHOLDER_H_
