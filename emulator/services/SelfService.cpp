// The services on the vault itself: the tokens it issues ("GenerateCustomTokenServ",
// "GetOpenIdAccessTokenServ", and the impersonation ticket and token of the session's own user,
// "GetImpersonationTicketServ" and "GetImpersonationTokenServ") and the public keys that verify them
// ("GetTokenSigningPublicKeysServ"), the registration of a replica ("RegisterSlaveServ"), the
// wait for replication ("WaitForReplicationServ") and the tunnel start ("StartTunnelServ").
//
// Tokens are JSON Web Tokens signed RS256 with the vault's own key (the key of its certificate,
// "vault.key" in the state folder), so that the one signing key the vault publishes verifies
// every token it gave out. An access token is given only for a session token this vault signed
// and that has not expired. The emulator is a vault of its own, never a replica: the wait for
// replication answers at once, and a replica's virtual ports are numbered from its server id.
// emulator/README.md says what each one answers.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/services/CatalogueService.h"
#include "emulator/services/ImpersonationProof.h"
#include "emulator/frame/EmuMessages.h"
#include "emulator/frame/ReplyRecords.h"
#include "emulator/services/ServiceRegistry.h"
#include "emulator/process/VaultEmulator.h"
#include "emulator/process/VaultSession.h"
#include "nimbrageneric/NimbraSedes/NBVLogonRecords.h"
#include "nimbrageneric/NimbraSedes/NBVTicketRecords.h"

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

std::string KeyPath(const VaultIdentity& vault) { return vault.state_dir + "/vault.key"; }

// The vault's signing key; the certificate is made first when the state folder has none.
Pkey LoadSigningKey(const VaultIdentity& vault) {
  std::string why;
  if (vault.Certificate(&why) == nullptr) {
    throw ServiceRefusal{kEmuCertificateUnavailable, why};
  }
  FILE* file = std::fopen(KeyPath(vault).c_str(), "r");
  if (file == nullptr) {
    throw ServiceRefusal{kEmuCertificateUnavailable, "the vault key cannot be read"};
  }
  Pkey key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
  std::fclose(file);
  if (!key) {
    throw ServiceRefusal{kEmuCertificateUnavailable, "the vault key cannot be read"};
  }
  return key;
}

std::string Base64Url(const unsigned char* data, size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data,
                                static_cast<int>(size));
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') {
    out.pop_back();
  }
  for (char& c : out) {
    c = c == '+' ? '-' : c == '/' ? '_' : c;
  }
  return out;
}

std::string Base64Url(std::string_view text) {
  return Base64Url(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::optional<std::string> FromBase64Url(std::string_view text) {
  std::string padded(text);
  for (char& c : padded) {
    if (c == '-' || c == '_') {
      c = c == '-' ? '+' : '/';
    } else if (c == '+' || c == '/' || c == '=') {
      return std::nullopt;
    }
  }
  const size_t pad = (4 - padded.size() % 4) % 4;
  if (pad == 3) {
    return std::nullopt;
  }
  padded.append(pad, '=');
  std::string out(padded.size() / 4 * 3 + 1, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(padded.data()),
                                static_cast<int>(padded.size()));
  if (n < 0) {
    return std::nullopt;
  }
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// A JSON string literal of |text|.
std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The number after "|name|": in the flat JSON of a token this vault made; nullopt when absent.
std::optional<int64_t> JsonNumber(const std::string& json, const char* name) {
  const std::string key = std::string("\"") + name + "\":";
  const size_t at = json.find(key);
  if (at == std::string::npos) {
    return std::nullopt;
  }
  char* end = nullptr;
  const long long value = std::strtoll(json.c_str() + at + key.size(), &end, 10);
  if (end == json.c_str() + at + key.size()) {
    return std::nullopt;
  }
  return static_cast<int64_t>(value);
}

// The string after "|name|": in the flat JSON of a token this vault made (no escapes in it).
std::optional<std::string> JsonText(const std::string& json, const char* name) {
  const std::string key = std::string("\"") + name + "\":\"";
  const size_t at = json.find(key);
  if (at == std::string::npos) {
    return std::nullopt;
  }
  const size_t end = json.find('"', at + key.size());
  if (end == std::string::npos) {
    return std::nullopt;
  }
  return json.substr(at + key.size(), end - at - key.size());
}

std::vector<unsigned char> PublicKeyDer(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int n = i2d_PUBKEY(key, &der);
  if (n <= 0) {
    throw ServiceRefusal{kEmuCertificateUnavailable, "the vault key has no public part"};
  }
  std::vector<unsigned char> out(der, der + n);
  OPENSSL_free(der);
  return out;
}

// The key's identifier: the first 16 bytes of the SHA-256 of its public part, as a GUID.
std::string KeyGuid(EVP_PKEY* key) {
  const std::vector<unsigned char> der = PublicKeyDer(key);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der.data(), der.size(), digest);
  char guid[37];
  std::snprintf(guid, sizeof guid,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", digest[0],
                digest[1], digest[2], digest[3], digest[4], digest[5], digest[6], digest[7],
                digest[8], digest[9], digest[10], digest[11], digest[12], digest[13], digest[14],
                digest[15]);
  return guid;
}

std::string Sign(EVP_PKEY* key, std::string_view input) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t size = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &size,
                     reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1) {
    throw ServiceRefusal{kEmuCertificateUnavailable, "the token cannot be signed"};
  }
  std::vector<unsigned char> signature(size);
  if (EVP_DigestSign(ctx.get(), signature.data(), &size,
                     reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1) {
    throw ServiceRefusal{kEmuCertificateUnavailable, "the token cannot be signed"};
  }
  return Base64Url(signature.data(), size);
}

bool Verify(EVP_PKEY* key, std::string_view input, const std::string& signature) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(input.data()),
                          input.size()) == 1;
}

