// The challenge, RADIUS, LDAP and token methods of a logon, and the SecurID second step.
#include "Qelui/Authentication/ClientAuth.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "crypto/tscrypto_cipher.h"
#include "crypto/tscrypto_hash.h"
#include "keywords/WireMessage.h"
#include "keywords/WireMessages.h"
#include "nimbrageneric/NimbraSedes/NBVLogonRecords.h"
#include "nimbrageneric/core/CNBGException.h"
#include "nimbrageneric/crypto/tscrypto_symseal.h"
#include "qelglbl/transport/ProtocolRandom.h"
#include "qelglbl/transport/QelMessages.h"
#include "qelglbl/transport/TSSessTcputil.h"
#include "qelglbl/transport/UICallbacks.h"

namespace {

constexpr BINVERSIONINFO kVersion9_95 = {9, 95, kBinVersionAnyPart, kBinVersionAnyPart};
constexpr size_t kChallengeSize = 80;
constexpr size_t kResponseSize = 64;
constexpr size_t kRadiusStateSize = 256;
constexpr size_t kRadiusReplySize = 4096;
constexpr size_t kTokenDataSize = 2560;
constexpr int kSecurIDTries = 3;
// The message boxes of the SecurID step: wrong passcode, new PIN refused; their title.
constexpr int kBoxWrongPasscode = 20020;
constexpr int kBoxNewPinRefused = 20071;
constexpr int kBoxTitle = 20021;
constexpr int kBoxStyle = 0x2030;

enum : int {
  kNoAnswer = -75,
  kNotSent = -76,
  kIdentityNotSent = -80,
  kTokenNotSent = -112,
  kCryptoFailure = -93,
  kNoPasscodePrompt = -71,
  kSecurIDNotReceived = -87,
  kSecurIDNotSent = -88,
};

// The crypto failures of this file: QELCM027S with the crypto code and the step.
int CryptoFailure(char* error, int errorSize, int code, int step) {
  QelFormat(error, static_cast<size_t>(errorSize), QelMsg::QELCM027S, code, step);
  return kCryptoFailure;
}

CommSocketContext ContextOf(Comm_server_block* block) {
  return CommSocketContext{block, block != nullptr ? block->iTimeoutMs / 1000 : 0, 0};
}

bool Tunnelling(const Comm_server_block* block) {
  return block != nullptr && block->bHttpTunnel == 1;
}

// Reads the 4-byte marker of HTTP-tunnelling mode.
int ReadTunnelMarker(QelSocket* socket, int errorSize, char* error, CommSocketContext* ctx) {
  char marker[4];
  int got = 0;
  return ReceiveRaw(*socket, sizeof(marker), errorSize, marker, error, &got, ctx);
}

// Copies |text| into |out| (|size| bytes) as at most size - 1 bytes and zero fill; UTF-8 text
// is cut at a character boundary.
void CopyCut(char* out, size_t size, const char* text, bool utf8) {
  std::memset(out, 0, size);
  if (text == nullptr || size == 0) {
    return;
  }
  size_t len = strnlen(text, size);
  if (len >= size) {
    len = size - 1;
    while (utf8 && len > 0 && (static_cast<unsigned char>(text[len]) & 0xC0) == 0x80) {
      --len;
    }
  }
  std::memcpy(out, text, len);
}

// The method's seal of the clear-text methods: a clone of the block's seal (none without one).
int CloneBlockSeal(Comm_server_block* block, ISymmetricSeal** out_seal, int errorSize,
                   char* error) {
  *out_seal = nullptr;
  if (block == nullptr || block->pSeal == nullptr) {
    return 1;
  }
  int status = 0;
  *out_seal = block->pSeal->Clone(status);
  if (*out_seal == nullptr) {
    return CryptoFailure(error, errorSize, status != 0 ? status : -1, 168);
  }
  return 1;
}

// A byte buffer wiped when it goes.
template <size_t N>
struct WipedBytes {
  uint8_t bytes[N] = {};
  ~WipedBytes() { OPENSSL_cleanse(bytes, N); }
};

// Writes a 32-bit value little-endian.
void PutLE32(uint8_t* out, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
  out[2] = static_cast<uint8_t>(v >> 16);
  out[3] = static_cast<uint8_t>(v >> 24);
}
int32_t GetLE32(const uint8_t* in) {
  return static_cast<int32_t>(static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
                              static_cast<uint32_t>(in[2]) << 16 |
                              static_cast<uint32_t>(in[3]) << 24);
}

// One SecurID block out and its reply in: the reply's result, or the failure codes of
// SecurIDSendTokencode.
int SecurIDExchange(QelSocket* socket, ISymmetricSeal* seal, int32_t kind, char letter,
                    int32_t replyKind, int randomStep, int errorSize, char* error,
                    const char* text, Comm_server_block* block) {
  WipedBytes<kSecurIDBlockSize> out;
  if (const int rc = tscrypto_rng_generate(GetProtocolRandomGenerator(), kSecurIDBlockSize,
                                           out.bytes);
      rc != 0 || GetProtocolRandomGenerator() == nullptr) {
    return CryptoFailure(error, errorSize, rc != 0 ? rc : -1, randomStep);
  }
  PutLE32(out.bytes, kind);
  out.bytes[4] = static_cast<uint8_t>(letter);
  CopyCut(reinterpret_cast<char*>(out.bytes + 5), kSecurIDAnswerSize, text, false);
  CommSocketContext ctx = ContextOf(block);
  int result = 0;
  int sent = 0;
  if (seal == nullptr || SendSealed(socket, kSecurIDBlockSize, seal, out.bytes, error, &sent,
                                    &ctx) != 0) {
    result = kSecurIDNotSent;
  } else {
    WipedBytes<kSecurIDBlockSize> in;
    int got = 0;
    if (ReceiveSealed(*socket, kSecurIDBlockSize, seal, errorSize, in.bytes, error, &got, &ctx) !=
            0 ||
        got != static_cast<int>(kSecurIDBlockSize) || GetLE32(in.bytes) != replyKind) {
      result = kSecurIDNotReceived;
    } else {
      result = GetLE32(in.bytes + 4);
    }
  }
  if (IsOperationCancelled() != 0) {
    return kSecurIDCancelled;
  }
  return result;
}

}  // namespace

