// The vault's side of the logon methods other than the password exchange, on the data
// connection of a Logon request: the challenge with the user's key, RADIUS with its challenge
// rounds, LDAP, token, the agent's challenge, and the SecurID step after any first method.
// README.md beside this file tells the choices made where the client leaves the vault open.
//
//   MethodContext ctx{version, cipher_id, hash_id, seal_kind, rng, pre_auth_seal, &pending};
//   MethodSeal seal;
//   EmuMessageId why = kEmuWrongPassword;
//   switch (RunRadiusExchange(ctx, user, data, &why, &seal)) { ... }
#ifndef EMULATOR_AUTHMETHODS_H_
#define EMULATOR_AUTHMETHODS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/tscrypto_rng.h"
#include "emulator/frame/EmuMessages.h"
#include "emulator/frame/EmuStream.h"
#include "emulator/auth/UserDirectory.h"
#include "nimbrageneric/crypto/ISymmetricSeal.h"
#include "nimbrageneric/util/BINVERSIONINFO.h"

// The RADIUS challenges the vault sent that were not answered on their own connection. A
// client that ends the exchange at a challenge answers it with its next logon, which sends the
// challenge's state back with the answer in place of the password. Each state is random, names
// its user and round, is taken once and is forgotten after kLifetimeSeconds. Thread-safe.
class RadiusPendingChallenges {
 public:
  static constexpr int64_t kLifetimeSeconds = 300;
  static constexpr size_t kNone = static_cast<size_t>(-1);

  void Remember(const std::string& state, const std::string& user, size_t round);
  // The round |user| was asked under |state|, and the state forgotten; kNone when no such
  // challenge is pending for |user|.
  size_t Take(const std::string& state, const std::string& user);

 private:
  struct Pending {
    std::string user;
    size_t round;
    int64_t asked_at;
  };
  std::mutex mutex_;
  std::map<std::string, Pending> pending_;
};

// What a method needs of the vault and the connection.
struct MethodContext {
  BINVERSIONINFO version;
  int32_t cipher_id;
  int32_t hash_id;
  uint8_t seal_kind;  // the vault's request byte
  tscrypto_rng* rng;
  ISymmetricSeal* block_seal;  // the pre-authentication seal, or null
  RadiusPendingChallenges* radius_challenges;  // null: a challenge is answered in its exchange
  // The key the NT-authentication agent seals its tickets for this vault with; null or empty:
  // the vault takes no NT-authentication logon.
  const std::vector<uint8_t>* nt_ticket_key;
};

// The seal that protects the rest of the logon: one of the method's own, or the block's seal.
struct MethodSeal {
  std::unique_ptr<ISymmetricSeal, void (*)(ISymmetricSeal*)> owned{nullptr, &FreeMethodSeal};
  ISymmetricSeal* borrowed = nullptr;
  ISymmetricSeal* get() const { return owned ? owned.get() : borrowed; }
  static void FreeMethodSeal(ISymmetricSeal* seal);
};

// kDone: the user proved who they are (the seal set); kRefused: the reason in *out_refusal
// (the data connection is then ended); kBroken: the connection or a crypto call failed.
enum class MethodResult { kDone, kRefused, kBroken };

// The identity block of a challenge logon: SHA-256 of the user's 80-byte key (its key id).
inline constexpr size_t kChallengeIdentitySize = 32;
// RADIUS challenge rounds beyond the user's answers that a wrong answer may take.
inline constexpr int kRadiusSpareRounds = 2;
// SecurID passcodes a user may get wrong.
inline constexpr int kSecurIDTriesAllowed = 3;

MethodResult RunChallengeExchange(const MethodContext& ctx, const UserRecord& user,
                                  EmuStream& data, EmuMessageId* out_refusal, MethodSeal* out_seal);
MethodResult RunRadiusExchange(const MethodContext& ctx, const UserRecord& user, EmuStream& data,
                               EmuMessageId* out_refusal, MethodSeal* out_seal);
MethodResult RunLdapExchange(const MethodContext& ctx, const UserRecord& user, EmuStream& data,
                             EmuMessageId* out_refusal, MethodSeal* out_seal);
MethodResult RunTokenExchange(const MethodContext& ctx, const UserRecord& user, EmuStream& data,
                              EmuMessageId* out_refusal, MethodSeal* out_seal);
// The NT-authentication logon ("N" for a kNtAuth user): the identity block is the agent's ticket
// (176 bytes), which must open under the vault's ticket key and name |user|; then the challenge
// exchange with the ticket's initial key as the user's key.
MethodResult RunNtAuthExchange(const MethodContext& ctx, const UserRecord& user, EmuStream& data,
                               EmuMessageId* out_refusal, MethodSeal* out_seal);
// The agent's challenge: 80 bytes and a 64-byte digest, from a vault of 2.0 or older 16 and
// 20, both ways under the seal made from the agent's shared key.
MethodResult RunAgentExchange(const MethodContext& ctx, const UserRecord& user, EmuStream& data,
                              EmuMessageId* out_refusal, MethodSeal* out_seal);
// The agent's challenge under |agent_seal|, answered with the digest of |secret| and the
// challenge. A full impersonation of the agent kind proves itself so with the impersonating
// session's own seal and the impersonated user's name as the secret.
MethodResult RunAgentProof(const MethodContext& ctx, ISymmetricSeal* agent_seal,
                           std::string_view secret, EmuStream& data, EmuMessageId* out_refusal,
                           MethodSeal* out_seal);
// The SecurID step under |seal| (the first method's), after the session information that
// asked for it (user index -8).
MethodResult RunSecurIDExchange(const MethodContext& ctx, const UserRecord& user,
                                EmuStream& data, ISymmetricSeal* seal, EmuMessageId* out_refusal);

// Reads and drops what the client of |auth_type| sends first (the LDAP password, the token, the
// RADIUS password, the identity block), before the vault refuses the logon.
void ReadClientOpening(const MethodContext& ctx, const std::string& auth_type, EmuStream& data);

// The seal an agent and the vault share, from the agent's 80-byte key: the vault's version and
// request byte choose the kind. |vault_side| picks the role.
ISymmetricSeal* MakeAgentSeal(const MethodContext& ctx, const uint8_t* key, bool vault_side);

// The letter message 94 names for a user's method ("P", "L", "T", "R"; the others "P").
char MethodLetter(LogonMethod method);
// True when the logon's "AuthType" asks for the user's method (the automatic kinds take the
// password, LDAP and token methods, and "B" RADIUS too).
bool AuthTypeFits(const std::string& auth_type, LogonMethod method);

#endif  // EMULATOR_AUTHMETHODS_H_
