#include "emulator/auth/VaultCertificate.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "crypto/OsslPtr.h"

namespace {

using X509Ptr = std::unique_ptr<X509, OsslDeleter<X509_free>>;
constexpr int kKeyBits = 2048;
constexpr long kValiditySeconds = 10L * 365 * 24 * 3600;

bool Fail(std::string* out_why, const std::string& why) {
  if (out_why != nullptr) {
    *out_why = why;
  }
  return false;
}

bool ToDer(X509* cert, std::vector<uint8_t>* out_der) {
  const int len = i2d_X509(cert, nullptr);
  if (len <= 0) {
    return false;
  }
  out_der->resize(static_cast<size_t>(len));
  unsigned char* p = out_der->data();
  return i2d_X509(cert, &p) == len;
}

bool AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) {
    return false;
  }
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// Writes |write| into |path| created with |mode|.
template <typename F>
bool WritePem(const std::string& path, mode_t mode, F write) {
  // Not through a link, and with |mode| even when a file of another mode was left there.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    return false;
  }
  if (fchmod(fd, mode) != 0) {
    close(fd);
    return false;
  }
  FILE* file = fdopen(fd, "w");
  if (file == nullptr) {
    close(fd);
    return false;
  }
  const bool ok = write(file);
  return fclose(file) == 0 && ok;
}

bool Create(const std::string& key_path, const std::string& cert_path,
            std::vector<uint8_t>* out_der) {
  EvpPkeyPtr key(EVP_RSA_gen(kKeyBits));
  X509Ptr cert(X509_new());
  if (!key || !cert) {
    return false;
  }
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("vaultemu"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  if (!AddExtension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") ||
      X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) {
    return false;
  }
  if (!WritePem(key_path, 0600,
                [&](FILE* f) {
                  return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr,
                                              nullptr) == 1;
                }) ||
      !WritePem(cert_path, 0644, [&](FILE* f) { return PEM_write_X509(f, cert.get()) == 1; })) {
    return false;
  }
  return ToDer(cert.get(), out_der);
}

}  // namespace

bool LoadOrCreateVaultCertificate(const std::string& state_dir, std::vector<uint8_t>* out_der,
                                  std::string* out_why) {
  const std::string key_path = state_dir + "/vault.key";
  const std::string cert_path = state_dir + "/vault.crt";
  if (FILE* file = fopen(cert_path.c_str(), "r")) {
    X509Ptr cert(PEM_read_X509(file, nullptr, nullptr, nullptr));
    fclose(file);
    if (!cert || !ToDer(cert.get(), out_der)) {
      return Fail(out_why, "cannot read " + cert_path);
    }
    return true;
  }
  if (!Create(key_path, cert_path, out_der)) {
    return Fail(out_why, "cannot make the vault's key and certificate in " + state_dir);
  }
  return true;
}
