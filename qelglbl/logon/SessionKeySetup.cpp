// The session key block of a pre-authenticated secured session: a fresh seed, the
// pre-authentication seal derived from it, and the seed encrypted to the vault certificate.
//
// Block: message 86 holding -2 (vault layout), message 116 (the default layout: 1 and the
// client's version), then message 115 (the 86 seed bytes, vault layout) under RSA-OAEP of the
// certificate key. The key: the counter derivation, with the block's hash, of the 16 built-in
// digits followed by the first 64 seed bytes; seal kind 1 takes the n derived bytes (n = the
// cipher's key length), seal kind 2 the whole 80-byte derivation input.
#include <openssl/crypto.h>

#include <cstring>

#include "TSPKI/tspki_cert.h"
#include "crypto/tscrypto_kdf.h"
#include "crypto/tscrypto_symkey.h"
#include "keywords/WireMessage.h"
#include "keywords/WireMessages.h"
#include "nimbrageneric/crypto/tscrypto_symseal.h"
#include "qelglbl/transport/QelMessages.h"
#include "qelglbl/transport/TSSessTcputil.h"
#include "qelglbl/logon/UXRSLogon.h"

#ifndef NB_SESSION_KEY_DIGITS
#error "NB_SESSION_KEY_DIGITS (the build setting of the 16 built-in digits) is not defined"
#endif

namespace {

constexpr size_t kDigitCount = 16;
constexpr size_t kSeedSize = sizeof(WireSessionKeySeed);  // 86
constexpr size_t kSeedKeyPart = 64;
constexpr size_t kDerivationInputSize = kDigitCount + kSeedKeyPart;  // 80
constexpr int32_t kKeyBlockMarker = -2;

constexpr bool AllDigits(const char* text, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return false;
    }
  }
  return text[n] == '\0';
}
static_assert(AllDigits(NB_SESSION_KEY_DIGITS, kDigitCount),
              "the session key digits must be exactly 16 decimal digits");

void CloseControl(Comm_server_block* block) {
  CommSocketContext ctx{block, block->iTimeoutMs / 1000, 0};
  ClientCloseSocket(kCommControlSocket, &ctx, 0);
}

// Wipes a buffer when it goes.
struct Wiped {
  explicit Wiped(size_t n) : bytes(n, 0) {}
  ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  std::vector<uint8_t> bytes;
};

}  // namespace

const char* GetSessionKeyDigits() { return NB_SESSION_KEY_DIGITS; }

OwnedCertificate::~OwnedCertificate() {
  if (cert != nullptr) {
    TSPKI_CertFree(cert);
  }
}

