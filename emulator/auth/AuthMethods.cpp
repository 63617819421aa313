#include "emulator/auth/AuthMethods.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#include "crypto/tscrypto_cipher.h"
#include "crypto/tscrypto_hash.h"
#include "crypto/tscrypto_symkey.h"
#include "emulator/auth/NTAuthTestAgent.h"
#include "keywords/WireMessage.h"
#include "keywords/WireMessages.h"
#include "nimbrageneric/NimbraSedes/NBVLogonRecords.h"
#include "nimbrageneric/core/CNBGException.h"
#include "nimbrageneric/crypto/tscrypto_symseal.h"

namespace {

constexpr BINVERSIONINFO k2_00 = {2, 0, 0xFFFF, 0xFFFF};
constexpr size_t kKeySize = 80;
constexpr size_t kChallengeSize = 80;
constexpr size_t kOldChallengeSize = 16;
constexpr size_t kResponseSize = 64;
constexpr size_t kOldDigestSize = 20;
constexpr size_t kSecurIDBlock = 30;
constexpr size_t kSecurIDText = 25;
// An NT-authentication ticket: its IV and the CBC encryption of the user name (64 bytes) and the
// initial key (80), padded.
constexpr size_t kNtTicketSize = 16 + 160;

MethodResult ChallengeWithKey(const MethodContext& ctx, const uint8_t* key_bytes,
                              EmuStream& data, EmuMessageId* out_refusal, MethodSeal* out_seal);

bool SameUserName(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

struct Wiped {
  std::vector<uint8_t> bytes;
  explicit Wiped(size_t n = 0) : bytes(n, 0) {}
  ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

bool ReadMaybeSealed(EmuStream& data, ISymmetricSeal* seal, size_t plain_len,
                     std::vector<uint8_t>* out) {
  if (seal == nullptr) {
    out->assign(plain_len, 0);
    return data.ReadExact(out->data(), plain_len);
  }
  std::vector<uint8_t> sealed(seal->GetSealedSize(plain_len));
  return data.ReadExact(sealed.data(), sealed.size()) && seal->Unseal(sealed, *out) == 0 &&
         out->size() == plain_len;
}

bool WriteMaybeSealed(EmuStream& data, ISymmetricSeal* seal, const std::vector<uint8_t>& plain) {
  if (seal == nullptr) {
    return data.WriteAll(plain);
  }
  std::vector<uint8_t> sealed;
  return seal->Seal(plain, sealed) == 0 && data.WriteAll(sealed);
}

// Reads message |type| in the vault's layout (sealed when |seal| is given) into |flat|.
bool ReadMessage(EmuStream& data, ISymmetricSeal* seal, int type, const BINVERSIONINFO& version,
                 std::span<uint8_t> flat) {
  const WireMessageDescriptor* d = nullptr;
  size_t wire_len = 0, flat_len = 0, used = 0, written = 0;
  if (FindWireMessageDescriptor(type, &version, &d) != kWireOk ||
      GetWireMessageUnpackSizes(d, {}, 0, &wire_len, &flat_len) != kWireOk) {
    return false;
  }
  Wiped wire;
  return ReadMaybeSealed(data, seal, wire_len, &wire.bytes) &&
         UnpackWireMessage(d, wire.bytes, 0, flat, &used, &written) == kWireOk;
}

bool WriteRecord(EmuStream& data, ISymmetricSeal* seal, NBVOutputRecordBase& record,
                 const BINVERSIONINFO& version) {
  try {
    Wiped plain(record.Serialize(&version, {}, true));
    record.Serialize(&version, plain.bytes, true);
    return WriteMaybeSealed(data, seal, plain.bytes);
  } catch (const CNBGException&) {
    return false;
  }
}

bool ReadRecord(EmuStream& data, ISymmetricSeal* seal, NBVOutputRecordBase& record,
                const BINVERSIONINFO& version) {
  try {
    const uint64_t size = record.Deserialize(&version, {}, true);
    Wiped plain;
    return ReadMaybeSealed(data, seal, size, &plain.bytes) &&
           record.Deserialize(&version, plain.bytes, true) > 0;
  } catch (const CNBGException&) {
    return false;
  }
}

// The text of a fixed field, at most |size| bytes.
std::string_view TextOf(const char* text, size_t size) {
  return std::string_view(text, strnlen(text, size));
}

void PutLE32(uint8_t* out, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}
int32_t GetLE32(const uint8_t* in) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) {
    v = v << 8 | in[i];
  }
  return static_cast<int32_t>(v);
}

MethodResult Refuse(EmuMessageId* out, EmuMessageId id) {
  *out = id;
  return MethodResult::kRefused;
}

}  // namespace

