#include "TSPKI/TestPki.h"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace testpki {
namespace {

void FreeKey(EVP_PKEY* key) { EVP_PKEY_free(key); }

// "C=US,O=Orvane Test,CN=x" into |name|, in that order.
bool FillName(X509_NAME* name, const std::string& text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    const std::string entry = text.substr(start, end - start);
    const size_t eq = entry.find('=');
    if (eq == std::string::npos ||
        X509_NAME_add_entry_by_txt(name, entry.substr(0, eq).c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(entry.c_str() + eq + 1),
                                   -1, -1, 0) != 1) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) {
    return false;
  }
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

}  // namespace

KeyPtr TestPki::NewRsaKey(int bits) {
  return KeyPtr(EVP_RSA_gen(static_cast<unsigned int>(bits)), FreeKey);
}

X509Ptr TestPki::MakeCert(const CertProfile& wanted, EVP_PKEY* key, X509* issuer,
                          EVP_PKEY* signer_key) {
  X509Ptr cert(X509_new(), X509_free);
  BIGNUM* serial = BN_new();
  bool ok = cert && serial != nullptr && X509_set_version(cert.get(), 2) == 1 &&
            BN_set_word(serial, wanted.serial) == 1 &&
            BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get())) != nullptr &&
            FillName(X509_get_subject_name(cert.get()), wanted.subject) &&
            X509_gmtime_adj(X509_getm_notBefore(cert.get()), wanted.valid_from_seconds) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert.get()), wanted.valid_to_seconds) != nullptr &&
            X509_set_pubkey(cert.get(), key) == 1;
  BN_free(serial);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  ok = ok && X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1;
  ok = ok && AddExtension(cert.get(), signer, NID_basic_constraints,
                          wanted.ca ? "critical,CA:TRUE" : "CA:FALSE");
  ok = ok && AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (wanted.ca) {
    ok = ok && AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  std::string alt;
  for (const std::string& dns : wanted.dns_names) {
    alt += (alt.empty() ? "DNS:" : ",DNS:") + dns;
  }
  for (const std::string& ip : wanted.ip_addresses) {
    alt += (alt.empty() ? "IP:" : ",IP:") + ip;
  }
  if (!alt.empty()) {
    ok = ok && AddExtension(cert.get(), signer, NID_subject_alt_name, alt);
  }
  std::string points;
  for (const std::string& point : wanted.crl_points) {
    points += (points.empty() ? "" : ",") + point;
  }
  if (!points.empty()) {
    ok = ok && AddExtension(cert.get(), signer, NID_crl_distribution_points, points);
  }
  ok = ok && X509_sign(cert.get(), signer_key != nullptr ? signer_key : key, EVP_sha256()) > 0;
  return ok ? std::move(cert) : X509Ptr(nullptr, X509_free);
}

TestPki::TestPki()
    : ca_key_(NewRsaKey()),
      ca_(nullptr, X509_free),
      server_key_(NewRsaKey()),
      server_(nullptr, X509_free),
      self_key_(NewRsaKey(1024)),
      self_signed_(nullptr, X509_free),
      stranger_ca_key_(NewRsaKey(1024)),
      stranger_ca_(nullptr, X509_free),
      unknown_issuer_(nullptr, X509_free) {
  auto profile = [](const char* subject, uint64_t serial, bool ca) {
    CertProfile made;
    made.subject = subject;
    made.serial = serial;
    made.ca = ca;
    return made;
  };
  ca_ = MakeCert(profile("C=US,O=Orvane Test,CN=Orvane Test CA", 0x1000, true), ca_key_.get(), nullptr,
                 nullptr);
  CertProfile server = profile("C=US,O=Orvane Test,CN=localhost", 0x1001, false);
  server.dns_names = {"localhost"};
  server.ip_addresses = {"127.0.0.1"};
  server_ = Issue(server, server_key_.get());
  self_signed_ = MakeCert(profile("C=US,O=Orvane Test,CN=self.test", 0x2000, false), self_key_.get(),
                          nullptr, nullptr);
  stranger_ca_ = MakeCert(profile("C=US,O=Elsewhere,CN=Elsewhere CA", 0x3000, true),
                          stranger_ca_key_.get(), nullptr, nullptr);
  unknown_issuer_ = MakeCert(profile("C=US,O=Elsewhere,CN=stranger.test", 0x3001, false),
                             self_key_.get(), stranger_ca_.get(), stranger_ca_key_.get());
}

const TestPki& TestPki::Shared() {
  static const TestPki* pki = new TestPki();
  return *pki;
}

X509Ptr TestPki::Issue(const CertProfile& wanted, EVP_PKEY* key) const {
  return MakeCert(wanted, key, ca_.get(), ca_key_.get());
}

