// CNBSSessionMgr: the registry of the vault sessions of the session server. It keeps every live
// session (CNBSSession) under its identity and every registered session instance
// (CNBSSessionInstance) under a random 32-byte token; callers name their instance by its token.
//
//   std::shared_ptr<CNBSSessionInstance> instance;
//   SNBGSessionFactoryResult result;
//   int rc = sessions.CreateSession(nullptr, user, vault, characters, instance_characters,
//                                   instance, result, /*session_id=*/0);
//   ...result.Token goes to the caller; every later transaction:
//   std::shared_ptr<CNBSSessionInstance> mine = sessions.FindInstanceByToken(token);
//   ...
//   sessions.EndSession(token);      // the last instance of a session logs it off and ends it
//
// The identity of a session is its vault name, the agent's user name (child sessions), the user
// name and the session id, each followed by a line feed, and, for session id -1, a random
// number of the session. Identities compare as the vault registry and the vaults compare names:
// A to Z without regard to case, every other character exactly (CompareNames), so "Été" and
// "ete", or "José" and "jose", are two vaults or two users, never one session. Requests of one
// user on one vault with the same session id share one session.
//
// Ownership: the manager owns sessions and instances; a caller holds an instance only for one
// transaction through the std::shared_ptr it was given, so ending or collecting a session never
// frees an instance (or its session) while a caller still works on it.
//
// Every operation returns 0 or the negative number of the coded message it records in the
// thread's CNBGError; none lets an exception out, except where said.
//
// Locks: the manager lock (readers-writer) guards both tables; it comes before any session's
// lock, an agent session's before another session's. A session's lock is held past the release
// of the manager lock until its new instance exists; the manager lock is asked for again only
// after the session's lock is released. The logoff of a last instance runs without the manager
// lock, while its session is already ending.
#ifndef NIMBRASERVER_AGENT_CNBSSESSIONMGR_H_
#define NIMBRASERVER_AGENT_CNBSSESSIONMGR_H_

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "nimbrageneric/core/CNBGRWLock.h"
#include "nimbrageneric/crypto/CNBGToken.h"
#include "nimbrageneric/crypto/CNBGTokenGen.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/strings/CNBGWinFSFileName.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/strings/Stringic.h"
#include "nimbraserver/agent/CNBSSession.h"
#include "nimbraserver/agent/CNBSSessionInstance.h"
#include "records/SNBGSessionRecords.h"

class CNBGJob;

class CNBSSessionMgr {
 public:
  using InstancePtr = std::shared_ptr<CNBSSessionInstance>;
  // The kinds of session list.
  enum ListKind : int { kKeepAlive = 0, kPasswordChange = 1, kFilesCache = 2, kAll = 3 };
  // A step of a background job on a temporary instance; its result is not looked at.
  using Step = int (*)(CNBSSessionInstance& instance);
  // Where tokens come from: fills |token| and returns the generator's status. CNBGTokenGen's own
  // generator unless a test sets another (null restores it).
  using TokenSource = int (*)(CNBGTokenGen& token);
  static void SetTokenSource(TokenSource source);
  // A taken token is drawn again this many times before the insertion gives up.
  static constexpr int kTokenRetries = 100;

  CNBSSessionMgr();
  CNBSSessionMgr(const CNBSSessionMgr&) = delete;
  CNBSSessionMgr& operator=(const CNBSSessionMgr&) = delete;
  // Ends every instance, then every session; no logoff, no locking (the jobs have stopped).
  virtual ~CNBSSessionMgr();