void MethodSeal::FreeMethodSeal(ISymmetricSeal* seal) { tscrypto_symseal_free(&seal); }

char MethodLetter(LogonMethod method) {
  switch (method) {
    case LogonMethod::kLdap:
      return 'L';
    case LogonMethod::kToken:
      return 'T';
    case LogonMethod::kRadius:
      return 'R';
    default:
      return 'P';
  }
}

bool AuthTypeFits(const std::string& auth_type, LogonMethod method) {
  if (auth_type == "A" || auth_type == "B") {
    return method == LogonMethod::kPassword || method == LogonMethod::kLdap ||
           method == LogonMethod::kToken || (auth_type == "B" && method == LogonMethod::kRadius);
  }
  const struct {
    const char* type;
    LogonMethod method;
  } kTypes[] = {{"P", LogonMethod::kPassword}, {"N", LogonMethod::kChallenge},
                {"", LogonMethod::kAgent},     {"R", LogonMethod::kRadius},
                {"L", LogonMethod::kLdap},     {"T", LogonMethod::kToken},
                {"S", LogonMethod::kPki},      {"N", LogonMethod::kNtAuth}};
  for (const auto& t : kTypes) {
    if (auth_type == t.type && method == t.method) {
      return true;
    }
  }
  return false;
}

void ReadClientOpening(const MethodContext& ctx, const std::string& auth_type, EmuStream& data) {
  if (auth_type == "L") {
    auto message = std::make_unique<WireLdapLogonData>();
    ReadMessage(data, ctx.block_seal, kWireTypeLdapLogonData, ctx.version, WireAsBytes(*message));
    OPENSSL_cleanse(message.get(), sizeof(*message));
  } else if (auth_type == "T") {
    TokenAuthDataOutputNG record;
    ReadRecord(data, ctx.block_seal, record, ctx.version);
  } else if (auth_type == "R") {
    WireRadiusLogonData message{};
    ReadMessage(data, ctx.block_seal, kWireTypeRadiusLogonData, ctx.version, WireAsBytes(message));
    OPENSSL_cleanse(&message, sizeof(message));
  } else if (auth_type == "N") {
    uint8_t identity[kChallengeIdentitySize];
    data.ReadExact(identity, sizeof(identity));
  }
}

ISymmetricSeal* MakeAgentSeal(const MethodContext& ctx, const uint8_t* key, bool vault_side) {
  int error = 0;
  return tscrypto_symseal_create(tscrypto_symseal_select_type(ctx.version, ctx.seal_kind),
                                 static_cast<uint32_t>(ctx.cipher_id), kKeySize, key, ctx.rng,
                                 vault_side ? TSCRYPTO_SEAL_ROLE_VAULT : TSCRYPTO_SEAL_ROLE_CLIENT,
                                 &error);
}