std::string MakeToken(EVP_PKEY* key, const std::string& payload_json) {
  const std::string header =
      "{\"alg\":\"RS256\",\"typ\":\"JWT\",\"kid\":" + JsonString(KeyGuid(key)) + "}";
  const std::string input = Base64Url(header) + "." + Base64Url(payload_json);
  return input + "." + Sign(key, input);
}

// The payload of a token this vault signed and that has not expired; nullopt otherwise.
std::optional<std::string> CheckedPayload(EVP_PKEY* key, std::string_view token) {
  const size_t first = token.find('.');
  const size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos) {
    return std::nullopt;
  }
  const std::optional<std::string> signature = FromBase64Url(token.substr(second + 1));
  if (!signature || !Verify(key, token.substr(0, second), *signature)) {
    return std::nullopt;
  }
  std::optional<std::string> payload = FromBase64Url(token.substr(first + 1, second - first - 1));
  if (!payload) {
    return std::nullopt;
  }
  const std::optional<int64_t> expires = JsonNumber(*payload, "exp");
  if (!expires || *expires < static_cast<int64_t>(std::time(nullptr))) {
    return std::nullopt;
  }
  return payload;
}

std::string Value(const ServiceCall& call, const char* keyword) {
  return std::string(call.request.Value(keyword).value_or(""));
}

int64_t NumberValue(const ServiceCall& call, const char* keyword) {
  const std::string text = Value(call, keyword);
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0') {
    throw ServiceRefusal{kEmuMalformedRequest, std::string(keyword) + " is not a number"};
  }
  return static_cast<int64_t>(value);
}

std::string SessionUser(const ServiceCall& call) {
  return call.session != nullptr ? call.session->user_name() : std::string();
}

// Runs |body|; a refusal becomes the entry's error.
template <typename Body>
void Answer(ServiceResult& result, Body&& body) {
  try {
    body();
  } catch (const ServiceRefusal& refusal) {
    SetEntryError(&result.reply, refusal.id, refusal.argument.c_str());
  }
}

// An impersonation ticket: 8 random bytes, then the first 8 bytes of the HMAC-SHA256 of them
// and the user's lower-case name under a key drawn from the vault's signing key, so that only
// this vault makes one and it stands for its one user.
constexpr size_t kTicketNonce = 8;
constexpr size_t kTicketSize = 16;
constexpr int64_t kImpersonationTokenSeconds = 300;

std::vector<unsigned char> TicketMac(EVP_PKEY* key, const unsigned char* nonce,
                                     const std::string& user) {
  unsigned char* der = nullptr;
  const int der_len = i2d_PrivateKey(key, &der);
  if (der_len <= 0) {
    throw ServiceRefusal{kEmuCertificateUnavailable, "the vault key cannot be read"};
  }
  unsigned char mac_key[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<size_t>(der_len), mac_key);
  OPENSSL_clear_free(der, static_cast<size_t>(der_len));
  std::string input(reinterpret_cast<const char*>(nonce), kTicketNonce);
  for (const char c : user) {
    input += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  std::vector<unsigned char> mac(EVP_MAX_MD_SIZE);
  unsigned int mac_len = 0;
  HMAC(EVP_sha256(), mac_key, sizeof(mac_key),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac.data(), &mac_len);
  OPENSSL_cleanse(mac_key, sizeof(mac_key));
  mac.resize(mac_len);
  return mac;
}

void RandomBytes(unsigned char* out, size_t len) {
  if (RAND_bytes(out, static_cast<int>(len)) != 1) {
    throw ServiceRefusal{kEmuCertificateUnavailable, "no random bytes"};
  }
}

}  // namespace

