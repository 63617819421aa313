// The vault's TLS server of the certificate logon, over the data connection's stream.
#include "emulator/auth/PkiMethod.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "TSPKI/tspki_cert.h"
#include "emulator/auth/VaultCertificate.h"
#include "emulator/process/VaultEmulator.h"

namespace {

constexpr int kSealKeySize = 80;

// A BIO over the EmuStream: every read takes exactly what the TLS layer asks for (the layer
// reads record headers and bodies by their lengths), every write goes out whole.
int StreamWrite(BIO* bio, const char* data, int len) {
  auto* stream = static_cast<EmuStream*>(BIO_get_data(bio));
  if (len <= 0) {
    return 0;
  }
  return stream->WriteAll(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(len))
             ? len
             : -1;
}

int StreamRead(BIO* bio, char* out, int len) {
  auto* stream = static_cast<EmuStream*>(BIO_get_data(bio));
  if (len <= 0) {
    return 0;
  }
  return stream->ReadExact(reinterpret_cast<uint8_t*>(out), static_cast<size_t>(len)) ? len : -1;
}

long StreamCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int StreamCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* StreamMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "emulator stream");
    if (m != nullptr) {
      BIO_meth_set_write(m, &StreamWrite);
      BIO_meth_set_read(m, &StreamRead);
      BIO_meth_set_ctrl(m, &StreamCtrl);
      BIO_meth_set_create(m, &StreamCreate);
    }
    return m;
  }();
  return method;
}

using CtxPtr = std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)>;
using SslPtr = std::unique_ptr<SSL, void (*)(SSL*)>;

// The certificate logon's context: the vault's certificate, the trust list, the client's
// certificate required.
CtxPtr MakeContext(const PkiServerFiles& files) {
  CtxPtr ctx(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
  if (!ctx) {
    return ctx;
  }
  SSL_CTX_set_security_level(ctx.get(), 0);
  SSL_CTX_set_quiet_shutdown(ctx.get(), 1);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  const bool ok =
      SSL_CTX_set_min_proto_version(ctx.get(), TLS1_VERSION) == 1 &&
      SSL_CTX_set_max_proto_version(ctx.get(), TLS1_1_VERSION) == 1 &&
      SSL_CTX_set_cipher_list(ctx.get(), "AES256-SHA") == 1 &&
      SSL_CTX_use_certificate_file(ctx.get(), files.certificate.c_str(), SSL_FILETYPE_PEM) == 1 &&
      SSL_CTX_use_PrivateKey_file(ctx.get(), files.key.c_str(), SSL_FILETYPE_PEM) == 1 &&
      SSL_CTX_check_private_key(ctx.get()) == 1 && !files.trust_list.empty() &&
      SSL_CTX_load_verify_file(ctx.get(), files.trust_list.c_str()) == 1;
  if (!ok) {
    ctx.reset();
  }
  return ctx;
}

MethodResult Refuse(EmuMessageId* out) {
  *out = kEmuCertificateRefused;
  ERR_clear_error();
  return MethodResult::kRefused;
}

}  // namespace

MethodResult RunPkiExchange(const MethodContext& ctx, const PkiServerFiles& files,
                            const UserRecord& user, EmuStream& data, EmuMessageId* out_refusal,
                            MethodSeal* out_seal) {
  CtxPtr context = MakeContext(files);
  BIO_METHOD* method = StreamMethod();
  if (!context || method == nullptr) {
    ERR_clear_error();
    return MethodResult::kBroken;
  }
  SslPtr ssl(SSL_new(context.get()), &SSL_free);
  BIO* bio = ssl ? BIO_new(method) : nullptr;
  if (bio == nullptr) {
    ERR_clear_error();
    return MethodResult::kBroken;
  }
  BIO_set_data(bio, &data);
  SSL_set_bio(ssl.get(), bio, bio);  // the connection owns the BIO from here
  if (SSL_accept(ssl.get()) != 1 || SSL_get_verify_result(ssl.get()) != X509_V_OK) {
    return Refuse(out_refusal);
  }
  // The certificate must be the user's: its subject line is the one the user was given.
  X509* peer = SSL_get0_peer_certificate(ssl.get());
  char* subject = peer != nullptr ? TSPKI_CertGetSubjectText(peer, TSPKI_NAME_TEXT_FLAGS) : nullptr;
  const std::string expected(user.how.secret.begin(), user.how.secret.end());
  const bool theirs = subject != nullptr && expected == subject;
  std::free(subject);
  if (!theirs) {
    SSL_set_shutdown(ssl.get(), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    return Refuse(out_refusal);
  }
  // The key, in one record, and the same seal on both ends.
  uint8_t key[kSealKeySize];
  struct Wipe {
    uint8_t* k;
    ~Wipe() { OPENSSL_cleanse(k, kSealKeySize); }
  } wipe{key};
  if (tscrypto_rng_generate(ctx.rng, sizeof(key), key) != 0 ||
      SSL_write(ssl.get(), key, sizeof(key)) != kSealKeySize) {
    ERR_clear_error();
    return MethodResult::kBroken;
  }
  SSL_set_shutdown(ssl.get(), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
  ISymmetricSeal* seal = MakeAgentSeal(ctx, key, true);
  if (seal == nullptr) {
    return MethodResult::kBroken;
  }
  out_seal->owned.reset(seal);
  return MethodResult::kDone;
}

PkiServerFiles VaultEmulator::PkiFiles() {
  // The certificate is made once; logons on several connections may ask at the same time.
  static std::mutex making;
  std::lock_guard<std::mutex> lock(making);
  std::vector<uint8_t> der;
  std::string why;
  if (!LoadOrCreateVaultCertificate(state_dir(), &der, &why)) {
    return PkiServerFiles{};
  }
  return PkiServerFiles{state_dir() + "/vault.crt", state_dir() + "/vault.key",
                        options_.pki_trust_file};
}