  // Creates or joins the regular session of |user_name| on |vault_name| and returns a new,
  // registered instance of it; its token goes into |inout_result|.Token. |credential_file| may
  // be null; a joined session must have been created with the same file (or none). Session id
  // -1 always makes a new session. NBSVM006E, NBSVM033E, NBSSM002E, NBSSM004E, NBSSM006E,
  // NBSSM008E.
  int CreateSession(const CNBGWinFSFileName* credential_file, const CNBGI18NString& user_name,
                    const Stringic& vault_name, const SNBGSessionCharacters& characters,
                    const SNBGSessionInstanceCharacters& instance_characters,
                    InstancePtr& out_instance, SNBGSessionFactoryResult& inout_result,
                    int32_t session_id);
  // The same for an agent session, which must have been made with |credential_file|.
  int CreateAgentSession(const CNBGWinFSFileName& credential_file, const CNBGI18NString& user_name,
                         const Stringic& vault_name, const SNBGSessionCharacters& characters,
                         const SNBGSessionInstanceCharacters& instance_characters,
                         InstancePtr& out_instance, SNBGSessionFactoryResult& inout_result,
                         int32_t session_id);
  // Creates or joins the child session of |user_name| under the agent session of the instance
  // of |agent_token|.
  int CreateChildSession(const CNBGToken& agent_token, const CNBGI18NString& user_name,
                         const SNBGSessionCharacters& characters,
                         const SNBGSessionInstanceCharacters& instance_characters,
                         InstancePtr& out_instance, SNBGSessionFactoryResult& inout_result,
                         int32_t session_id, bool adopt);
  // With |reuse| the instance of |token| itself, otherwise a new instance of its session.
  int AttachSession(bool reuse, const CNBGToken& token,
                    const SNBGSessionInstanceCharacters& instance_characters,
                    InstancePtr& out_instance, SNBGSessionFactoryResult& inout_result);
  // A further instance of |instance|'s session, with its state.
  int CreateSessionInstance(const InstancePtr& instance, InstancePtr& out_instance,
                            SNBGSessionFactoryResult& inout_result);
  // Registers |instance| under a new token, also written into |out_token|. A random draw that
  // fails or gives 32 zero bytes is never used: NBSSM006E, nothing registered. Throws
  // CNBGExceptionAssertion "Assertion: Failed to insert session instance." when 101 draws in a
  // row were tokens already taken.
  int AddUserConnection(const InstancePtr& instance, CNBGToken& out_token);
  // The instance of |token| (its session's last access is now), or null.
  InstancePtr FindInstanceByToken(const CNBGToken& token);
  // Delete one instance (by token or itself), and its session when it was the last: then the
  // session is logged off first when it is logged on and the client keeps no session key. An
  // instance with an agent companion takes the companion along. NBSSM005E, NBSSM008E.
  int EndSession(const CNBGToken& token);
  int DeleteInstance(const InstancePtr& instance);
  // Forgets |instance|'s token. REQUIRES: the manager lock held exclusively.
  void RemoveInstanceToken(CNBSSessionInstance* instance);

  // Copies of the identities of the sessions that pass the test of |kind|. Always 0.
  int GetSessionIdentities(int kind, std::vector<CNBGI18NString>& out_identities);
  int GetKeepAliveSessions(std::vector<CNBGI18NString>& out) {
    return GetSessionIdentities(kKeepAlive, out);
  }
  int GetPasswordChangeSessions(std::vector<CNBGI18NString>& out) {
    return GetSessionIdentities(kPasswordChange, out);
  }
  int GetFilesCacheSessions(std::vector<CNBGI18NString>& out) {
    return GetSessionIdentities(kFilesCache, out);
  }
  int GetAllSessions(std::vector<CNBGI18NString>& out) { return GetSessionIdentities(kAll, out); }
  // Runs |step| on a temporary instance of each session in |identities|, in order, until
  // |job|'s pool is told to stop. Throws CNBGExceptionAssertion "Failed Delete temporary Session
  // Instnace" when a temporary instance cannot be deleted. Returns 0.
  int ForEachSession(CNBGJob* job, const std::vector<CNBGI18NString>& identities, Step step);
  // "<user id>:<user name>" of every routed child of |agent_instance|'s user that is due for a
  // keep-alive, joined with "|". -1 without an agent instance.
  int GetRoutedChildrenList(MuscleString& out_text, const InstancePtr& agent_instance);
  // One cycle of the collector job: ends the idle sessions (logging each off), collects the
  // files caches, closes idle log files. 0, or the failure of the walk or of the list.
  int CollectGarbage(CNBGJob* job);
  // One cycle of the periodic password change job.
  int ChangePasswordsPeriodically(CNBGJob* job);

