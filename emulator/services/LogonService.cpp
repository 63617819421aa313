// The vault's side of logon and logoff: the session key block of a pre-authenticated session,
// the services "Logon" and "Logoff", and the logon exchange on the data connection (logon reply
// header, re-key, password exchange, session information, password change at logon).
// README.md beside this file tells the choices made where the client leaves the vault open.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>

#include "crypto/OsslPtr.h"
#include "crypto/tscrypto_encoding.h"
#include "crypto/tscrypto_hash.h"
#include "crypto/tscrypto_kdf.h"
#include "crypto/tscrypto_symkey.h"
#include "emulator/process/AuditTrail.h"
#include "emulator/auth/AuthMethods.h"
#include "emulator/frame/EmuMessages.h"
#include "emulator/auth/PkiMethod.h"
#include "emulator/auth/SrpServer.h"
#include "emulator/process/VaultEmulator.h"
#include "emulator/frame/ReplyRecords.h"
#include "emulator/services/CatalogueService.h"
#include "emulator/services/NewSessionInfo.h"
#include "keywords/WireMessage.h"
#include "keywords/WireMessages.h"
#include "nimbrageneric/NimbraSedes/NBVLogonRecords.h"
#include "nimbrageneric/NimbraSedes/NBVTicketRecords.h"
#include "nimbrageneric/core/CNBGException.h"
#include "nimbrageneric/crypto/tscrypto_srp.h"
#include "nimbrageneric/crypto/tscrypto_symseal.h"
#include "qelglbl/logon/UXRSLogon.h"

namespace {

constexpr size_t kDigitCount = 16;
constexpr size_t kSeedKeyPart = 64;
constexpr size_t kKeyMaterialSize = 64;
constexpr int32_t kNoSession = -1;
constexpr BINVERSIONINFO k3_10 = {3, 10, 0, 0};
constexpr BINVERSIONINFO k7_00 = {7, 0, 0, 0};
constexpr int32_t kPasswordLifetimeSeconds = 90 * 24 * 3600;

// The session that a session key block opened: its seal and the n key bytes the logon
// exchange re-keys it with.
class PreAuthSession : public VaultSession {
 public:
  PreAuthSession(int32_t index, const BINVERSIONINFO& version, ISymmetricSeal* seal,
                 std::vector<uint8_t> key_bytes)
      : VaultSession(index, version, seal, kZeroTicket, ""), key_bytes_(std::move(key_bytes)) {}
  ~PreAuthSession() override { OPENSSL_cleanse(key_bytes_.data(), key_bytes_.size()); }
  bool pre_authenticated() const override { return true; }
  const std::vector<uint8_t>& key_bytes() const { return key_bytes_; }