void HandleGenerateCustomToken(const ServiceCall& call, ServiceResult& result) {
  Answer(result, [&] {
    const Pkey key = LoadSigningKey(call.vault);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    const int64_t validity = NumberValue(call, "TokenValidityPeriod");
    if (validity <= 0) {
      throw ServiceRefusal{kEmuMalformedRequest, "the token's validity period is not positive"};
    }
    const std::string payload =
        "{\"sub\":" + JsonString(SessionUser(call)) +
        ",\"aud\":" + JsonString(Value(call, "TokenAudience")) + ",\"iat\":" +
        std::to_string(now) + ",\"exp\":" + std::to_string(now + validity) +
        ",\"claims\":" + JsonString(Value(call, "CustomPayloadClaims")) + "}";
    const std::string token = MakeToken(key.get(), payload);
    if (token.size() >= 5001) {
      throw ServiceRefusal{kEmuMalformedRequest, "the claims make a token longer than 5000"};
    }
    GenerateCustomTokenOutputNG out;
    out.m_CustomToken.SetElement(token.c_str(), 0);
    AppendReplyRecord(out, call.version, &result.reply);
  });
}

void HandleGetOpenIdAccessToken(const ServiceCall& call, ServiceResult& result) {
  Answer(result, [&] {
    const Pkey key = LoadSigningKey(call.vault);
    const std::optional<std::string> session_token =
        CheckedPayload(key.get(), Value(call, "NimbraToken"));
    if (!session_token) {
      throw ServiceRefusal{kEmuTokenRefused, "it is not a valid token of this vault"};
    }
    const std::string subject = JsonText(*session_token, "sub").value_or(SessionUser(call));
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    const int64_t expires =
        std::min<int64_t>(JsonNumber(*session_token, "exp").value_or(now), now + 3600);
    const std::string payload = "{\"sub\":" + JsonString(subject) +
                                ",\"aud\":" + JsonString(Value(call, "GatewayAddress")) +
                                ",\"iat\":" + std::to_string(now) +
                                ",\"exp\":" + std::to_string(expires) + "}";
    GetOpenIdAccessTokenOutputNG out;
    out.m_OpenIdAccessToken.SetElement(MakeToken(key.get(), payload).c_str(), 0);
    AppendReplyRecord(out, call.version, &result.reply);
  });
}

void HandleGetTokenSigningPublicKeys(const ServiceCall& call, ServiceResult& result) {
  Answer(result, [&] {
    const Pkey key = LoadSigningKey(call.vault);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1) {
      throw ServiceRefusal{kEmuCertificateUnavailable, "the public key cannot be written"};
    }
    char* pem_data = nullptr;
    const long pem_size = BIO_get_mem_data(bio.get(), &pem_data);
    const std::string pem(pem_data, static_cast<size_t>(pem_size));
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n) != 1 ||
        EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &e) != 1) {
      BN_free(n);
      throw ServiceRefusal{kEmuCertificateUnavailable, "the vault key is not an RSA key"};
    }
    std::vector<unsigned char> n_bytes(static_cast<size_t>(BN_num_bytes(n)));
    std::vector<unsigned char> e_bytes(static_cast<size_t>(BN_num_bytes(e)));
    BN_bn2bin(n, n_bytes.data());
    BN_bn2bin(e, e_bytes.data());
    BN_free(n);
    BN_free(e);
    const std::string guid = KeyGuid(key.get());
    const std::string jwk = "{\"kty\":\"RSA\",\"kid\":" + JsonString(guid) +
                            ",\"alg\":\"RS256\",\"use\":\"sig\",\"n\":\"" +
                            Base64Url(n_bytes.data(), n_bytes.size()) + "\",\"e\":\"" +
                            Base64Url(e_bytes.data(), e_bytes.size()) + "\"}";
    struct stat info {};
    const int64_t since =
        ::stat(KeyPath(call.vault).c_str(), &info) == 0 ? static_cast<int64_t>(info.st_mtime) : 0;
    GetTokenSigningPublicKeysOutputNG out;
    out.m_PublicKey.SetElement(pem.c_str(), 0);
    out.m_PublicKeyGUID.SetElement(guid.c_str(), 0);
    out.m_PublicKeyAlg.SetElement("RS256", 0);
    out.m_PublicKeyJson.SetElement(jwk.c_str(), 0);
    out.m_IsCurrent.SetValue(true);
    out.m_SignerTime.SetValue(static_cast<int32_t>(since));
    AppendReplyRecord(out, call.version, &result.reply);
  });
}