MethodResult RunChallengeExchange(const MethodContext& ctx, const UserRecord& user,
                                  EmuStream& data, EmuMessageId* out_refusal,
                                  MethodSeal* out_seal) {
  const MethodRecord& how = user.how;
  // The identity block names the key: its SHA-256.
  uint8_t identity[kChallengeIdentitySize];
  uint8_t expected_identity[EVP_MAX_MD_SIZE];
  unsigned int identity_len = 0;
  if (!data.ReadExact(identity, sizeof(identity)) || how.key.size() != kKeySize ||
      EVP_Digest(how.key.data(), how.key.size(), expected_identity, &identity_len, EVP_sha256(),
                 nullptr) != 1) {
    return MethodResult::kBroken;
  }
  if (identity_len != sizeof(identity) ||
      CRYPTO_memcmp(identity, expected_identity, sizeof(identity)) != 0) {
    return Refuse(out_refusal, kEmuWrongPassword);
  }
  return ChallengeWithKey(ctx, how.key.data(), data, out_refusal, out_seal);
}

MethodResult RunNtAuthExchange(const MethodContext& ctx, const UserRecord& user, EmuStream& data,
                               EmuMessageId* out_refusal, MethodSeal* out_seal) {
  Wiped ticket(kNtTicketSize);
  if (!data.ReadExact(ticket.bytes.data(), ticket.bytes.size())) {
    return MethodResult::kBroken;
  }
  std::string named;
  Wiped initial_key(kKeySize);
  if (ctx.nt_ticket_key == nullptr || ctx.nt_ticket_key->empty() ||
      !NTAuthTestAgent::OpenTicket(*ctx.nt_ticket_key, ticket.bytes.data(), ticket.bytes.size(),
                                   &named, initial_key.bytes.data()) ||
      !SameUserName(named, user.name)) {
    return Refuse(out_refusal, kEmuWrongPassword);
  }
  return ChallengeWithKey(ctx, initial_key.bytes.data(), data, out_refusal, out_seal);
}

namespace {

// The challenge and its answer under the seal made from the 80-byte |key|.
MethodResult ChallengeWithKey(const MethodContext& ctx, const uint8_t* key_bytes,
                              EmuStream& data, EmuMessageId* out_refusal, MethodSeal* out_seal) {
  Wiped challenge(kChallengeSize);
  if (tscrypto_rng_generate(ctx.rng, kChallengeSize, challenge.bytes.data()) != 0 ||
      !data.WriteAll(challenge.bytes)) {
    return MethodResult::kBroken;
  }
  Wiped response(kResponseSize);
  if (!data.ReadExact(response.bytes.data(), kResponseSize)) {
    return MethodResult::kBroken;
  }
  // The same seal, key and digest as the client's.
  ISymmetricSeal* seal = MakeAgentSeal(ctx, key_bytes, true);
  if (seal == nullptr) {
    return MethodResult::kBroken;
  }
  out_seal->owned.reset(seal);
  tscrypto_symkey* key = nullptr;
  Wiped encrypted(kChallengeSize);
  Wiped expected(kResponseSize);
  size_t n = 0;
  const bool made =
      seal->GetKey(&key) == 0 &&
      tscrypto_encrypt(key, 0, kChallengeSize, challenge.bytes.data(), kChallengeSize, &n,
                       encrypted.bytes.data()) == 0 &&
      tscrypto_hash(static_cast<uint32_t>(ctx.hash_id), kChallengeSize, encrypted.bytes.data(),
                    kResponseSize, &n, expected.bytes.data()) == 0;
  tscrypto_symkey_free(&key);
  if (!made) {
    return MethodResult::kBroken;
  }
  if (CRYPTO_memcmp(expected.bytes.data(), response.bytes.data(), kResponseSize) != 0) {
    out_seal->owned.reset();
    return Refuse(out_refusal, kEmuWrongPassword);
  }
  return MethodResult::kDone;
}

}  // namespace

void RadiusPendingChallenges::Remember(const std::string& state, const std::string& user,
                                       size_t round) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  std::lock_guard<std::mutex> hold(mutex_);
  for (auto it = pending_.begin(); it != pending_.end();) {
    it = now - it->second.asked_at > kLifetimeSeconds ? pending_.erase(it) : std::next(it);
  }
  pending_[state] = Pending{user, round, now};
}