 private:
  static constexpr uint8_t kZeroTicket[kTicketSize] = {};
  std::vector<uint8_t> key_bytes_;
};

// Wipes a byte vector when it goes.
struct Secret {
  std::vector<uint8_t> bytes;
  Secret() = default;
  explicit Secret(size_t n) : bytes(n, 0) {}
  ~Secret() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

bool ReadSealedBlock(EmuStream& stream, ISymmetricSeal* seal, size_t plain_len,
                     std::vector<uint8_t>* out_plain) {
  std::vector<uint8_t> sealed(seal->GetSealedSize(plain_len));
  return stream.ReadExact(sealed.data(), sealed.size()) && seal->Unseal(sealed, *out_plain) == 0 &&
         out_plain->size() == plain_len;
}

bool WriteMaybeSealed(EmuStream& stream, ISymmetricSeal* seal, const std::vector<uint8_t>& plain) {
  if (seal == nullptr) {
    return stream.WriteAll(plain);
  }
  std::vector<uint8_t> sealed;
  return seal->Seal(plain, sealed) == 0 && stream.WriteAll(sealed);
}

// Packs |flat| as message |type| for |version| (null: the oldest layout).
bool Pack(int type, const BINVERSIONINFO* version, std::span<const uint8_t> flat,
          std::vector<uint8_t>* out_wire) {
  const WireMessageDescriptor* d = nullptr;
  size_t read = 0, wire_len = 0, written = 0;
  if (FindWireMessageDescriptor(type, version, &d) != kWireOk ||
      GetWireMessagePackSizes(d, flat, 0, &read, &wire_len) != kWireOk) {
    return false;
  }
  out_wire->assign(wire_len, 0);
  return PackWireMessage(d, flat, 0, *out_wire, &read, &written) == kWireOk;
}

// Reads message |type| for |version| into |flat|.
bool Receive(EmuStream& stream, int type, const BINVERSIONINFO* version, std::span<uint8_t> flat) {
  const WireMessageDescriptor* d = nullptr;
  size_t wire_len = 0, flat_len = 0, used = 0, written = 0;
  if (FindWireMessageDescriptor(type, version, &d) != kWireOk ||
      GetWireMessageUnpackSizes(d, {}, 0, &wire_len, &flat_len) != kWireOk) {
    return false;
  }
  std::vector<uint8_t> wire(wire_len);
  return stream.ReadExact(wire.data(), wire.size()) &&
         UnpackWireMessage(d, wire, 0, flat, &used, &written) == kWireOk;
}

// The seal both ends make from key material: kind 1 takes |derived| (the cipher's key length),
// kind 2 |whole|.
ISymmetricSeal* MakeSeal(const VaultIdentity& vault, tscrypto_rng* rng, const uint8_t* derived,
                         size_t derived_len, const uint8_t* whole, size_t whole_len) {
  const int kind = tscrypto_symseal_select_type(vault.version, vault.seal_kind);
  int error = 0;
  const bool use_whole = kind == TSCRYPTO_SEAL_ENCRYPT_THEN_MAC;
  return tscrypto_symseal_create(kind, static_cast<uint32_t>(vault.cipher_id),
                                 static_cast<uint32_t>(use_whole ? whole_len : derived_len),
                                 use_whole ? whole : derived, rng, TSCRYPTO_SEAL_ROLE_VAULT,
                                 &error);
}

size_t CipherKeySize(const VaultIdentity& vault) {
  uint32_t n = 0;
  return tscrypto_symalg_get_key_size(static_cast<uint32_t>(vault.cipher_id), &n) == 0 ? n : 0;
}

// Decrypts the RSA-OAEP block with the vault's key from the state folder.
bool DecryptWithVaultKey(const std::string& state_dir, const std::vector<uint8_t>& in,
                         Secret* out_plain) {
  FILE* file = std::fopen((state_dir + "/vault.key").c_str(), "r");
  if (file == nullptr) {
    return false;
  }
  EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (key == nullptr) {
    return false;
  }
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  size_t len = 0;
  bool ok = ctx != nullptr && EVP_PKEY_decrypt_init(ctx) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
            EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1()) == 1 &&
            EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha1()) == 1 &&
            EVP_PKEY_decrypt(ctx, nullptr, &len, in.data(), in.size()) == 1;
  if (ok) {
    out_plain->bytes.assign(len, 0);
    ok = EVP_PKEY_decrypt(ctx, out_plain->bytes.data(), &len, in.data(), in.size()) == 1;
    out_plain->bytes.resize(len);
  }
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

size_t VaultKeyBytes(const std::string& state_dir) {
  FILE* file = std::fopen((state_dir + "/vault.key").c_str(), "r");
  if (file == nullptr) {
    return 0;
  }
  EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  const int bytes = key != nullptr ? EVP_PKEY_get_size(key) : 0;
  EVP_PKEY_free(key);
  return bytes > 0 ? static_cast<size_t>(bytes) : 0;
}

void Fail(DataPhaseOutcome* outcome, EmuMessageId id, const std::string& argument) {
  char text[512];
  std::snprintf(text, sizeof(text), kEmuMessages[id].format, argument.c_str());
  outcome->rc = -1;
  outcome->code = kEmuMessages[id].code;
  outcome->text = text;
}

// Ends the data connection so that the client's read of the next message fails at once.
bool EndExchange(EmuStream& data) {
  if (auto* socket = dynamic_cast<SocketStream*>(&data)) {
    ::shutdown(socket->fd(), SHUT_RDWR);
  }
  return true;
}

void FreeSeal(ISymmetricSeal* seal) { tscrypto_symseal_free(&seal); }
using SealPtr = std::unique_ptr<ISymmetricSeal, void (*)(ISymmetricSeal*)>;

enum class Exchange { kDone, kRefused, kBroken };

// The vault's half of the password exchange with |user|: messages 109 and 110, the proof
// check and the vault's proof. kDone with the seal both ends now hold (kind 1: the counter
// derivation of the premaster secret to the cipher's key length; kind 2: the premaster secret);
// kRefused with the reason in |outcome| when the client's proof is wrong.
Exchange RunPasswordExchange(VaultEmulator* vault, const UserRecord& user, EmuStream& data,
                             DataPhaseOutcome* outcome, SealPtr* out_seal) {
  const VaultIdentity& id = vault->identity();
  const BINVERSIONINFO& version = id.version;
  SrpServer srp(vault->rng(), static_cast<uint32_t>(id.hash_id));
  WireSrpServerValues server{};
  std::vector<uint8_t> wire;
  if (srp.Begin(user.verifier) != 0 || user.verifier.salt.size() != sizeof(server.Salt) ||
      srp.GetPublic(sizeof(server.ServerPublic), server.ServerPublic) != 0) {
    return Exchange::kBroken;
  }
  std::memcpy(server.Salt, user.verifier.salt.data(), sizeof(server.Salt));
  switch (vault->faults().logon) {
    case LogonFault::kZeroServerValue:
      std::memset(server.ServerPublic, 0, sizeof(server.ServerPublic));
      break;
    case LogonFault::kModulusServerValue:
      std::memcpy(server.ServerPublic, tscrypto_srp_group_modulus(), sizeof(server.ServerPublic));
      break;
    case LogonFault::kNone:
    case LogonFault::kBadAlgorithmIds:
      break;
  }
  if (!Pack(kWireTypeSrpServerValues, &version, WireAsBytes(server), &wire) ||
      !data.WriteAll(wire)) {
    return Exchange::kBroken;
  }
  WireSrpClientValues client{};
  if (!Receive(data, kWireTypeSrpClientValues, &version, WireAsBytes(client))) {
    return Exchange::kBroken;
  }
  unsigned char proof[kTscryptoSrpMaxProofSize];
  size_t proof_len = 0;
  uint32_t digest = 0;
  if (tscrypto_hashalg_get_size(static_cast<uint32_t>(id.hash_id), &digest) != 0 ||
      srp.SetClientPublic(sizeof(client.ClientPublic), client.ClientPublic) != 0 ||
      srp.VerifyClientProof(digest, client.ClientProof) != 0) {
    Fail(outcome, kEmuWrongPassword, user.name);
    return Exchange::kRefused;
  }
  if (srp.GetServerProof(sizeof(proof), &proof_len, proof) != 0 ||
      !data.WriteAll(proof, proof_len)) {
    return Exchange::kBroken;
  }
  const int kind = tscrypto_symseal_select_type(version, id.seal_kind);
  Secret premaster(kTscryptoSrpModulusSize);
  size_t key_len = 0;
  if (srp.GetSessionKey(static_cast<uint32_t>(id.cipher_id),
                        kind == TSCRYPTO_SEAL_ENCRYPT_THEN_MAC ? TSCRYPTO_SRP_KEY_PREMASTER
                                                               : TSCRYPTO_SRP_KEY_DERIVED,
                        premaster.bytes.size(), premaster.bytes.data(), &key_len) != 0) {
    return Exchange::kBroken;
  }
  if (kind != TSCRYPTO_SEAL_ENCRYPT_THEN_MAC) {
    key_len = CipherKeySize(id);
  }
  int error = 0;
  out_seal->reset(tscrypto_symseal_create(kind, static_cast<uint32_t>(id.cipher_id),
                                          static_cast<uint32_t>(key_len), premaster.bytes.data(),
                                          vault->rng(), TSCRYPTO_SEAL_ROLE_VAULT, &error));
  return *out_seal ? Exchange::kDone : Exchange::kBroken;
}

struct LogonRequest {
  std::string user;
  std::string auth_type;
  std::string subject;  // a certificate logon's user certificate subject line
  bool change_password = false;
  // "DisconnectUser": Y ends the user's other sessions, N refuses the logon while there is one.
  bool disconnect_user = true;
  BINVERSIONINFO client_layout = {};  // the layouts the client reads message 94 with
  std::shared_ptr<VaultSession> pre_auth;
  // A full impersonation: the session it rides on, whose seal carries the logon reply header.
  // Of the agent kind ("FullImpersonateServ", |agent_proof|) that seal also carries the agent's
  // challenge, and the session's user must hold the right to impersonate; of the other kinds
  // ("FullImpersonateTSAuthServ") the user proves its own credentials, the secrets of the
  // clear-text methods under that seal.
  std::shared_ptr<VaultSession> impersonator;
  bool agent_proof = false;
  bool may_impersonate = false;
};

// The session of |who|, who has just proved who they are: one vault session per user, then
// the session information under |info_seal|, and a password change when the logon asks for one.
// As RunLogonExchange.
bool OpenLoggedOnSession(VaultEmulator* vault, const LogonRequest& request, const UserRecord& who,
                         ISymmetricSeal* info_seal, EmuStream& data, DataPhaseOutcome* outcome) {
  const VaultIdentity& id = vault->identity();
  tscrypto_rng* rng = vault->rng();
  const BINVERSIONINFO& version = id.version;
  const int kind = tscrypto_symseal_select_type(version, id.seal_kind);
  const UserRecord* const user = &who;
  // One vault session per user: the other one ends, or this logon is refused. A satellite holds
  // two: the user's own and the one it routes to its master (the client's routed logon), so the
  // user's newest session there stays beside the new one.
  const bool on_satellite = vault->faults().vault_role == 2;
  const size_t kept = on_satellite ? 1 : 0;
  // The client logs on to the satellite first and then, through its routed connection, to the
  // master: a logon that follows the user's own session there is the routed one.
  const std::shared_ptr<VaultSession> newest = vault->NewestSessionOf(user->name);
  const bool routed = on_satellite && newest != nullptr && !newest->routed();
  // Without its master the satellite cannot pass the routed logon on: that connection breaks.
  if (routed && (vault->faults().vault_state & 0xC) == 0x4) {
    return false;
  }
  if (vault->SessionCountOf(user->name) > kept) {
    if (!request.disconnect_user) {
      Fail(outcome, kEmuAlreadyLoggedOn, user->name);
      return EndExchange(data);
    }
    vault->EndOlderSessionsOf(user->name, kept);
  }

  // The session, and its information under the method's seal.
  Secret key(kSessionKeySize);
  uint8_t ticket[kTicketSize];
  if (tscrypto_rng_generate(rng, key.bytes.size(), key.bytes.data()) != 0 ||
      tscrypto_rng_generate(rng, sizeof(ticket), ticket) != 0) {
    return false;
  }
  std::shared_ptr<VaultSession> session = vault->AddSession([&](int32_t index) {
    int e = 0;
    ISymmetricSeal* seal =
        tscrypto_symseal_create(kind, static_cast<uint32_t>(id.cipher_id), kSessionKeySize,
                                key.bytes.data(), rng, TSCRYPTO_SEAL_ROLE_VAULT, &e);
    return seal == nullptr
               ? nullptr
               : std::make_shared<VaultSession>(index, version, seal, ticket, user->name);
  });
  if (!session) {
    return false;
  }
  session->set_routed(routed);
  try {
    LogonSessionInfoNG info;
    FillNewSessionInfo(info, session->user_index(), key.bytes.data(), ticket);
    info.m_CipherSuiteVersion.SetValue(id.seal_kind);
    std::vector<uint8_t> record(info.Serialize(&version, {}, true));
    info.Serialize(&version, record, true);
    const bool sent = WriteMaybeSealed(data, info_seal, record);
    OPENSSL_cleanse(record.data(), record.size());
    if (!sent) {
      vault->CloseSession(session->user_index());
      return false;
    }
  } catch (const CNBGException&) {
    vault->CloseSession(session->user_index());
    return false;
  }
  outcome->replace_session = true;
  outcome->session = session;
  RecordAuditAction(*vault, user->name, kAuditActionLogon, "", "");

  // A password change, under the session seal: the current password must be the user's.
  if (request.change_password) {
    PasswordChangeLogonNG change;
    std::vector<uint8_t> plain;
    bool changed = false;
    try {
      const uint64_t size = change.Deserialize(&version, {}, true);
      if (ReadSealedBlock(data, session->seal(), size, &plain)) {
        change.Deserialize(&version, plain, true);
        std::string why;
        changed =
            vault->users().Matches(*user, change.m_Password.GetTextStorage()) &&
            vault->users().SetPassword(user->name, change.m_New_Password.GetTextStorage(), &why);
      }
    } catch (const CNBGException&) {
      changed = false;
    }
    OPENSSL_cleanse(plain.data(), plain.size());
    if (changed) {
      vault->SetPasswordExpired(user->name, false);
    }
    if (!changed) {
      // The client holds the session seal by now: the refusal travels under it, and the
      // session ends with the reply.
      vault->CloseSession(session->user_index());
      Fail(outcome, kEmuPasswordChangeFailed, user->name);
      return EndExchange(data);
    }
  }
  return true;
}

// The logon exchange on the data connection. True when it ran as designed (a refused logon
// included: the outcome then carries the reason); false when the connection failed.
bool RunLogonExchange(VaultEmulator* vault, const LogonRequest& request, EmuStream& data,
                      DataPhaseOutcome* outcome) {
  const VaultIdentity& id = vault->identity();
  tscrypto_rng* rng = vault->rng();
  const BINVERSIONINFO& version = id.version;
  auto* pre_auth = dynamic_cast<PreAuthSession*>(request.pre_auth.get());

  // The logon reply header, under the pre-authentication seal when there is one.
  WireLogonReplyHeader header{};
  header.SealSettings.iCipherAlgId = id.cipher_id;
  header.SealSettings.iHashAlgId = id.hash_id;
  if (vault->faults().logon == LogonFault::kBadAlgorithmIds) {
    constexpr int32_t kNoSuchAlgorithm = 0x7FFF;
    header.SealSettings.iCipherAlgId = kNoSuchAlgorithm;
    header.SealSettings.iHashAlgId = kNoSuchAlgorithm;
  }
  header.SealSettings.bSealKind = id.seal_kind;
  header.VaultVersion = version;
  std::memcpy(header.szSeparator, "\xFD", 2);
  header.szFlagLetters[0] = BinVersionIsOlder(version, k7_00) ? ' ' : 'U';
  // The method letter of the user's method (the automatic kinds follow it).
  // A certificate logon names its user by the certificate's subject.
  const std::optional<UserRecord> known = request.auth_type == "S"
                                              ? vault->users().FindByCertificateSubject(request.subject)
                                              : vault->users().Find(request.user);
  header.szFlagLetters[1] = known ? MethodLetter(known->how.method) : 'P';
  if (pre_auth != nullptr &&
      tscrypto_rng_generate(rng, sizeof(header.KeyMaterial), header.KeyMaterial) != 0) {
    return false;
  }
  struct WipeHeader {
    WireLogonReplyHeader& h;
    ~WipeHeader() { OPENSSL_cleanse(h.KeyMaterial, sizeof(h.KeyMaterial)); }
  } wipe_header{header};
  std::vector<uint8_t> wire;
  const BINVERSIONINFO* layout =
      IsUnknownVaultVersion(request.client_layout) ? nullptr : &request.client_layout;
  ISymmetricSeal* const header_seal = pre_auth != nullptr ? pre_auth->seal()
                                      : request.impersonator ? request.impersonator->seal()
                                                             : nullptr;
  if (!Pack(kWireTypeLogonReplyHeader, layout, WireAsBytes(header), &wire) ||
      !WriteMaybeSealed(data, header_seal, wire)) {
    return false;
  }
  // Tunnelled, the client's "***" asks for the method's first word (a RADIUS client sends none:
  // it speaks first). An LDAP or token client sends its one message at once after it, and reads
  // nothing before its next "***": its "***" and its message are answered with nothing.
  const bool speaks_unasked = known && (known->how.method == LogonMethod::kLdap ||
                                        known->how.method == LogonMethod::kToken);
  if (request.auth_type != "R") {
    data.EndAnswer();
    if (speaks_unasked) {
      data.EndAnswer(/*owes_nothing=*/true);
    }
  }
  // From here the client reads the rest of the frame in the vault's layouts.
  outcome->vault_layout = true;
  // The session information (user index, session key, ticket) has fields only from 3.10 on:
  // an older vault's logon could give no session, so none is offered.
  if (BinVersionIsOlder(version, k3_10)) {
    Fail(outcome, kEmuLogonNotOffered,
         std::to_string(version.major) + "." + std::to_string(version.minor));
    return EndExchange(data);
  }
  if (pre_auth != nullptr) {
    const size_t n = CipherKeySize(id);
    Secret input(kKeyMaterialSize + n);
    Secret derived(n);
    std::memcpy(input.bytes.data(), header.KeyMaterial, kKeyMaterialSize);
    std::memcpy(input.bytes.data() + kKeyMaterialSize, pre_auth->key_bytes().data(), n);
    if (n == 0 || tscrypto_kdf_counter(static_cast<uint32_t>(id.hash_id), input.bytes.size(),
                                       input.bytes.data(), n, derived.bytes.data()) != 0) {
      return false;
    }
    ISymmetricSeal* seal =
        MakeSeal(id, rng, derived.bytes.data(), n, input.bytes.data(), input.bytes.size());
    if (seal == nullptr) {
      return false;
    }
    pre_auth->ReplaceSeal(seal);
  }

  // The methods this vault knows: password ("P", and the automatic kinds "A" and "B"),
  // challenge ("N"), agent (""), RADIUS, LDAP, token and certificate ("S"); and the agent's
  // full impersonation ("F", only there).
  static const char* const kAuthTypes[] = {"P", "A", "B", "N", "", "R", "L", "T", "S"};
  bool known_type = false;
  for (const char* type : kAuthTypes) {
    known_type = known_type || request.auth_type == type;
  }
  if (request.impersonator && request.agent_proof) {
    known_type = request.auth_type == "F";
  }
  if (!known_type) {
    Fail(outcome, kEmuUnsupportedMethod, request.auth_type);
    return EndExchange(data);
  }
  const std::optional<UserRecord>& user = known;
  ISymmetricSeal* const secrets_seal = pre_auth != nullptr ? pre_auth->seal()
                                       : request.impersonator ? request.impersonator->seal()
                                                              : nullptr;
  const MethodContext method_context{version,      id.cipher_id,
                                     id.hash_id,   id.seal_kind,
                                     rng,          secrets_seal,
                                     &vault->radius_challenges(), &vault->nt_ticket_key()};
  // A full impersonation: the agent's session proves itself for the user under its own seal.
  // A refusal ends the exchange before the challenge, where the agent waits for the vault; the
  // agent's session stays as it was.
  if (request.impersonator && request.agent_proof) {
    EmuMessageId refusal = kEmuWrongPassword;
    MethodSeal proof_seal;
    const bool may = request.may_impersonate;
    if (!may || !user || user->locked) {
      Fail(outcome, !may ? kEmuNoVaultPermission : !user ? kEmuUnknownUser : kEmuUserLocked,
           !may ? std::string("impersonate users") : user ? user->name : request.user);
      return EndExchange(data);
    }
    const MethodResult r = RunAgentProof(method_context, request.impersonator->seal(),
                                         request.user, data, &refusal, &proof_seal);
    if (r != MethodResult::kDone) {
      if (r == MethodResult::kBroken) {
        return false;
      }
      Fail(outcome, refusal, user->name);
      return EndExchange(data);
    }
    // Tunnelled, the client's "***" asks for the session information.
    data.EndAnswer();
    return OpenLoggedOnSession(vault, request, *user, proof_seal.get(), data, outcome);
  }
  // A method whose client speaks first has its opening read before a refusal, so that the
  // client meets the end of the exchange where it waits for the vault.
  if (!user || user->locked || !AuthTypeFits(request.auth_type, user->how.method)) {
    ReadClientOpening(method_context, request.auth_type, data);
  }
  if (!user) {
    Fail(outcome, kEmuUnknownUser, request.user);
    return EndExchange(data);
  }
  if (user->locked) {
    Fail(outcome, kEmuUserLocked, user->name);
    return EndExchange(data);
  }
  if (!AuthTypeFits(request.auth_type, user->how.method)) {
    Fail(outcome, kEmuMethodNotOffered, user->name);
    return EndExchange(data);
  }

  // The user's method: the password exchange (plain), or one of the others.
  SealPtr method_seal(nullptr, &FreeSeal);
  MethodSeal other_seal;
  EmuMessageId refusal = kEmuWrongPassword;
  if (user->how.method == LogonMethod::kPassword) {
    if (const Exchange e = RunPasswordExchange(vault, *user, data, outcome, &method_seal);
        e != Exchange::kDone) {
      return e == Exchange::kRefused ? EndExchange(data) : false;
    }
    // An expired password opens no session unless this logon changes it (as a vault that
    // knows no password change after logon).
    if (!request.change_password && vault->IsPasswordExpired(user->name)) {
      Fail(outcome, kEmuPasswordExpired, user->name);
      return EndExchange(data);
    }
  } else {
    MethodResult (*run)(const MethodContext&, const UserRecord&, EmuStream&, EmuMessageId*,
                        MethodSeal*) = nullptr;
    switch (user->how.method) {
      case LogonMethod::kChallenge:
        run = &RunChallengeExchange;
        break;
      case LogonMethod::kRadius:
        run = &RunRadiusExchange;
        break;
      case LogonMethod::kLdap:
        run = &RunLdapExchange;
        break;
      case LogonMethod::kToken:
        run = &RunTokenExchange;
        break;
      case LogonMethod::kPki:
        break;
      case LogonMethod::kNtAuth:
        run = &RunNtAuthExchange;
        break;
      default:
        run = &RunAgentExchange;
        break;
    }
    const MethodResult r =
        run != nullptr ? run(method_context, *user, data, &refusal, &other_seal)
                       : RunPkiExchange(method_context, vault->PkiFiles(), *user, data, &refusal,
                                        &other_seal);
    if (r != MethodResult::kDone) {
      if (r == MethodResult::kBroken) {
        return false;
      }
      Fail(outcome, refusal, user->name);
      return EndExchange(data);
    }
  }
  ISymmetricSeal* const info_seal = method_seal ? method_seal.get() : other_seal.get();
  data.EndAnswer(/*owes_nothing=*/speaks_unasked);

  // A SecurID step after the method: the session information asks for it (user index -8),
  // then the passcode blocks under the method's seal.
  if (!user->how.securid_passcode.empty()) {
    try {
      LogonSessionInfoNG ask;
      ask.m_User_Index.SetValue(static_cast<int16_t>(-8));
      ask.m_CipherSuiteVersion.SetValue(id.seal_kind);
      std::vector<uint8_t> record(ask.Serialize(&version, {}, true));
      ask.Serialize(&version, record, true);
      if (!WriteMaybeSealed(data, info_seal, record)) {
        return false;
      }
    } catch (const CNBGException&) {
      return false;
    }
    if (const MethodResult r = RunSecurIDExchange(method_context, *user, data, info_seal, &refusal);
        r != MethodResult::kDone) {
      if (r == MethodResult::kBroken) {
        return false;
      }
      Fail(outcome, refusal, user->name);
      return EndExchange(data);
    }
    data.EndAnswer();
  }

  return OpenLoggedOnSession(vault, request, *user, info_seal, data, outcome);
}

// The Base64 subject line of a certificate logon; empty when it is not Base64.
std::string DecodedSubject(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 4, '\0');
  const int n = tscrypto_base64_decode(text.data(), text.size(),
                                       reinterpret_cast<unsigned char*>(out.data()), out.size());
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// What a logon request asks for.
LogonRequest LogonRequestOf(const ServiceCall& call) {
  LogonRequest request;
  request.user = std::string(call.request.Value("UserName").value_or(""));
  request.auth_type = std::string(call.request.Value("AuthType").value_or(""));
  request.change_password = call.request.Value("ChangePassword").value_or("0") == "1";
  request.disconnect_user = call.request.Value("DisconnectUser").value_or("Y") != "N";
  if (request.auth_type == "S") {
    request.subject = DecodedSubject(call.request.Value("DistinguishedName").value_or(""));
  }
  request.client_layout = call.version;
  if (call.session != nullptr && call.session->pre_authenticated()) {
    request.pre_auth = call.emulator->FindSession(call.session->user_index());
  }
  return request;
}

// The logon result record and the exchange of |request| on the data connection.
void StartLogon(const ServiceCall& call, const LogonRequest& request, ServiceResult& result) {
  // The logon result record, in the vault's layouts as the rest of the reply.
  try {
    LogonOutputNG logon;
    logon.m_LastLogonDate.SetValue(static_cast<int32_t>(std::time(nullptr)));
    logon.m_PwdExpirationSeconds.SetValue(kPasswordLifetimeSeconds);
    std::vector<uint8_t> record(logon.SerializeRecord(&call.vault.version, {}));
    logon.SerializeRecord(&call.vault.version, record);
    result.reply.records.insert(result.reply.records.end(), record.begin(), record.end());
    ++result.reply.record_count;
  } catch (const CNBGException& e) {
    SetEntryError(&result.reply, kEmuMalformedRequest, e.GetReason().c_str());
    return;
  }
  auto outcome = std::make_shared<DataPhaseOutcome>();
  // Without the exchange the reply stays in the frame's layouts and seal.
  outcome->session = request.pre_auth;
  outcome->replace_session = request.pre_auth != nullptr;
  result.outcome = outcome;
  VaultEmulator* vault = call.emulator;
  result.data_phase = [vault, request, outcome](EmuStream& data) {
    return RunLogonExchange(vault, request, data, outcome.get());
  };
}

}  // namespace