int AuthenticateChallengeResponse(QelSocket* socket, ChallengeKeyCredentials* credentials,
                                  int errorSize, char* errorBuffer, ISymmetricSeal** out_seal,
                                  const BINVERSIONINFO* vaultVersion, Comm_server_block* block) {
  *out_seal = nullptr;
  if (credentials == nullptr || block == nullptr || vaultVersion == nullptr) {
    return CryptoFailure(errorBuffer, errorSize, -1, 136);
  }
  CommSocketContext ctx = ContextOf(block);
  // 1, 2. The identity block, as it is.
  if (Tunnelling(block) && ReadTunnelMarker(socket, errorSize, errorBuffer, &ctx) != 0) {
    return kNoAnswer;
  }
  int sent = 0;
  if (credentials->pIdentity == nullptr || credentials->iIdentityLength <= 0 ||
      SendRaw(socket, credentials->iIdentityLength, credentials->pIdentity, errorBuffer, &sent,
              &ctx) != 0) {
    return kIdentityNotSent;
  }
  // 3. The challenge.
  WipedBytes<kChallengeSize> challenge;
  int got = 0;
  if (ReceiveRaw(*socket, kChallengeSize, errorSize, challenge.bytes, errorBuffer, &got, &ctx) !=
          0 ||
      got != static_cast<int>(kChallengeSize)) {
    return kNoAnswer;
  }
  // 4. The method's seal, from the user's key.
  const int kind =
      tscrypto_symseal_select_type(*vaultVersion, block->VaultInfo[kVaultInfoSealKindOffset]);
  int seal_error = 0;
  ISymmetricSeal* seal = tscrypto_symseal_create(
      kind, static_cast<uint32_t>(block->iSymAlgorithmId), kChallengeKeySize, credentials->Key,
      GetProtocolRandomGenerator(), TSCRYPTO_SEAL_ROLE_CLIENT, &seal_error);
  if (seal == nullptr) {
    return CryptoFailure(errorBuffer, errorSize, seal_error, 136);
  }
  struct SealGuard {
    ISymmetricSeal* seal;
    ~SealGuard() { tscrypto_symseal_free(&seal); }
  } seal_guard{seal};
  // 5. The challenge encrypted block by block under the seal's key.
  tscrypto_symkey* key = nullptr;
  if (const int rc = seal->GetKey(&key); rc != 0 || key == nullptr) {
    return CryptoFailure(errorBuffer, errorSize, rc != 0 ? rc : -1, 137);
  }
  struct KeyGuard {
    tscrypto_symkey* key;
    ~KeyGuard() { tscrypto_symkey_free(&key); }
  } key_guard{key};
  WipedBytes<kChallengeSize> encrypted;
  size_t encrypted_len = 0;
  if (const int rc = tscrypto_encrypt(key, 0, kChallengeSize, challenge.bytes, kChallengeSize,
                                      &encrypted_len, encrypted.bytes);
      rc != 0 || encrypted_len != kChallengeSize) {
    return CryptoFailure(errorBuffer, errorSize, rc != 0 ? rc : -1, 138);
  }
  // 6. Its digest, zero-filled to 64 bytes.
  WipedBytes<kResponseSize> response;
  size_t digest_len = 0;
  if (const int rc = tscrypto_hash(static_cast<uint32_t>(block->iHashAlgorithmId), kChallengeSize,
                                   encrypted.bytes, kResponseSize, &digest_len, response.bytes);
      rc != 0) {
    return CryptoFailure(errorBuffer, errorSize, rc, 139);
  }
  // 7. The response.
  if (SendRaw(socket, kResponseSize, response.bytes, errorBuffer, &sent, &ctx) != 0) {
    return kNotSent;
  }
  if (Tunnelling(block) && ReadTunnelMarker(socket, errorSize, errorBuffer, &ctx) != 0) {
    return kNoAnswer;
  }
  // 8. The seal is handed out; the key object goes with its guard.
  *out_seal = seal;
  seal_guard.seal = nullptr;
  return 1;
}