size_t RadiusPendingChallenges::Take(const std::string& state, const std::string& user) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  std::lock_guard<std::mutex> hold(mutex_);
  const auto it = pending_.find(state);
  if (it == pending_.end()) {
    return kNone;
  }
  const Pending pending = it->second;
  pending_.erase(it);
  return pending.user == user && now - pending.asked_at <= kLifetimeSeconds ? pending.round
                                                                             : kNone;
}

namespace {

// The state of a challenge round: its number and 16 random bytes in hexadecimal.
bool RadiusState(const MethodContext& ctx, size_t round, std::string* out_state) {
  uint8_t nonce[16] = {};
  if (tscrypto_rng_generate(ctx.rng, sizeof(nonce), nonce) != 0) {
    return false;
  }
  static const char kDigits[] = "0123456789abcdef";
  *out_state = "emu-radius-" + std::to_string(round + 1) + "-";
  for (const uint8_t b : nonce) {
    *out_state += kDigits[b >> 4];
    *out_state += kDigits[b & 0xF];
  }
  return true;
}

}  // namespace

MethodResult RunRadiusExchange(const MethodContext& ctx, const UserRecord& user, EmuStream& data,
                               EmuMessageId* out_refusal, MethodSeal* out_seal) {
  const MethodRecord& how = user.how;
  WireRadiusLogonData message{};
  struct WipeMessage {
    WireRadiusLogonData& m;
    ~WipeMessage() { OPENSSL_cleanse(&m, sizeof(m)); }
  } wipe{message};
  if (!ReadMessage(data, ctx.block_seal, kWireTypeRadiusLogonData, ctx.version,
                   WireAsBytes(message))) {
    return MethodResult::kBroken;
  }
  // The vault asks the challenge rounds it sent and no answer came for.
  const auto asked_round = [&](const std::string& state) {
    return ctx.radius_challenges != nullptr ? ctx.radius_challenges->Take(state, user.name)
                                            : RadiusPendingChallenges::kNone;
  };
  const std::string opening_state(TextOf(message.szState, sizeof(message.szState)));
  size_t next = 0;
  bool wrong = false;
  if (opening_state.empty()) {
    if (!UserDirectory::SecretMatches(how.salt, how.secret,
                                      TextOf(message.szAnswer, sizeof(message.szAnswer)))) {
      return Refuse(out_refusal, kEmuWrongPassword);
    }
  } else {
    // The answer to a challenge of an earlier logon: its state must be one the vault sent
    // this user.
    const size_t round = asked_round(opening_state);
    if (round >= how.answers.size()) {
      return Refuse(out_refusal, kEmuWrongPassword);
    }
    wrong = !UserDirectory::SecretMatches(how.salt, how.answers[round],
                                          TextOf(message.szAnswer, sizeof(message.szAnswer)));
    next = wrong ? round : round + 1;
  }
  // One challenge round per answer; a wrong answer asks the same round again, until the
  // spare rounds are used up.
  const size_t allowed = how.answers.size() + kRadiusSpareRounds;
  size_t rounds = 0;
  while (next < how.answers.size()) {
    if (++rounds > allowed) {
      return Refuse(out_refusal, kEmuTooManyRounds);
    }
    std::string state;
    if (!RadiusState(ctx, next, &state)) {
      return MethodResult::kBroken;
    }
    if (ctx.radius_challenges != nullptr) {
      ctx.radius_challenges->Remember(state, user.name, next);
    }
    const std::string prompt = std::string(wrong ? "Wrong answer. " : "") + "Code " +
                               std::to_string(next + 1) + " of " +
                               std::to_string(how.answers.size());
    RadiusChallengeOutputNG reply;
    reply.m_RadiusState.SetElement(state.c_str(), 0);
    reply.m_RadiusReplyMsgOld.SetElement(prompt.c_str(), 0);
    reply.m_RadiusReplyMsgNg.SetElement(prompt.c_str(), 0);
    if (!WriteRecord(data, ctx.block_seal, reply, ctx.version) ||
        !ReadMessage(data, ctx.block_seal, kWireTypeRadiusLogonData, ctx.version,
                     WireAsBytes(message))) {
      return MethodResult::kBroken;
    }
    // The state of the round must come back with its answer.
    const std::string returned(TextOf(message.szState, sizeof(message.szState)));
    const bool same_round = returned == state;
    if (same_round) {
      (void)asked_round(state);
    }
    wrong = !same_round ||
            !UserDirectory::SecretMatches(how.salt, how.answers[next],
                                          TextOf(message.szAnswer, sizeof(message.szAnswer)));
    if (!wrong) {
      ++next;
    }
  }
  RadiusChallengeOutputNG accepted;
  if (!WriteRecord(data, ctx.block_seal, accepted, ctx.version)) {
    return MethodResult::kBroken;
  }
  out_seal->borrowed = ctx.block_seal;
  return MethodResult::kDone;
}