std::string TestPki::MakeCrl(const std::vector<uint64_t>& revoked, long last_update_seconds,
                             long next_update_seconds) const {
  std::unique_ptr<X509_CRL, void (*)(X509_CRL*)> crl(X509_CRL_new(), X509_CRL_free);
  bool ok = crl != nullptr && X509_CRL_set_version(crl.get(), 1) == 1 &&
            X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(ca_.get())) == 1;
  ASN1_TIME* last = X509_time_adj_ex(nullptr, 0, last_update_seconds, nullptr);
  ASN1_TIME* next = X509_time_adj_ex(nullptr, 0, next_update_seconds, nullptr);
  ok = ok && last != nullptr && next != nullptr && X509_CRL_set1_lastUpdate(crl.get(), last) == 1 &&
       X509_CRL_set1_nextUpdate(crl.get(), next) == 1;
  for (const uint64_t serial : revoked) {
    X509_REVOKED* entry = X509_REVOKED_new();
    ASN1_INTEGER* number = ASN1_INTEGER_new();
    ok = ok && entry != nullptr && number != nullptr && ASN1_INTEGER_set_uint64(number, serial) == 1 &&
         X509_REVOKED_set_serialNumber(entry, number) == 1 &&
         X509_REVOKED_set_revocationDate(entry, last) == 1 && X509_CRL_add0_revoked(crl.get(), entry) == 1;
    ASN1_INTEGER_free(number);
    if (!ok) {
      X509_REVOKED_free(entry);
    }
  }
  ASN1_TIME_free(last);
  ASN1_TIME_free(next);
  ok = ok && X509_CRL_sort(crl.get()) == 1 && X509_CRL_sign(crl.get(), ca_key_.get(), EVP_sha256()) > 0;
  unsigned char* der = nullptr;
  const int len = ok ? i2d_X509_CRL(crl.get(), &der) : -1;
  std::string out = len > 0 ? std::string(reinterpret_cast<char*>(der), static_cast<size_t>(len)) : "";
  OPENSSL_free(der);
  return out;
}

std::string TestPki::ToPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  std::string text;
  if (bio != nullptr && PEM_write_bio_X509(bio, cert) == 1) {
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    text.assign(data, static_cast<size_t>(len));
  }
  BIO_free(bio);
  return text;
}

bool TestPki::WritePem(const std::string& path, const std::vector<X509*>& certs) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    return false;
  }
  bool ok = true;
  for (X509* cert : certs) {
    ok = ok && PEM_write_X509(file, cert) == 1;
  }
  return std::fclose(file) == 0 && ok;
}

bool TestPki::WriteKey(const std::string& path, EVP_PKEY* key, const std::string& pin) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    return false;
  }
  chmod(path.c_str(), 0600);
  const bool ok = PEM_write_PKCS8PrivateKey(file, key, pin.empty() ? nullptr : EVP_aes_256_cbc(),
                                            pin.empty() ? nullptr : pin.c_str(),
                                            static_cast<int>(pin.size()), nullptr, nullptr) == 1;
  return std::fclose(file) == 0 && ok;
}

bool TestPki::AddToStoreFolder(const std::string& folder, const std::string& friendly_name,
                               X509* cert, EVP_PKEY* key, const std::string& pin) {
  mkdir(folder.c_str(), 0700);
  if (!WritePem(folder + "/" + friendly_name + ".pem", {cert})) {
    return false;
  }
  return key == nullptr || WriteKey(folder + "/" + friendly_name + ".key", key, pin);
}

TempFolder::TempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/tspki-test-XXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) {
    path_ = pattern;
  }
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  if (!path_.empty()) {
    std::filesystem::remove_all(path_, ignored);
  }
}

ScopedConsole::ScopedConsole(const std::string& input) {
  int fds[2];
  if (pipe(fds) != 0) {
    return;
  }
  // The answers are small: they fit the pipe's buffer, so writing them all first cannot block.
  const ssize_t written = write(fds[1], input.data(), input.size());
  (void)written;
  close(fds[1]);
  std::fflush(stdout);
  saved_in_ = dup(STDIN_FILENO);
  saved_out_ = dup(STDOUT_FILENO);
  dup2(fds[0], STDIN_FILENO);
  close(fds[0]);
  char name[] = "/tmp/tspki-console-XXXXXX";
  const int out = mkstemp(name);
  if (out >= 0) {
    out_path_ = name;
    dup2(out, STDOUT_FILENO);
    close(out);
  }
}

ScopedConsole::~ScopedConsole() {
  std::fflush(stdout);
  if (saved_in_ >= 0) {
    dup2(saved_in_, STDIN_FILENO);
    close(saved_in_);
  }
  if (saved_out_ >= 0) {
    dup2(saved_out_, STDOUT_FILENO);
    close(saved_out_);
  }
  if (!out_path_.empty()) {
    unlink(out_path_.c_str());
  }
}

std::string ScopedConsole::Output() {
  std::fflush(stdout);
  std::ifstream in(out_path_);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testpki