// The master's virtual port is the vault's own (1); a replica's is 1000 above its server id,
// so that two replicas never share one.
void HandleRegisterSlave(const ServiceCall& call, ServiceResult& result) {
  Answer(result, [&] {
    const int64_t server_id = NumberValue(call, "SlaveServerID");
    if (server_id <= 0 || Value(call, "SlaveIP").empty()) {
      throw ServiceRefusal{kEmuMalformedRequest, "a replica needs its address and a server id"};
    }
    RegisterSlaveDetailsOutputNG out;
    out.m_MasterVirtualPort.SetValue(1);
    out.m_SlaveVirtualPort.SetValue(1000 + server_id);
    AppendReplyRecord(out, call.version, &result.reply);
  });
}

// A vault of its own, or a satellite that does not lag, holds every transaction already; a
// lagging satellite catches up with its master before it answers.
void HandleWaitForReplication(const ServiceCall& call, ServiceResult& result) {
  const FaultSwitches faults = call.emulator->faults();
  std::string why;
  if (faults.vault_role == 2 && faults.replication_lag && !call.emulator->Replicate(&why)) {
    SetEntryErrorCode(&result.reply, -1, "QELTS079I",
                      "The master's transaction is still being replicated.");
  }
}

void HandleStartTunnel(const ServiceCall&, ServiceResult&) {}

void HandleGetImpersonationTicket(const ServiceCall& call, ServiceResult& result) {
  Answer(result, [&] {
    const Pkey key = LoadSigningKey(call.vault);
    unsigned char ticket[kTicketSize];
    RandomBytes(ticket, kTicketNonce);
    const std::vector<unsigned char> mac = TicketMac(key.get(), ticket, SessionUser(call));
    std::copy(mac.begin(), mac.begin() + (kTicketSize - kTicketNonce), ticket + kTicketNonce);
    unsigned char sym[32];
    RandomBytes(sym, sizeof(sym));
    ImpersonationTicketOutputNG out;
    for (uint32_t i = 0; i < kTicketSize; ++i) {
      out.m_Ticket.SetElement(&ticket[i], i);
    }
    for (uint32_t i = 0; i < sizeof(sym); ++i) {
      out.m_SymEncryptionKey.SetElement(&sym[i], i);
    }
    AppendReplyRecord(out, call.version, &result.reply);
    OPENSSL_cleanse(ticket, sizeof(ticket));
    OPENSSL_cleanse(sym, sizeof(sym));
  });
}

// The token is a JSON Web Token of this vault for the session's user, valid for five minutes.
void HandleGetImpersonationToken(const ServiceCall& call, ServiceResult& result) {
  Answer(result, [&] {
    const Pkey key = LoadSigningKey(call.vault);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    const std::string payload = "{\"sub\":" + JsonString(SessionUser(call)) +
                                ",\"typ\":\"impersonation\",\"iat\":" + std::to_string(now) +
                                ",\"exp\":" + std::to_string(now + kImpersonationTokenSeconds) +
                                "}";
    std::string token = MakeToken(key.get(), payload);
    unsigned char sym[32];
    RandomBytes(sym, sizeof(sym));
    ImpersonationTokenOutputNG out;
    out.m_AuthenticationToken.SetElement(token.c_str(), 0);
    for (uint32_t i = 0; i < sizeof(sym); ++i) {
      out.m_SymEncryptionKey.SetElement(&sym[i], i);
    }
    AppendReplyRecord(out, call.version, &result.reply);
    OPENSSL_cleanse(token.data(), token.size());
    OPENSSL_cleanse(sym, sizeof(sym));
  });
}

bool ImpersonationTicketFits(const VaultIdentity& vault, const unsigned char* ticket,
                             const std::string& user) {
  const Pkey key = LoadSigningKey(vault);
  const std::vector<unsigned char> mac = TicketMac(key.get(), ticket, user);
  return CRYPTO_memcmp(mac.data(), ticket + kTicketNonce, kTicketSize - kTicketNonce) == 0;
}

std::optional<std::string> ImpersonationTokenUser(const VaultIdentity& vault,
                                                  std::string_view token) {
  const Pkey key = LoadSigningKey(vault);
  const std::optional<std::string> payload = CheckedPayload(key.get(), token);
  if (!payload || JsonText(*payload, "typ").value_or("") != "impersonation") {
    return std::nullopt;
  }
  return JsonText(*payload, "sub");
}