MethodResult RunLdapExchange(const MethodContext& ctx, const UserRecord& user, EmuStream& data,
                             EmuMessageId* out_refusal, MethodSeal* out_seal) {
  auto message = std::make_unique<WireLdapLogonData>();
  struct WipeMessage {
    WireLdapLogonData* m;
    ~WipeMessage() { OPENSSL_cleanse(m, sizeof(*m)); }
  } wipe{message.get()};
  if (!ReadMessage(data, ctx.block_seal, kWireTypeLdapLogonData, ctx.version,
                   WireAsBytes(*message))) {
    return MethodResult::kBroken;
  }
  if (!UserDirectory::SecretMatches(user.how.salt, user.how.secret,
                                    TextOf(message->szPassword, sizeof(message->szPassword)))) {
    return Refuse(out_refusal, kEmuWrongPassword);
  }
  out_seal->borrowed = ctx.block_seal;
  return MethodResult::kDone;
}

MethodResult RunTokenExchange(const MethodContext& ctx, const UserRecord& user, EmuStream& data,
                              EmuMessageId* out_refusal, MethodSeal* out_seal) {
  TokenAuthDataOutputNG record;
  if (!ReadRecord(data, ctx.block_seal, record, ctx.version)) {
    return MethodResult::kBroken;
  }
  if (!UserDirectory::SecretMatches(user.how.salt, user.how.secret,
                                    TextOf(record.m_TokenData.GetTextStorage(), 2560))) {
    return Refuse(out_refusal, kEmuWrongPassword);
  }
  out_seal->borrowed = ctx.block_seal;
  return MethodResult::kDone;
}

MethodResult RunAgentExchange(const MethodContext& ctx, const UserRecord& user, EmuStream& data,
                              EmuMessageId* out_refusal, MethodSeal* out_seal) {
  const MethodRecord& how = user.how;
  if (how.key.size() != kKeySize) {
    return MethodResult::kBroken;
  }
  MethodSeal agent;
  agent.owned.reset(MakeAgentSeal(ctx, how.key.data(), true));
  if (!agent.owned) {
    return MethodResult::kBroken;
  }
  return RunAgentProof(ctx, agent.get(),
                       std::string_view(reinterpret_cast<const char*>(how.secret.data()),
                                        how.secret.size()),
                       data, out_refusal, out_seal);
}

