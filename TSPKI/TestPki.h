// Test support: certificates, keys and store folders made at run time with OpenSSL, for the
// tests of every library that verifies, stores or selects certificates.
//
//   TestPki pki;                                     // a CA, and certificates it issued
//   X509* server = pki.Server();                      // CN=localhost, SANs localhost, 127.0.0.1
//   TestPki::WritePem(dir + "/trusted.pem", {pki.Ca()});
//   CertProfile wanted;  wanted.subject = "C=US,O=Orvane,CN=alice";  wanted.serial = 0x1234;
//   X509Ptr alice = pki.Issue(wanted, key.get());
//
// Names are given as "type=value" entries separated by ",", in the order of the encoded name
// (the most general entry first).
#ifndef TSPKI_TESTPKI_H
#define TSPKI_TESTPKI_H

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testpki {

using X509Ptr = std::unique_ptr<X509, void (*)(X509*)>;
using KeyPtr = std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)>;

struct CertProfile {
  std::string subject = "C=US,O=Orvane Test,CN=test";
  uint64_t serial = 1;
  std::vector<std::string> dns_names;     // subjectAltName DNS entries
  std::vector<std::string> ip_addresses;  // subjectAltName IP entries ("127.0.0.1", "::1")
  long valid_from_seconds = -3600;        // relative to now
  long valid_to_seconds = 30L * 24 * 3600;
  std::vector<std::string> crl_points;   // CRL distribution points ("URI:http://...")
  bool ca = false;  // basicConstraints cA (the extension is always written)
};

class TestPki {
 public:
  // Makes the CA "C=US,O=Orvane Test,CN=Orvane Test CA" and its 2048-bit RSA key.
  TestPki();
  // One set for the whole test program (keys take a while to make).
  static const TestPki& Shared();

  X509* Ca() const { return ca_.get(); }
  EVP_PKEY* CaKey() const { return ca_key_.get(); }
  // Issued by the CA: CN=localhost with the DNS name "localhost" and the address 127.0.0.1.
  X509* Server() const { return server_.get(); }
  EVP_PKEY* ServerKey() const { return server_key_.get(); }
  // Self-signed: CN=self.test.
  X509* SelfSigned() const { return self_signed_.get(); }
  // Issued by a CA that no store holds: CN=stranger.test.
  X509* UnknownIssuer() const { return unknown_issuer_.get(); }

  // A certificate of |wanted| for |key|, signed by this CA.
  X509Ptr Issue(const CertProfile& wanted, EVP_PKEY* key) const;
  // A CRL of this CA listing |revoked| serials, its lastUpdate and nextUpdate relative to now;
  // DER-encoded.
  std::string MakeCrl(const std::vector<uint64_t>& revoked, long last_update_seconds = -60,
                      long next_update_seconds = 3600) const;

  static KeyPtr NewRsaKey(int bits = 2048);
  // A certificate of |wanted| for |key| signed by |signer_key| under |issuer| (null: self-signed).
  static X509Ptr MakeCert(const CertProfile& wanted, EVP_PKEY* key, X509* issuer,
                          EVP_PKEY* signer_key);
  // Writes the certificates as PEM; false on failure.
  static bool WritePem(const std::string& path, const std::vector<X509*>& certs);
  static std::string ToPem(X509* cert);
  // Writes the private key as PKCS#8 PEM with mode 0600, encrypted under |pin| when not empty.
  static bool WriteKey(const std::string& path, EVP_PKEY* key, const std::string& pin = "");
  // Puts a certificate (and its key, when given) into the store folder |folder| under
  // |friendly_name| ("<name>.pem", "<name>.key"), creating the folder with mode 0700.
  static bool AddToStoreFolder(const std::string& folder, const std::string& friendly_name,
                               X509* cert, EVP_PKEY* key = nullptr, const std::string& pin = "");

 private:
  KeyPtr ca_key_;
  X509Ptr ca_;
  KeyPtr server_key_;
  X509Ptr server_;
  KeyPtr self_key_;
  X509Ptr self_signed_;
  KeyPtr stranger_ca_key_;
  X509Ptr stranger_ca_;
  X509Ptr unknown_issuer_;
};

// A new private folder (mode 0700) under the temporary folder, removed with its contents.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Feeds |input| to standard input through a pipe (the end of input follows it) and restores
// the old standard input when it goes. Standard output is captured meanwhile (Output()).
class ScopedConsole {
 public:
  explicit ScopedConsole(const std::string& input);
  ~ScopedConsole();
  ScopedConsole(const ScopedConsole&) = delete;
  ScopedConsole& operator=(const ScopedConsole&) = delete;
  // What was written to standard output so far.
  std::string Output();

 private:
  int saved_in_ = -1;
  int saved_out_ = -1;
  std::string out_path_;
};

// The shared set (TestPki::Shared()).
inline const TestPki& Pki() { return TestPki::Shared(); }

}  // namespace testpki

#endif  // TSPKI_TESTPKI_H