void HandleLogon(const ServiceCall& call, ServiceResult& result) {
  StartLogon(call, LogonRequestOf(call), result);
}

// "FullImpersonateServ": the agent's full impersonation. The frame comes under the agent
// session's index and seal (so the vault knows whose session asks), its entry with the user
// index -1 and a blank ticket; the logon exchange then runs as "Logon"'s, its reply header and
// the agent's challenge under the agent session's seal, and the agent answers with the digest
// of the user's name (as sent) and the challenge. Only a user with the users admin right (the
// vault's impersonation right) may impersonate; a refusal leaves the agent's session as it was.
void HandleFullImpersonate(const ServiceCall& call, ServiceResult& result) {
  LogonRequest request = LogonRequestOf(call);
  request.change_password = false;
  request.pre_auth = nullptr;
  request.impersonator = call.emulator->FindSession(call.session->user_index());
  if (!request.impersonator) {
    SetEntryError(&result.reply, kEmuNoSession, "FullImpersonateServ");
    return;
  }
  request.agent_proof = true;
  RunCatalogueService(call, result, [&](CatalogueTransaction&, const CatalogueCaller& me) {
    request.may_impersonate = (me.authorizations & kAuthUsersAdmin) != 0;
  });
  if (result.reply.rc != 0) {
    return;
  }
  StartLogon(call, request, result);
}

