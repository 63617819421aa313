// CNBSVaultTransactionsMgr: the session factory of the agent (INBSessionFactory). It chooses
// the session characteristics (the request's, or the agent's defaults), works out the user
// (from the request, the operating-system user for NT authentication, or the credential file
// read under a shared file lock) and hands the request to the session manager, which makes or
// finds the session and registers a new instance under a token.
//
// No state and no lock of its own; the agent makes one at start-up and deletes it at the end.
#ifndef NIMBRASERVER_AGENT_CNBSVAULTTRANSACTIONSMGR_H_
#define NIMBRASERVER_AGENT_CNBSVAULTTRANSACTIONSMGR_H_

#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/strings/CNBGWinFSFileName.h"
#include "nimbraserver/agent/INBSessionFactory.h"

class CNBSSessionMgr;

class CNBSVaultTransactionsMgr : public INBSessionFactory {
 public:
  CNBSVaultTransactionsMgr() = default;
  virtual ~CNBSVaultTransactionsMgr() = default;

  // With the NT-authentication flag the user is the operating-system user (NBSTM062E when it
  // cannot be read; NBSTM064E when the request names a user as well).
  int CreateSession(const SNBGCreateSessionParms& parms, SNBGSessionFactoryResult& result) override;
  int Reserved() override { return -1; }
  // The user comes from the credential file; the session is made with that file.
  int CreateSessionFromFile(const SNBGCreateSessionFromFileParms& parms,
                            SNBGSessionFactoryResult& result) override;
  // As CreateSessionFromFile, for an agent session: the client never keeps its session key.
  int CreateAgentSessionFromFile(const SNBGCreateSessionFromFileParms& parms,
                                 SNBGSessionFactoryResult& result) override;
  int CreateChildSession(const SNBGCreateChildSessionParms& parms,
                         SNBGSessionFactoryResult& result) override;
  // The session manager's result as it comes; a request id is given to the instance.
  int AttachSession(const SNBGExistingSession& parms, SNBGSessionFactoryResult& result) override;
  // Whatever the outcome, the result's names, token and logged-on flag are cleared.
  int EndSession(const SNBGExistingSession& parms, SNBGSessionFactoryResult& result) override;

  // The user name of a credential file, read under a shared lock on it (waiting up to 60
  // seconds for a writer). 0, -1 when no lock object can be made, the lock's NBSTM058E, or the
  // credential file layer's failure.
  static int ReadCredFileUserName(const CNBGWinFSFileName& path, CNBGI18NString& out_user);
  // After a lock of the credential file |path| failed (its NBSTM058E names only diagnostic
  // numbers): when the file cannot be found, records NBSCF002E saying so in words, newest, for
  // the user to read. The lock's status stays the caller's result.
  static void NoteMissingCredFile(const CNBGWinFSFileName& path);

 private:
  static CNBSSessionMgr& Sessions();
  static SNBGSessionCharacters ChooseCharacters(bool use_given, const SNBGSessionCharacters& given);
};

#endif  // NIMBRASERVER_AGENT_CNBSVAULTTRANSACTIONSMGR_H_
