// The password exchange (SRP-6 over RFC 5054's 2048-bit group): the vault sends B and the salt
// (message 109), the client answers A and its proof M1 (message 110) and checks the vault's
// proof M2; both ends then hold the premaster secret, from which the client makes the seal that
// protects the rest of the logon. Nothing of the password goes on the wire.
#include <openssl/crypto.h>

#include <cstring>

#include "crypto/tscrypto_errors.h"
#include "crypto/tscrypto_kdf.h"
#include "crypto/tscrypto_symkey.h"
#include "keywords/WireMessage.h"
#include "keywords/WireMessages.h"
#include "nimbrageneric/crypto/tscrypto_srp.h"
#include "nimbrageneric/crypto/tscrypto_symseal.h"
#include "nimbrageneric/strings/destructablestring.h"
#include "qelglbl/transport/QelMessages.h"
#include "qelglbl/transport/TSSessTcputil.h"
#include "qelglbl/logon/UXRSLogon.h"

namespace {

constexpr int kResultSuccess = 1;
constexpr int kNoServerValues = -75;
constexpr int kClientValuesNotSent = -76;
constexpr int kServerProofUnreadable = -79;
constexpr int kConnectionEnded = -66;
constexpr int kWrongServerProof = -69;
constexpr int kCryptoFailure = -93;
constexpr size_t kLocalNameLimit = 28;
constexpr size_t kKeyBufferSize = 256;

// The defaults when no block gives the ids.
constexpr uint32_t kDefaultCipher = TSCRYPTO_SYM_AES256;
constexpr uint32_t kDefaultHash = TSCRYPTO_HASH_SHA1;

int CryptoResult(int code) { return code >= -114 && code <= -64 ? code : kCryptoFailure; }

// The steps of the client's own side that can fail, named in the failure text (527, code,
// step): the text the logon shows when the client refuses what the vault sent (B = 0 or
// B = N, a cipher or hash id that does not exist) or cannot compute its part.
enum Step : int {
  kStepContext = 180,      // the SRP context for the block's hash
  kStepCredentials = 181,  // the user and password texts
  kStepVerifier = 182,     // x and v from the password and the salt
  kStepClientValue = 183,  // A
  kStepServerValue = 184,  // B refused: zero, or not below N
  kStepClientProof = 185,  // M1
  kStepServerProof = 186,  // the expected M2
  kStepSessionKey = 187,   // the premaster secret or its derivation
  kStepCipher = 188,       // the key size of the block's cipher
  kStepSeal = 189,         // the seal of the rest of the logon
};

// Writes the coded failure text of |step| with the crypto library's |code| and returns the
// method's result for it.
int Fail(char* errorBuffer, int errorSize, int code, Step step) {
  if (errorBuffer != nullptr && errorSize > 0) {
    QelFormat(errorBuffer, static_cast<size_t>(errorSize), QelMsg::QELCM027S, code, step);
  }
  return CryptoResult(-code);
}

// Frees the context and wipes the key buffer on every way out.
struct ExchangeState {
  tscrypto_srp* srp = nullptr;
  unsigned char key[kKeyBufferSize] = {};
  ~ExchangeState() {
    OPENSSL_cleanse(key, sizeof(key));
    tscrypto_srp_free(&srp);
  }
};

}  // namespace