// "FullImpersonateTSAuthServ": the full impersonation with the user's own credentials (the
// logon-as of an agent's child session). It rides on the impersonating session as
// "FullImpersonateServ" does (the frame under that session's index and seal, its entry with
// the user index -1 and a blank ticket, the logon reply header under that seal); then the user
// proves the credentials of its own method as at "Logon", a clear-text method's secrets under
// the impersonating session's seal, and gets a session of its own.
void HandleFullImpersonateTSAuth(const ServiceCall& call, ServiceResult& result) {
  LogonRequest request = LogonRequestOf(call);
  request.pre_auth = nullptr;
  request.impersonator = call.emulator->FindSession(call.session->user_index());
  if (!request.impersonator) {
    SetEntryError(&result.reply, kEmuNoSession, "FullImpersonateTSAuthServ");
    return;
  }
  StartLogon(call, request, result);
}

// "UnlockServ": the session's user proves the password again (a Windows-authentication user:
// a fresh ticket of its agent); the session then goes on under a new key, which message 99
// hands over under the seal of the exchange. A locked user (by "LockServ" or the control request
// lock-user) that proves itself so is unlocked.
void HandleUnlock(const ServiceCall& call, ServiceResult& result) {
  VaultEmulator* vault = call.emulator;
  std::shared_ptr<VaultSession> session = vault->FindSession(call.session->user_index());
  if (!session) {
    SetEntryError(&result.reply, kEmuNoSession, "UnlockServ");
    return;
  }
  auto outcome = std::make_shared<DataPhaseOutcome>();
  result.outcome = outcome;
  result.data_phase = [vault, session, outcome](EmuStream& data) {
    const std::optional<UserRecord> user = vault->users().Find(session->user_name());
    if (!user) {
      Fail(outcome.get(), kEmuUnknownUser, session->user_name());
      return EndExchange(data);
    }
    const VaultIdentity& id = vault->identity();
    SealPtr method_seal(nullptr, &FreeSeal);
    MethodSeal nt_seal;
    if (user->how.method == LogonMethod::kNtAuth) {
      // A Windows-authentication user proves itself again with a fresh ticket of its agent.
      const MethodContext context{id.version, id.cipher_id, id.hash_id, id.seal_kind,
                                  vault->rng(), nullptr,     nullptr,   &vault->nt_ticket_key()};
      EmuMessageId refusal = kEmuWrongPassword;
      const MethodResult r = RunNtAuthExchange(context, *user, data, &refusal, &nt_seal);
      if (r != MethodResult::kDone) {
        if (r == MethodResult::kBroken) {
          return false;
        }
        Fail(outcome.get(), refusal, user->name);
        return EndExchange(data);
      }
    } else if (const Exchange e =
                   RunPasswordExchange(vault, *user, data, outcome.get(), &method_seal);
               e != Exchange::kDone) {
      return e == Exchange::kRefused ? EndExchange(data) : false;
    }
    // Tunnelled, the client's "***" asks for message 99.
    data.EndAnswer();
    ISymmetricSeal* const exchange_seal = method_seal ? method_seal.get() : nt_seal.get();
    WireReauthenticationResult reply{};
    struct WipeReply {
      WireReauthenticationResult& r;
      ~WipeReply() { OPENSSL_cleanse(&r, sizeof(r)); }
    } wipe{reply};
    std::vector<uint8_t> wire;
    if (tscrypto_rng_generate(vault->rng(), sizeof(reply.SessionKey), reply.SessionKey) != 0 ||
        !Pack(kWireTypeReauthenticationResult, &id.version, WireAsBytes(reply), &wire)) {
      return false;
    }
    const bool sent = WriteMaybeSealed(data, exchange_seal, wire);
    OPENSSL_cleanse(wire.data(), wire.size());
    int error = 0;
    ISymmetricSeal* seal = tscrypto_symseal_create(
        tscrypto_symseal_select_type(id.version, id.seal_kind), static_cast<uint32_t>(id.cipher_id),
        kSessionKeySize, reply.SessionKey, vault->rng(), TSCRYPTO_SEAL_ROLE_VAULT, &error);
    if (!sent || seal == nullptr) {
      tscrypto_symseal_free(&seal);
      return false;
    }
    // The rest of the frame is answered under the new key.
    session->ReplaceSeal(seal);
    std::string why;
    if (user->locked) {
      (void)vault->users().SetLocked(user->name, false, &why);
    }
    vault->SetUserLockedOut(user->name, false);
    return true;
  };
}

