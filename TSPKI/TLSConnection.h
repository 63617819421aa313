// TLS client and server connections of the local tunnel: one OpenSSL context and one
// connection each, set up with fixed settings (exactly TLS 1.2, a fixed cipher list; the client
// verifies the server's chain, name or address, and optionally its CRLs; the server uses
// automatic ECDH curves and the 3072-bit DH group). Every failure is logged through the crypto
// trace and thrown as a TLSException with a short operation text.
//
//   TLSClientConnection tls;
//   tls.TLSInit("vault.example", "/etc/dorix/ca.pem", true);
//   tls.Connect(fd);                      // the socket stays the caller's
//   tls.Write(request);  int n = tls.Read(reply);
//   tls.TLSShutDown();
#ifndef TSPKI_TLSCONNECTION_H
#define TSPKI_TLSCONNECTION_H

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class TLSException : public std::runtime_error {
 public:
  explicit TLSException(const std::string& what) : std::runtime_error(what) {}
  // A peer certificate the client refused: |verify_result| is OpenSSL's verification result
  // (X509_V_ERR_...), |reason| why, in words (the text holds it too). A handshake that failed
  // otherwise has |verify_result| 0 and what the TLS layer reported as |reason|.
  TLSException(const std::string& what, long verify_result, std::string reason)
      : std::runtime_error(what), verify_result_(verify_result), reason_(std::move(reason)) {}
  // True when the client refused the peer's certificate (or had no trust list to check it).
  bool CertificateRefused() const { return verify_result_ > 0; }
  long VerifyResult() const { return verify_result_; }
  const std::string& Reason() const { return reason_; }

 private:
  long verify_result_ = 0;
  std::string reason_;
};

// The reason of a handshake whose peer did not answer within the bound of the socket's waits.
inline constexpr char kTLSHandshakeNoAnswer[] = "TLS handshake failed: the peer did not answer";

// |hook| is called, once, when the next client handshake of the calling thread gets the
// server's first answer (its hello, or an alert); an empty one clears it.
void SetTLSPeerAnsweredHook(std::function<void()> hook);

// The cipher list of both sides.
inline constexpr char kTLSCipherList[] =
    "kEECDH+ECDSA:kEECDH:kEDH:SHA256:SHA384:!SHA1:!aNULL:!eNULL:!LOW:!3DES:!DH:!MD5:!EXP:!DSS:!PSK:"
    "!SRP:!kECDH:!CAMELLIA:!IDEA:!SEED";

class TLSConnection {
 public:
  TLSConnection() = default;
  virtual ~TLSConnection();
  TLSConnection(const TLSConnection&) = delete;
  TLSConnection& operator=(const TLSConnection&) = delete;

  // Writes the whole vector with one write: the count; 0 for an empty vector.
  virtual int Write(const std::vector<unsigned char>& data);
  // Reads at most data.size() bytes: the count (the vector keeps its size). A closed
  // connection throws "Read::SSL_read".
  virtual int Read(std::vector<unsigned char>& data);
  virtual int Connect(int socket) = 0;
  virtual int Accept(int socket) = 0;
  // Sends the close notification; a failure is only logged.
  virtual void TLSShutDown();
  // Decrypted bytes ready for the next Read.
  virtual int Pending();
  virtual void LogError(int result, const char* operation);

 protected:
  void CreateContext();
  [[noreturn]] void Fail(const char* operation);
  SSL* ssl_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
};

class TLSClientConnection : public TLSConnection {
 public:
  // The handshake; a refused server certificate throws a TLSException whose text reads
  // "SSL_Connect: certificate refused: <OpenSSL's verification error> (verify result <n>)",
  // followed by "; CRL: <what the CRL check reported>" when that check said something. A
  // handshake that fails otherwise (a protocol version or cipher the server does not offer, a
  // server that breaks it off) throws one whose Reason() reads "TLS handshake failed: <OpenSSL's
  // reason, or the system's error>".
  int Connect(int socket) override;
  int Accept(int) override { return 0; }
  // |host| is a host name (matched without wildcards and sent as the server name) or an IP
  // address (matched against the certificate's addresses). A trust list that cannot be read
  // throws a refusal naming its path (verification result
  // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY: no certificate can be vouched for).
  int TLSInit(const std::string& host, const std::string& ca_file, bool crl_check);

 private:
  std::string server_name_;  // empty when the host was an address
};

class TLSServerConnection : public TLSConnection {
 public:
  int Connect(int) override { return 0; }
  int Accept(int socket) override;
  int TLSInit(const std::string& cert_file, const std::string& key_file, int flag);
  int TLSInit(X509* cert, EVP_PKEY* key, int flag);

 private:
  void InitServerContext();
};

// The 3072-bit MODP group of RFC 3526 with generator 2, as DH parameters; null on failure.
EVP_PKEY* Get_DH3072();

// The hooks of the CRL check used by the client connections.
namespace TLSCrl {
int CheckRevocation(int preverify_ok, X509_STORE_CTX* ctx);
bool DoesCDPExist(X509_STORE_CTX* ctx);
void InstallCallbacks();
int DownloadCrl(const char* url, const char* out_path, char* msg, int msg_size);
void LogError(const char* text, int severity);
}  // namespace TLSCrl

#endif  // TSPKI_TLSCONNECTION_H