  // The session identity as the table keys it.
  static CNBGI18NString BuildIdentity(const Stringic& vault_name, const CNBGI18NString& agent_user,
                                      const CNBGI18NString& user_name, int32_t session_id,
                                      uint64_t dynamic_number);
  static CNBGI18NString IdentityOf(CNBSSession& session);
  // How the session layer compares the names of vaults and users (and identities made of them):
  // their UTF-8 bytes, A to Z folded onto a to z. Negative, zero or positive.
  static int CompareNames(const CNBGI18NString& a, const CNBGI18NString& b);

  size_t SessionCount();
  size_t InstanceCount();

 private:
  struct IdentityLess {
    bool operator()(const CNBGI18NString& a, const CNBGI18NString& b) const;
  };
  // Token bytes as a table key: unsigned bytes, a prefix first; wiped when the key goes.
  struct TokenKey {
    explicit TokenKey(const CNBGToken& token);
    TokenKey(const TokenKey& other) = default;
    ~TokenKey();
    bool operator<(const TokenKey& other) const { return bytes < other.bytes; }
    std::vector<uint8_t> bytes;
  };
  enum class CreateKind { kRegular, kAgent };

  int CreateSessionOfKind(CreateKind kind, const CNBGWinFSFileName* credential_file,
                          const CNBGI18NString& user_name, const Stringic& vault_name,
                          const SNBGSessionCharacters& characters,
                          const SNBGSessionInstanceCharacters& instance_characters,
                          InstancePtr& out_instance, SNBGSessionFactoryResult& inout_result,
                          int32_t session_id);
  // Finds and locks the session of the identity. 0 with |out_session| (null when there is none),
  // or NBSSM008E for a session that is ending. REQUIRES: the manager lock held.
  int FindSession(const Stringic& vault_name, const CNBGI18NString& agent_user,
                  const CNBGI18NString& user_name, int32_t session_id,
                  std::shared_ptr<CNBSSession>& out_session);
  // REQUIRES: the manager lock held.
  InstancePtr FindInstanceLocked(const CNBGToken& token);
  // |session| (locked by the caller) gets a new instance, registered; see the session manager's
  // rules for a source instance, an agent instance (its session locked by the caller) and
  // adoption. Both session locks are released here.
  int CreateInstanceForSession(const std::shared_ptr<CNBSSession>& session,
                               const InstancePtr& source,
                               const SNBGSessionInstanceCharacters& instance_characters,
                               SNBGSessionFactoryResult& inout_result, const InstancePtr& agent,
                               bool adopt, InstancePtr& out_instance);
  // Registers |instance|; deletes it again when that fails.
  int Register(const InstancePtr& instance, CNBGToken& out_token);
  int DeleteSessionInstance(const CNBGToken* token, InstancePtr instance);
  int CreateTemporaryInstance(const CNBGI18NString& identity, InstancePtr& out_instance);
  // The idle sessions' temporary instances, made under the manager lock. NBSSM008E when a
  // session cannot be locked; what was made so far is in |inout_made| then.
  int CollectIdleSessions(std::vector<InstancePtr>& inout_made);
  static int FilesCacheCollectionStep(CNBSSessionInstance& instance);
  static int PeriodicPasswordChangeStep(CNBSSessionInstance& instance);

  CNBGRWLock m_lock;
  std::map<CNBGI18NString, std::shared_ptr<CNBSSession>, IdentityLess> m_sessions;
  std::map<TokenKey, InstancePtr> m_instances;
  // Temporary instances of idle sessions that a collection could not delete (a stop, a failed
  // walk): they stay with their sessions until a later collection takes them, or the end.
  std::vector<InstancePtr> m_pendingCollected;
};

#endif  // NIMBRASERVER_AGENT_CNBSSESSIONMGR_H_