// "GetVaultRegistrationDataServ": the session's user proves the password again, and the seal
// of that exchange seals the vault's server key (32 random bytes, made on the first request and
// kept as the vault's configuration value "RegistrationServerKey", hexadecimal). One record 117:
// VaultServerKey the Base64 of the sealed key, VaultRecPubKey the Base64 of the public key of
// the vault's certificate (DER), License "vaultemu". A wrong password fails the entry with the
// exchange's refusal.
void HandleGetVaultRegistrationData(const ServiceCall& call, ServiceResult& result) {
  VaultEmulator* vault = call.emulator;
  std::shared_ptr<VaultSession> session = vault->FindSession(call.session->user_index());
  if (!session) {
    SetEntryError(&result.reply, kEmuNoSession, "GetVaultRegistrationDataServ");
    return;
  }
  constexpr size_t kServerKeySize = 32;
  auto key = std::make_shared<std::vector<uint8_t>>();
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller&) {
    CatalogueStatement q = t.Prepare(
        "SELECT value FROM vault_configuration WHERE tenant = '' AND key = "
        "'RegistrationServerKey'");
    std::string hex = q.Step() ? q.Text(0) : std::string();
    if (hex.size() != 2 * kServerKeySize) {
      uint8_t made[kServerKeySize];
      if (tscrypto_rng_generate(vault->rng(), sizeof made, made) != 0) {
        throw ServiceRefusal{kEmuCatalogueFailed, "no random key"};
      }
      static const char kDigits[] = "0123456789ABCDEF";
      hex.clear();
      for (uint8_t byte : made) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
      }
      OPENSSL_cleanse(made, sizeof made);
      t.Prepare(
           "INSERT INTO vault_configuration (tenant, key, value) "
           "VALUES ('', 'RegistrationServerKey', ?1) "
           "ON CONFLICT (tenant, key) DO UPDATE SET value = excluded.value")
          .Bind(1, hex)
          .Run();
    }
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      key->push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
  });
  if (result.reply.rc != 0) {
    return;
  }
  std::string why;
  const std::vector<uint8_t>* certificate = call.vault.Certificate(&why);
  std::string public_key;
  if (certificate != nullptr) {
    const unsigned char* cursor = certificate->data();
    X509* parsed = d2i_X509(nullptr, &cursor, static_cast<long>(certificate->size()));
    unsigned char* der = nullptr;
    const int length = parsed != nullptr ? i2d_PUBKEY(X509_get0_pubkey(parsed), &der) : -1;
    if (length > 0) {
      std::string text(static_cast<size_t>(tscrypto_base64_encode(der, length, nullptr, 0)), '\0');
      const int n = tscrypto_base64_encode(der, length, text.data(), text.size());
      public_key = text.substr(0, n > 0 ? static_cast<size_t>(n) : 0);
      while (!public_key.empty() && public_key.back() == '\0') {
        public_key.pop_back();
      }
    }
    OPENSSL_free(der);
    X509_free(parsed);
  }
  auto outcome = std::make_shared<DataPhaseOutcome>();
  result.outcome = outcome;
  const BINVERSIONINFO version = call.version;
  result.data_phase = [vault, session, outcome, key, public_key, version](EmuStream& data) {
    struct WipeKey {
      std::vector<uint8_t>& k;
      ~WipeKey() { OPENSSL_cleanse(k.data(), k.size()); }
    } wipe{*key};
    const std::optional<UserRecord> user = vault->users().Find(session->user_name());
    if (!user) {
      Fail(outcome.get(), kEmuUnknownUser, session->user_name());
      return EndExchange(data);
    }
    SealPtr method_seal(nullptr, &FreeSeal);
    if (const Exchange e = RunPasswordExchange(vault, *user, data, outcome.get(), &method_seal);
        e != Exchange::kDone) {
      return e == Exchange::kRefused ? EndExchange(data) : false;
    }
    std::vector<unsigned char> sealed;
    if (method_seal->Seal(*key, sealed) != 0) {
      return false;
    }
    std::string text(
        static_cast<size_t>(tscrypto_base64_encode(sealed.data(), sealed.size(), nullptr, 0)),
        '\0');
    const int n = tscrypto_base64_encode(sealed.data(), sealed.size(), text.data(), text.size());
    if (n <= 0) {
      return false;
    }
    text.resize(static_cast<size_t>(n));
    GetVaultRegistrationDataOutputNG record;
    record.m_VaultServerKey.Value().AssignUTF8(text.c_str());
    record.m_VaultRecPubKey.Value().AssignUTF8(public_key.c_str());
    record.m_License.Value().AssignUTF8("vaultemu");
    AppendReplyRecord(record, version, &outcome->records);
    return true;
  };
}

