// ClientSessionHolder: the client session that the statements of one session server share. It
// is created by the first statement that needs one ("LOGON": a session of the session layer
// for its vault and user, then the client session over it) and ended at "LOGOFF" or when the
// server ends ("TERM").
//
//   ClientSessionHolder& sessions = ClientSessionHolder::Instance();
//   if (sessions.Open("Main", "joe", "") < 0) { ...the thread's error says why... }
//   CNBCSession* session = sessions.Current();       // null while there is none
//   ...session->Logon(parms, info)...
//   ok ? sessions.KeepNew() : sessions.RestorePrevious();  // the logon decides
//   sessions.End();                                  // logs the session off on the vault
//
// Used on the server's main thread only, one statement at a time.
#ifndef DORIX_CLIENTSESSIONHOLDER_H_
#define DORIX_CLIENTSESSIONHOLDER_H_

#include <memory>
#include <string>

#include "client/CNBCSession.h"
#include "nimbrageneric/crypto/CNBGToken.h"
#include "nimbrageneric/util/BINVERSIONINFO.h"

class ClientSessionHolder {
 public:
  static ClientSessionHolder& Instance();

  // The session of the statements, or null before the first LOGON and after LOGOFF.
  CNBCSession* Current() { return current_.session.get(); }
  // Current(), or null with "NBSTM006E" recorded (no logon on this session).
  CNBCSession* CurrentOrFail();

  // Makes a new session of the session layer for |vault| and |user| (from the credential file
  // |logon_file| when it is not empty) and the client session over it, which becomes Current().
  // An existing session is kept aside, still logged on, until KeepNew() or RestorePrevious()
  // says whether the new one replaces it (unless the session layer cannot hold both: a logon
  // of the same user on the same vault that takes another way, a password against a credential
  // file, ends the existing one first). 0, or the negative number of the session layer's coded
  // message (then the existing session, if it is still there, is Current() again).
  [[nodiscard]] int Open(const char* vault, const char* user, const char* logon_file);
  // The new session's logon succeeded: the session kept aside by Open() is ended.
  void KeepNew() noexcept;
  // The new session's logon failed: it is ended and the session kept aside by Open() is
  // Current() again, as it was. Never throws.
  void RestorePrevious() noexcept;
  // The new session's logon stopped at a RADIUS challenge: it is kept aside until a later
  // logon answers the challenge (ResumeChallenged), and the session kept aside by Open() is
  // Current() again, as it was. An earlier challenged session is ended. Never throws.
  void KeepChallenged() noexcept;
  // Instead of Open(): when the session kept by KeepChallenged() is for |vault| and |user|, it
  // becomes Current() again, so that its logon sends the answer with the challenge's state; the
  // current session is kept aside as by Open(). False (nothing changed) when there is no such
  // session.
  bool ResumeChallenged(const char* vault, const char* user);
  // Ends the session of the session layer, which logs its last instance off on the vault; then
  // drops the client session. Nothing when there is none. Never throws.
  void End() noexcept;

  // Whether the current session logged on from a credential file: such a session logs on again
  // by itself when the vault forgets it.
  bool from_credential_file() const { return current_.from_file; }
  const std::string& vault() const { return current_.vault; }
  const std::string& user() const { return current_.user; }

  // The version of the vault the current session logged on to, as the logon's answer gives it
  // ("major.minor.build.revision"); a text that is no version leaves it unknown. Commands whose
  // road differs on older vaults ask vault_older_than(); with the version unknown (no logon
  // answered yet) it says false, the road of the vaults of today.
  void set_vault_version(const char* dotted);
  bool vault_older_than(const BINVERSIONINFO& version) const {
    return BinVersionIsOlder(current_.version, version);
  }

  // Whether a statement that names |vault| and |user| (null or empty: it names none) may run in
  // the current session: 0 when each that it names is the session's own, and when there is no
  // session (the statement then fails for want of one); else -1 with NBSSM009E recorded, which
  // names both sides. Vault names compare as the vault registry finds them and user names as
  // the vault finds its users: ASCII letters without regard to case, every other byte exactly.
  [[nodiscard]] int CheckNamedSession(const char* vault, const char* user) const;
  // Whether |user| names the current session's own user by the rule of CheckNamedSession (also
  // when it is null or empty, or when there is no session).
  [[nodiscard]] bool NamesOwnUser(const char* user) const;
  // Whether there is a current session and it is |vault|'s and |user|'s, names compared as by
  // CheckNamedSession.
  [[nodiscard]] bool IsSessionOf(const char* vault, const char* user) const;

 private:
  struct Held {
    std::unique_ptr<CNBCSession> session;
    CNBGToken token;
    std::string vault;
    std::string user;
    bool from_file = false;
    BINVERSIONINFO version = VERSION_ANY;
  };

  ClientSessionHolder() = default;
  static void EndHeld(Held& held) noexcept;

  Held current_;
  Held previous_;
  Held challenged_;
};

#endif  // DORIX_CLIENTSESSIONHOLDER_H_