int AuthenticatePassword(QelSocket* socket, PasswordCredentials* credentials, int errorSize,
                         char* errorBuffer, ISymmetricSeal** out_seal,
                         const BINVERSIONINFO* vaultVersion, int utf8, Comm_server_block* block) {
  if (socket == nullptr || credentials == nullptr || out_seal == nullptr) {
    return kCryptoFailure;
  }
  uint32_t cipher = kDefaultCipher;
  uint32_t hash = kDefaultHash;
  int kind = TSCRYPTO_SEAL_ENCRYPT_THEN_MAC;
  if (block != nullptr) {
    cipher = static_cast<uint32_t>(block->iSymAlgorithmId);
    hash = static_cast<uint32_t>(block->iHashAlgorithmId);
    kind = tscrypto_symseal_select_type(*GetCommBlockVaultVersion(block),
                                        block->VaultInfo[kVaultInfoSealKindOffset]);
  }
  CommSocketContext ctx{block, block != nullptr ? block->iTimeoutMs / 1000 : 0, 0};
  ExchangeState state;
  if (const int rc = tscrypto_srp_create(GetProtocolRandomGenerator(), hash, &state.srp); rc != 0) {
    return Fail(errorBuffer, errorSize, rc, kStepContext);
  }

  WireSrpServerValues server{};
  int got = 0;
  if (ReceiveWireMessage(*socket, kWireTypeSrpServerValues, vaultVersion, 0, nullptr, errorSize,
                         &server, sizeof(server), errorBuffer, &got, &ctx) != 0) {
    return kNoServerValues;
  }

  // Copied straight into wiping texts: a temporary std::string would leave a short password in
  // its own unwiped storage.
  destructablestring user;
  destructablestring password;
  try {
    int copied = 0;
    if (utf8 != 0) {
      copied = user.AssignChars(credentials->UserName.GetUTF8()) |
               password.AssignChars(credentials->Password.GetUTF8());
    } else {
      const destructablestring& bytes = credentials->Password.GetByteMirror();
      copied = user.AssignChars(credentials->UserName.GetAscii(), kLocalNameLimit) |
               (bytes.Length() > 0 ? password.AssignChars(bytes.Cstr(), bytes.Length())
                                   : password.AssignChars(credentials->Password.GetAscii()));
    }
    if (copied != 0) {
      return Fail(errorBuffer, errorSize, TSCRYPTO_E_NO_MEMORY, kStepCredentials);
    }
  } catch (...) {
    return Fail(errorBuffer, errorSize, TSCRYPTO_E_FAILURE, kStepCredentials);
  }
  if (const int rc = tscrypto_srp_set_password(
          state.srp, user.Length(), reinterpret_cast<const unsigned char*>(user.Cstr()),
          password.Length(), reinterpret_cast<const unsigned char*>(password.Cstr()),
          sizeof(server.Salt), server.Salt);
      rc != 0) {
    return Fail(errorBuffer, errorSize, rc, kStepVerifier);
  }
  WireSrpClientValues client{};
  size_t proof_len = 0;
  if (const int rc =
          tscrypto_srp_get_public(state.srp, sizeof(client.ClientPublic), client.ClientPublic);
      rc != 0) {
    return Fail(errorBuffer, errorSize, rc, kStepClientValue);
  }
  if (const int rc = tscrypto_srp_set_server_public(state.srp, sizeof(server.ServerPublic),
                                                    server.ServerPublic);
      rc != 0) {
    return Fail(errorBuffer, errorSize, rc, kStepServerValue);
  }
  if (const int rc = tscrypto_srp_get_client_proof(state.srp, sizeof(client.ClientProof),
                                                   &proof_len, client.ClientProof);
      rc != 0) {
    return Fail(errorBuffer, errorSize, rc, kStepClientProof);
  }
  int sent = 0;
  if (SendWireMessage(socket, kWireTypeSrpClientValues, vaultVersion, 0, nullptr, &client,
                      sizeof(client), errorBuffer, &sent, &ctx) != 0) {
    return kClientValuesNotSent;
  }
  unsigned char received[kTscryptoSrpMaxProofSize] = {};
  const int read = ReceiveRaw(*socket, static_cast<int>(proof_len), errorSize, received,
                              errorBuffer, &got, &ctx);
  if (read < 0) {
    return kServerProofUnreadable;
  }
  if (read != 0) {
    return kConnectionEnded;
  }
  unsigned char expected[kTscryptoSrpMaxProofSize] = {};
  size_t expected_len = 0;
  if (const int e =
          tscrypto_srp_get_server_proof(state.srp, sizeof(expected), &expected_len, expected);
      e != 0) {
    return Fail(errorBuffer, errorSize, e, kStepServerProof);
  }
  if (static_cast<size_t>(got) != proof_len || expected_len != proof_len ||
      CRYPTO_memcmp(expected, received, proof_len) != 0) {
    return kWrongServerProof;
  }

  size_t key_len = 0;
  const int key_kind = kind == TSCRYPTO_SEAL_ENCRYPT_THEN_MAC ? TSCRYPTO_SRP_KEY_PREMASTER
                                                              : TSCRYPTO_SRP_KEY_DERIVED;
  if (const int e = tscrypto_srp_get_session_key(state.srp, cipher, key_kind, sizeof(state.key),
                                                 state.key, &key_len);
      e != 0) {
    return Fail(errorBuffer, errorSize, e, kStepSessionKey);
  }
  if (key_kind == TSCRYPTO_SRP_KEY_DERIVED) {
    uint32_t n = 0;
    if (const int e = tscrypto_symalg_get_key_size(cipher, &n); e != 0) {
      return Fail(errorBuffer, errorSize, e, kStepCipher);
    }
    key_len = n;
  }
  int error = 0;
  ISymmetricSeal* seal =
      tscrypto_symseal_create(kind, cipher, static_cast<uint32_t>(key_len), state.key,
                              GetProtocolRandomGenerator(), TSCRYPTO_SEAL_ROLE_CLIENT, &error);
  if (seal == nullptr) {
    return Fail(errorBuffer, errorSize, error, kStepSeal);
  }
  *out_seal = seal;
  return kResultSuccess;
}