void HandleLogoff(const ServiceCall& call, ServiceResult& /*result*/) {
  call.emulator->LogOffSession(call.session->user_index());
}

bool VaultEmulator::ServeKeyBlockFrame(SocketStream& stream, int32_t client_index,
                                       uint32_t* plain_transactions) {
  // Message 116 (default layout), then the RSA block of message 115.
  WireSessionKeyHeader header{};
  const size_t modulus = VaultKeyBytes(identity_.state_dir);
  std::string why;
  if (modulus == 0 || identity_.Certificate(&why) == nullptr ||
      !Receive(stream, kWireTypeSessionKeyHeader, nullptr, WireAsBytes(header)) ||
      header.iBlockKind != 1) {
    return false;
  }
  std::vector<uint8_t> encrypted(modulus);
  Secret packed;
  if (!stream.ReadExact(encrypted.data(), encrypted.size()) ||
      !DecryptWithVaultKey(identity_.state_dir, encrypted, &packed)) {
    return false;
  }
  WireSessionKeySeed seed{};
  struct WipeSeed {
    WireSessionKeySeed& s;
    ~WipeSeed() { OPENSSL_cleanse(&s, sizeof(s)); }
  } wipe_seed{seed};
  const WireMessageDescriptor* d115 = nullptr;
  size_t used = 0, written = 0;
  if (FindWireMessageDescriptor(kWireTypeSessionKeySeed, &options_.version, &d115) != kWireOk ||
      UnpackWireMessageExact(d115, packed.bytes, 0, WireAsBytes(seed), &used, &written) !=
          kWireOk) {
    return false;
  }
  // The pre-authentication key, as the client derives it.
  const size_t n = CipherKeySize(identity_);
  Secret input(kDigitCount + kSeedKeyPart);
  std::memcpy(input.bytes.data(), GetSessionKeyDigits(), kDigitCount);
  std::memcpy(input.bytes.data() + kDigitCount, seed.Seed, kSeedKeyPart);
  std::vector<uint8_t> derived(n);
  if (n == 0 || tscrypto_kdf_counter(static_cast<uint32_t>(identity_.hash_id), input.bytes.size(),
                                     input.bytes.data(), n, derived.data()) != 0) {
    return false;
  }
  ISymmetricSeal* seal =
      MakeSeal(identity_, rng_, derived.data(), n, input.bytes.data(), input.bytes.size());
  if (seal == nullptr) {
    OPENSSL_cleanse(derived.data(), derived.size());
    return false;
  }
  std::shared_ptr<VaultSession> session = AddSession([&](int32_t index) {
    return std::make_shared<PreAuthSession>(index, options_.version, seal, std::move(derived));
  });
  // The frame that follows: the client's 86 value (no session), then header and entries sealed.
  int32_t value = 0;
  uint8_t b[4];
  bool served = false;
  if (stream.ReadExact(b, sizeof(b))) {
    // Message 86 is one host-order (little-endian) 32-bit value.
    value =
        static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                             static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
    served = value == kNoSession &&
             ServeFrame(stream, session->user_index(), client_index, plain_transactions);
  }
  CloseSession(session->user_index());
  return served;
}