int AuthenticateRADIUS(QelSocket* socket, RadiusCredentials* credentials, int errorSize,
                       char* errorBuffer, ISymmetricSeal** out_seal,
                       const BINVERSIONINFO* vaultVersion, Comm_server_block* block) {
  *out_seal = nullptr;
  if (credentials == nullptr || block == nullptr) {
    return kNotSent;
  }
  CommSocketContext ctx = ContextOf(block);
  // 1. The state and the password.
  WireRadiusLogonData message{};
  struct WipeMessage {
    WireRadiusLogonData& m;
    ~WipeMessage() { OPENSSL_cleanse(&m, sizeof(m)); }
  } wipe_message{message};
  CopyCut(message.szState, sizeof(message.szState), credentials->szState, false);
  CopyCut(message.szAnswer, sizeof(message.szAnswer), credentials->szPassword, false);
  // The state and the vault's reply message, as the prompt callback gets them.
  struct StateAndReply {
    char bytes[kRadiusStateSize + kRadiusReplySize];
    ~StateAndReply() { OPENSSL_cleanse(bytes, sizeof(bytes)); }
  } buffer;
  const bool old_reply = vaultVersion == nullptr || BinVersionIsOlder(*vaultVersion, kVersion9_95);
  for (;;) {
    // 2. The message under the block's seal (the pre-authentication seal), and the answer.
    int structSize = 0;
    if (SendWireMessage(socket, kWireTypeRadiusLogonData, vaultVersion, 0, block->pSeal, &message,
                        sizeof(message), errorBuffer, &structSize, &ctx) != 0) {
      return kNotSent;
    }
    RadiusChallengeOutputNG reply;
    if (ReceiveNGRecord(socket, &reply, vaultVersion, block->pSeal, errorSize, errorBuffer, &ctx) !=
        0) {
      return kNoAnswer;
    }
    // 3. An empty reply message: accepted.
    CopyCut(buffer.bytes, kRadiusStateSize, reply.m_RadiusState.GetTextStorage(), false);
    CopyCut(buffer.bytes + kRadiusStateSize, kRadiusReplySize,
            old_reply ? reply.m_RadiusReplyMsgOld.GetTextStorage()
                      : reply.m_RadiusReplyMsgNg.GetTextStorage(),
            false);
    const char* reply_text = buffer.bytes + kRadiusStateSize;
    if (reply_text[0] == '\0') {
      return CloneBlockSeal(block, out_seal, errorSize, errorBuffer);
    }
    // A challenge: the user's answer goes into the answer field (the password of the last
    // round is gone first, so a callback that writes nothing never sends it again).
    OPENSSL_cleanse(message.szAnswer, sizeof(message.szAnswer));
    const int answered = UIRadiusChallenge(credentials->pOwner, buffer.bytes, &message);
    if (answered != 1) {
      QelFormat(errorBuffer, static_cast<size_t>(errorSize), QelMsg::QELTS542E, reply_text);
      return answered;
    }
    message.szAnswer[sizeof(message.szAnswer) - 1] = '\0';
    std::memcpy(message.szState, buffer.bytes, sizeof(message.szState));
    message.szState[sizeof(message.szState) - 1] = '\0';
  }
}