int SetUpSessionKey(X509* certificate, Comm_server_block* block,
                    std::vector<uint8_t>& out_keyBlock) {
  const OwnedCertificate guard(certificate);
  if (certificate == nullptr || block == nullptr) {
    if (block != nullptr) {
      QelFormat(block->szErrorText, kQelErrorTextSize, QelMsg::QELCM083E, 2);
    }
    return -1;
  }
  char* error = block->szErrorText;
  const BINVERSIONINFO version = *GetCommBlockVaultVersion(block);

  Wiped seed(kSeedSize);
  if (const int rc =
          tscrypto_rng_generate(GetProtocolRandomGenerator(), kSeedSize, seed.bytes.data());
      rc != 0 || GetProtocolRandomGenerator() == nullptr) {
    QelFormat(error, kQelErrorTextSize, QelMsg::QELCM027S, rc, 169);
    return -1;
  }
  uint32_t key_size = 0;
  if (const int rc =
          tscrypto_symalg_get_key_size(static_cast<uint32_t>(block->iSymAlgorithmId), &key_size);
      rc != 0 || key_size > kSessionKeyMaterialSize) {
    QelFormat(error, kQelErrorTextSize, QelMsg::QELCM027S, rc, 170);
    return -1;
  }
  Wiped input(kDerivationInputSize);
  std::memcpy(input.bytes.data(), GetSessionKeyDigits(), kDigitCount);
  std::memcpy(input.bytes.data() + kDigitCount, seed.bytes.data(), kSeedKeyPart);
  OPENSSL_cleanse(block->SessionKeyMaterial, sizeof(block->SessionKeyMaterial));
  if (const int rc =
          tscrypto_kdf_counter(static_cast<uint32_t>(block->iHashAlgorithmId), input.bytes.size(),
                               input.bytes.data(), key_size, block->SessionKeyMaterial);
      rc != 0) {
    QelFormat(error, kQelErrorTextSize, QelMsg::QELCM027S, rc, 171);
    return -1;
  }
  const int kind =
      tscrypto_symseal_select_type(version, block->VaultInfo[kVaultInfoSealKindOffset]);
  const bool whole_input = kind == TSCRYPTO_SEAL_ENCRYPT_THEN_MAC;
  int seal_error = 0;
  ISymmetricSeal* seal =
      tscrypto_symseal_create(kind, static_cast<uint32_t>(block->iSymAlgorithmId),
                              whole_input ? static_cast<uint32_t>(input.bytes.size()) : key_size,
                              whole_input ? input.bytes.data() : block->SessionKeyMaterial,
                              GetProtocolRandomGenerator(), TSCRYPTO_SEAL_ROLE_CLIENT, &seal_error);
  if (seal == nullptr) {
    QelFormat(error, kQelErrorTextSize, QelMsg::QELCM027S, seal_error, 172);
    return -1;
  }
  FreeCommBlockSeal(block);
  block->pSeal = seal;

  const WireMessageDescriptor* d86 = nullptr;
  const WireMessageDescriptor* d116 = nullptr;
  const WireMessageDescriptor* d115 = nullptr;
  const struct {
    int type;
    const BINVERSIONINFO* version;
    const WireMessageDescriptor** out;
  } lookups[] = {{kWireTypeFrameValue, &version, &d86},
                 {kWireTypeSessionKeyHeader, nullptr, &d116},
                 {kWireTypeSessionKeySeed, &version, &d115}};
  int32_t marker = kKeyBlockMarker;
  WireSessionKeyHeader header{};
  header.iBlockKind = 1;
  header.ClientVersion = *GetClientVersion();
  const std::span<const uint8_t> sources[] = {WireAsBytes(marker), WireAsBytes(header), seed.bytes};
  size_t wire_sizes[3] = {};
  for (int i = 0; i < 3; ++i) {
    if (const int rc =
            FindWireMessageDescriptor(lookups[i].type, lookups[i].version, lookups[i].out);
        rc != 0) {
      QelFormat(error, kQelErrorTextSize, QelMsg::KeyBlockEncodeFailed, rc, i + 1);
      CloseControl(block);
      return -1;
    }
    size_t read = 0;
    if (const int rc =
            GetWireMessagePackSizes(*lookups[i].out, sources[i], 0, &read, &wire_sizes[i]);
        rc != 0) {
      QelFormat(error, kQelErrorTextSize, QelMsg::KeyBlockSizeFailed, rc, i + 1);
      CloseControl(block);
      return -1;
    }
  }
  const int key_bits = TSPKI_CertGetKeyBits(certificate);
  if (key_bits <= 0) {
    QelFormat(error, kQelErrorTextSize, QelMsg::QELCM027S, -24, 174);
    return -1;
  }
  const size_t modulus = static_cast<size_t>(key_bits) / 8;
  std::vector<uint8_t> key_block;
  Wiped packed_seed(wire_sizes[2]);
  try {
    key_block.assign(wire_sizes[0] + wire_sizes[1] + modulus, 0);
  } catch (const std::bad_alloc&) {
    QelFormat(error, kQelErrorTextSize, QelMsg::QELUI405S);
    CloseControl(block);
    return kCommNoMemory;
  }
  size_t read = 0;
  size_t written = 0;
  const std::span<uint8_t> targets[] = {
      std::span<uint8_t>(key_block).first(wire_sizes[0]),
      std::span<uint8_t>(key_block).subspan(wire_sizes[0], wire_sizes[1]), packed_seed.bytes};
  for (int i = 0; i < 3; ++i) {
    if (const int rc = PackWireMessage(*lookups[i].out, sources[i], 0, targets[i], &read, &written);
        rc != 0) {
      QelFormat(error, kQelErrorTextSize, QelMsg::KeyBlockEncodeFailed, rc, i + 4);
      return -1;
    }
  }
  // The library refuses a key that is not RSA (-27) and a seed longer than the modulus less
  // the 42 bytes of OAEP padding (-34).
  int encrypted = 0;
  const int rc = TSPKI_CertPublicEncrypt(
      certificate, packed_seed.bytes.data(), static_cast<int>(packed_seed.bytes.size()),
      key_block.data() + wire_sizes[0] + wire_sizes[1], static_cast<int>(modulus), &encrypted);
  if (rc != 1 || static_cast<size_t>(encrypted) != modulus) {
    QelFormat(error, kQelErrorTextSize, QelMsg::QELCM027S, rc == 1 ? -35 : rc, 173);
    return -1;
  }
  out_keyBlock.swap(key_block);
  return 0;
}