MethodResult RunAgentProof(const MethodContext& ctx, ISymmetricSeal* agent_seal,
                           std::string_view secret, EmuStream& data, EmuMessageId* out_refusal,
                           MethodSeal* out_seal) {
  if (agent_seal == nullptr) {
    return MethodResult::kBroken;
  }
  const bool recent = BinVersionIsNewer(ctx.version, k2_00);
  const size_t challenge_size = recent ? kChallengeSize : kOldChallengeSize;
  const size_t digest_size = recent ? kResponseSize : kOldDigestSize;
  // An old vault's challenge is 16 bytes; its seal key is those and 64 zero bytes.
  Wiped challenge(kChallengeSize);
  Wiped sent(challenge_size);
  if (tscrypto_rng_generate(ctx.rng, challenge_size, challenge.bytes.data()) != 0) {
    return MethodResult::kBroken;
  }
  std::memcpy(sent.bytes.data(), challenge.bytes.data(), challenge_size);
  Wiped digest;
  if (!WriteMaybeSealed(data, agent_seal, sent.bytes) ||
      !ReadMaybeSealed(data, agent_seal, digest_size, &digest.bytes)) {
    return MethodResult::kBroken;
  }
  Wiped expected(kResponseSize);
  tscrypto_hash_ctx* hash = nullptr;
  size_t n = 0;
  const bool made =
      tscrypto_hash_init(static_cast<uint32_t>(ctx.hash_id), &hash) == 0 &&
      tscrypto_hash_update(hash, secret.size(),
                           reinterpret_cast<const unsigned char*>(secret.data())) == 0 &&
      tscrypto_hash_update(hash, challenge_size, challenge.bytes.data()) == 0 &&
      tscrypto_hash_final(&hash, kResponseSize, &n, expected.bytes.data()) == 0;
  tscrypto_hash_free(&hash);
  if (!made) {
    return MethodResult::kBroken;
  }
  if (CRYPTO_memcmp(expected.bytes.data(), digest.bytes.data(), digest_size) != 0) {
    return Refuse(out_refusal, kEmuWrongPassword);
  }
  int error = 0;
  out_seal->owned.reset(tscrypto_symseal_create(
      tscrypto_symseal_select_type(ctx.version, ctx.seal_kind),
      static_cast<uint32_t>(ctx.cipher_id), kKeySize, challenge.bytes.data(), ctx.rng,
      TSCRYPTO_SEAL_ROLE_VAULT, &error));
  return out_seal->owned ? MethodResult::kDone : MethodResult::kBroken;
}

MethodResult RunSecurIDExchange(const MethodContext& ctx, const UserRecord& user,
                                EmuStream& data, ISymmetricSeal* seal,
                                EmuMessageId* out_refusal) {
  const MethodRecord& how = user.how;
  int wrong = 0;
  bool next_asked = false;
  for (;;) {
    Wiped in;
    if (!ReadMaybeSealed(data, seal, kSecurIDBlock, &in.bytes)) {
      return MethodResult::kBroken;
    }
    if (GetLE32(in.bytes.data()) != 1) {
      return MethodResult::kBroken;  // this vault never asks for a new PIN
    }
    const char letter = static_cast<char>(in.bytes[4]);
    const std::string_view text(reinterpret_cast<const char*>(in.bytes.data() + 5),
                                strnlen(reinterpret_cast<const char*>(in.bytes.data() + 5),
                                        kSecurIDText));
    int32_t result = -66;
    if (next_asked && letter == 'T') {
      if (UserDirectory::SecretMatches(how.salt, how.securid_next, text)) {
        result = 1;
      }
    } else if (UserDirectory::SecretMatches(how.salt, how.securid_passcode, text)) {
      if (!how.securid_next.empty() && !next_asked) {
        next_asked = true;
        result = -90;
      } else {
        result = 1;
      }
    }
    if (result == -66) {
      ++wrong;
    }
    Wiped out(kSecurIDBlock);
    if (tscrypto_rng_generate(ctx.rng, kSecurIDBlock, out.bytes.data()) != 0) {
      return MethodResult::kBroken;
    }
    PutLE32(out.bytes.data(), 2);
    PutLE32(out.bytes.data() + 4, result);
    if (!WriteMaybeSealed(data, seal, out.bytes)) {
      return MethodResult::kBroken;
    }
    if (result == 1) {
      return MethodResult::kDone;
    }
    if (wrong >= kSecurIDTriesAllowed) {
      return Refuse(out_refusal, kEmuWrongPassword);
    }
  }
}