int AuthenticateLDAP(QelSocket* socket, LdapCredentials* credentials, int errorSize,
                     char* errorBuffer, ISymmetricSeal** out_seal,
                     const BINVERSIONINFO* vaultVersion, Comm_server_block* block) {
  *out_seal = nullptr;
  if (credentials == nullptr || block == nullptr) {
    return kNotSent;
  }
  auto message = std::make_unique<WireLdapLogonData>();
  struct WipeMessage {
    WireLdapLogonData* m;
    ~WipeMessage() { OPENSSL_cleanse(m, sizeof(*m)); }
  } wipe_message{message.get()};
  try {
    CopyCut(message->szPassword, sizeof(message->szPassword), credentials->Password.GetUTF8(),
            true);
  } catch (...) {
    return kNotSent;
  }
  CommSocketContext ctx = ContextOf(block);
  int structSize = 0;
  if (SendWireMessage(socket, kWireTypeLdapLogonData, vaultVersion, 0, block->pSeal, message.get(),
                      sizeof(*message), errorBuffer, &structSize, &ctx) != 0) {
    return kNotSent;
  }
  return CloneBlockSeal(block, out_seal, errorSize, errorBuffer);
}

int AuthenticateToken(QelSocket* socket, TokenCredentials* credentials, int errorSize,
                      char* errorBuffer, ISymmetricSeal** out_seal,
                      const BINVERSIONINFO* vaultVersion, Comm_server_block* block) {
  *out_seal = nullptr;
  if (credentials == nullptr || block == nullptr) {
    return kTokenNotSent;
  }
  CommSocketContext ctx = ContextOf(block);
  try {
    TokenAuthDataOutputNG record;  // wipes its token when it goes
    CopyCut(record.m_TokenData.GetTextStorage(), kTokenDataSize, credentials->TokenData.GetUTF8(),
            true);
    int sent = 0;
    if (SendNGRecord(socket, &record, vaultVersion, block->pSeal, errorBuffer, &sent, &ctx) != 0) {
      return kTokenNotSent;
    }
  } catch (...) {
    return kTokenNotSent;
  }
  return CloneBlockSeal(block, out_seal, errorSize, errorBuffer);
}

int SecurIDSendTokencode(QelSocket* socket, ISymmetricSeal* seal, int nextTokencode,
                         int errorSize, char* errorBuffer, const char* text,
                         Comm_server_block* block) {
  return SecurIDExchange(socket, seal, kSecurIDBlockPasscode, nextTokencode != 0 ? 'T' : 'P',
                         kSecurIDBlockPasscodeReply, 143, errorSize, errorBuffer, text, block);
}

int SecurIDNextTokenOrPin(QelSocket* socket, ISymmetricSeal* seal, int errorSize,
                          char* errorBuffer, const char* text, Comm_server_block* block) {
  return SecurIDExchange(socket, seal, kSecurIDBlockNewPin, 'U', kSecurIDBlockNewPinReply, 145,
                         errorSize, errorBuffer, text, block);
}

int AuthenticateSecurID(QelSocket* socket, SecurIDCredentials* credentials, int errorSize,
                        char* errorBuffer, ISymmetricSeal* seal, Comm_server_block* block) {
  if (credentials == nullptr) {
    return kNoPasscodePrompt;
  }
  struct Answer {
    char text[kSecurIDAnswerSize] = {};
    ~Answer() { OPENSSL_cleanse(text, sizeof(text)); }
  } passcode, pin;
  int answer_size = kSecurIDAnswerSize;
  int pin_size = kSecurIDAnswerSize;
  credentials->iTries = kSecurIDTries;
  int32_t mode = 'P';
  SecurIDPromptTable* prompts = credentials->pPrompts;
  auto ask_passcode = [&]() {
    if (prompts == nullptr || prompts->pfnAskPasscode == nullptr) {
      return static_cast<int>(kNoPasscodePrompt);
    }
    OPENSSL_cleanse(passcode.text, sizeof(passcode.text));
    answer_size = kSecurIDAnswerSize;
    SecurIDPasscodePrompt prompt{credentials, socket, mode, errorBuffer, seal,
                                 passcode.text, &answer_size, block};
    const int rc = prompts->pfnAskPasscode(&prompt);
    passcode.text[kSecurIDAnswerSize - 1] = '\0';
    return rc;
  };
  auto wrong_passcode = [&]() {
    --credentials->iTries;
    if (credentials->iTries > 0) {
      UIShowMessageBox(credentials->pOwner, kBoxWrongPasscode, kBoxTitle, kBoxStyle, "", "");
    }
  };

  // 2, 3. The first passcode.
  int result = kSecurIDAnswered;
  if (credentials->szPasscode != nullptr) {
    CopyCut(passcode.text, sizeof(passcode.text), credentials->szPasscode, false);
  } else {
    result = ask_passcode();
  }
  if (result == kSecurIDAnswered) {
    result = SecurIDSendTokencode(socket, seal, 0, errorSize, errorBuffer, passcode.text, block);
    if (result == kSecurIDWrongPasscode) {
      wrong_passcode();
    }
  }
  // 4. The vault's further questions, while tries remain.
  while (credentials->iTries > 0) {
    if (result == kSecurIDWantsNextTokencode) {
      mode = 'T';
      result = kSecurIDAnswered;
    } else if (result == kSecurIDWantsNewPin) {
      if (prompts == nullptr || prompts->pfnAskNewPin == nullptr) {
        result = kSecurIDCancelled;
        break;
      }
      OPENSSL_cleanse(pin.text, sizeof(pin.text));
      pin_size = kSecurIDAnswerSize;
      SecurIDNewPinPrompt prompt{credentials, socket, errorBuffer, seal, pin.text, &pin_size,
                                 block,       errorSize};
      const int asked = prompts->pfnAskNewPin(&prompt);
      pin.text[kSecurIDAnswerSize - 1] = '\0';
      if (asked == kSecurIDCancelled || asked == kSecurIDNoNewPin) {
        result = asked;
        break;
      }
      if (SecurIDNextTokenOrPin(socket, seal, errorSize, errorBuffer, pin.text, block) ==
          kSecurIDAccepted) {
        mode = 'N';
        result = kSecurIDAnswered;
      } else {
        UIShowMessageBox(credentials->pOwner, kBoxNewPinRefused, kBoxTitle, kBoxStyle, "", "");
        result = kSecurIDWantsNewPin;
      }
    } else if (result == kSecurIDWrongPasscode || result == kSecurIDAnswered) {
      const int asked = ask_passcode();
      if (asked != kSecurIDAnswered) {
        result = asked;
        continue;
      }
      result = SecurIDSendTokencode(socket, seal, mode == 'T' ? 1 : 0, errorSize, errorBuffer,
                                    passcode.text, block);
      if (result == kSecurIDWrongPasscode) {
        wrong_passcode();
      }
      mode = 'P';
    } else {
      break;
    }
  }
  // 5. The answers go with their holders.
  if (result == kSecurIDCancelled || result == kSecurIDNoNewPin) {
    UISecurIDAbandoned(result);
  }
  return result;
}
