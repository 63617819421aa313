// TLS client and server connections over OpenSSL.
#include "TSPKI/TLSConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>

#include "TSPKI/tspki_crl.h"
#include "TSPKI/tspki_store.h"
#include "crypto/tscrypto_core.h"
#include "platform/SigpipeHold.h"
#include "platform/nbos_file.h"

namespace {

void Trace(const char* text) { tscrypto_trace("%s", text); }

const char* SideName(int where) {
  if ((where & SSL_ST_CONNECT) != 0) {
    return "SSL_connect";
  }
  if ((where & SSL_ST_ACCEPT) != 0) {
    return "SSL_accept";
  }
  return "undefined";
}

// What the client handshakes of this thread call once the server's first answer has come.
thread_local std::function<void()> t_peer_answered;

void InfoCallback(const SSL* ssl, int where, int ret) {
  // The server's hello read, or an alert of the server: it answered.
  if (t_peer_answered && ((where & SSL_CB_READ_ALERT) == SSL_CB_READ_ALERT ||
                          ((where & SSL_CB_CONNECT_LOOP) == SSL_CB_CONNECT_LOOP &&
                           SSL_get_state(ssl) == TLS_ST_CR_SRVR_HELLO))) {
    const std::function<void()> answered = std::move(t_peer_answered);
    t_peer_answered = nullptr;
    answered();
  }
  const char* side = SideName(where);
  if ((where & SSL_CB_LOOP) != 0) {
    tscrypto_trace("TLS:%s:%s\n", side, SSL_state_string_long(ssl));
  } else if ((where & SSL_CB_ALERT) != 0) {
    tscrypto_trace("TLS:SSL3 alert %s:%s:%s\n", (where & SSL_CB_READ) != 0 ? "read" : "write",
                   SSL_alert_type_string_long(ret), SSL_alert_desc_string_long(ret));
  } else if ((where & SSL_CB_EXIT) != 0) {
    if (ret == 0) {
      tscrypto_trace("TLS:%s:failed in %s\n", side, SSL_state_string_long(ssl));
    } else if (ret < 0) {
      tscrypto_trace("TLS:%s:error in %s\n", side, SSL_state_string_long(ssl));
    }
  }
}

int VerifyCallback(int preverify_ok, X509_STORE_CTX* ctx) {
  const int error = X509_STORE_CTX_get_error(ctx);
  if (preverify_ok == 1 && error == X509_V_OK) {
    return 1;
  }
  if (preverify_ok == 0 && error != X509_V_ERR_UNABLE_TO_GET_CRL) {
    tscrypto_trace("TLS:verification failed (errorId:%d)", error);
    return 0;
  }
  return TLSCrl::CheckRevocation(preverify_ok, ctx);
}

// A host name as a name resolver takes it: letters, digits, "-", "_" and "." only.
bool ValidHostName(const std::string& host) {
  if (host.empty() || host.size() > 253) {
    return false;
  }
  for (const char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    if (!ok) {
      return false;
    }
  }
  return true;
}

// What the CRL check of the handshake running on this thread reported; null while none runs.
thread_local std::string* t_crl_notes = nullptr;

// OpenSSL's reason for the last failure of this thread, or "" when none is queued.
std::string LastOpenSslReason() {
  const unsigned long code = ERR_peek_last_error();
  if (code == 0) {
    return "";
  }
  char text[256];
  ERR_error_string_n(code, text, sizeof(text));
  return text;
}

// Why a handshake failed otherwise than by a refused certificate, in words: that the peer did not
// answer within the socket's bound (kTLSHandshakeNoAnswer), the reason of OpenSSL's last queued
// error (an alert of the peer, a protocol or cipher the two sides do not share), else the
// system's error, else that the peer ended the connection.
std::string HandshakeFailure(int ssl_error, int system_error) {
  // A socket whose waits are bounded ends a wait without an answer so.
  if (ssl_error == SSL_ERROR_WANT_READ || ssl_error == SSL_ERROR_WANT_WRITE ||
      (ssl_error == SSL_ERROR_SYSCALL && (system_error == EAGAIN || system_error == EWOULDBLOCK))) {
    return kTLSHandshakeNoAnswer;
  }
  std::string why;
  if (const unsigned long code = ERR_peek_last_error(); code != 0) {
    const char* reason = ERR_reason_error_string(code);
    why = reason != nullptr ? reason : "";
  }
  if (why.empty() && ssl_error == SSL_ERROR_SYSCALL && system_error != 0) {
    why = std::strerror(system_error);
  }
  if (why.empty()) {
    why = "the peer ended the connection";
  }
  return "TLS handshake failed: " + why;
}

// Loads the certificates and CRLs of the trust list |path| into |ctx|'s store. Only a regular
// file is read (a FIFO would hold the open, and the connection with it, for good), and only up
// to the bound of a trust list. "" when loaded, else why not, after "the trust list <path> ".
std::string LoadTrustList(SSL_CTX* ctx, const std::string& path) {
  int fd = -1;
  const int opened = nbos_open_regular_file(path.c_str(), O_RDONLY, 0, &fd);
  if (opened == NBOS_OPEN_REGULAR_NOT_REGULAR) {
    return "is not a regular file";
  }
  if (opened != NBOS_OPEN_REGULAR_OK) {
    return std::string("cannot be read (") + std::strerror(errno) + ")";
  }
  constexpr char kTooLarge[] = "is larger than 16 MB, the most a trust list may hold";
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    return std::string("cannot be read (") + std::strerror(err) + ")";
  }
  if (st.st_size > TSPKI_MAX_TRUST_LIST_BYTES) {
    close(fd);
    return kTooLarge;
  }
  // The file may grow while it is read: never more than the bound.
  std::string text;
  char chunk[65536];
  ssize_t got = 0;
  while ((got = read(fd, chunk, sizeof chunk)) > 0 &&
         text.size() <= static_cast<size_t>(TSPKI_MAX_TRUST_LIST_BYTES)) {
    text.append(chunk, static_cast<size_t>(got));
  }
  close(fd);
  if (got < 0) {
    return std::string("cannot be read (") + std::strerror(errno) + ")";
  }
  if (text.size() > static_cast<size_t>(TSPKI_MAX_TRUST_LIST_BYTES)) {
    return kTooLarge;
  }
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  STACK_OF(X509_INFO)* items =
      bio != nullptr ? PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  int loaded = 0;
  bool added = items != nullptr;
  for (int i = 0; items != nullptr && i < sk_X509_INFO_num(items); ++i) {
    const X509_INFO* item = sk_X509_INFO_value(items, i);
    if (item->x509 != nullptr) {
      added = added && X509_STORE_add_cert(store, item->x509) == 1;
      ++loaded;
    }
    if (item->crl != nullptr) {
      added = added && X509_STORE_add_crl(store, item->crl) == 1;
      ++loaded;
    }
  }
  sk_X509_INFO_pop_free(items, X509_INFO_free);
  if (!added || loaded == 0) {
    std::string why = "cannot be read";
    if (const std::string detail = LastOpenSslReason(); !detail.empty()) {
      why += " (" + detail + ")";
    } else if (loaded == 0) {
      why += " (it holds no certificate)";
    }
    return why;
  }
  return "";
}

bool IsIpAddress(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

void SetTLSPeerAnsweredHook(std::function<void()> hook) { t_peer_answered = std::move(hook); }

TLSConnection::~TLSConnection() {
  SSL_free(ssl_);
  SSL_CTX_free(ctx_);
}

void TLSConnection::Fail(const char* operation) {
  tscrypto_trace("TLS::%s", operation);
  throw TLSException(operation);
}

void TLSConnection::LogError(int result, const char* operation) {
  const unsigned long code = ssl_ != nullptr ? static_cast<unsigned long>(SSL_get_error(ssl_, result))
                                             : ERR_peek_last_error();
  char text[512];
  ERR_error_string_n(ERR_peek_last_error() != 0 ? ERR_peek_last_error() : code, text, sizeof(text));
  tscrypto_trace("TLS::%s::%s", operation, text);
  ERR_clear_error();
}

int TLSConnection::Write(const std::vector<unsigned char>& data) {
  if (data.empty()) {
    return 0;
  }
  if (ssl_ == nullptr) {
    Fail("Write::Invalid socket");
  }
  const SigpipeHold hold;
  const int rc = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
  if (rc <= 0) {
    LogError(rc, "Write::SSL_Write");
    throw TLSException("Write::SSL_Write");
  }
  return rc;
}

int TLSConnection::Read(std::vector<unsigned char>& data) {
  if (ssl_ == nullptr) {
    Fail("Read::Invalid socket");
  }
  const SigpipeHold hold;  // a read may answer the peer (alerts, key updates)
  const int rc = SSL_read(ssl_, data.data(), static_cast<int>(data.size()));
  if (rc <= 0) {
    LogError(rc, "Read::SSL_read");
    throw TLSException("Read::SSL_read");
  }
  return rc;
}

void TLSConnection::TLSShutDown() {
  if (ssl_ == nullptr) {
    return;
  }
  const SigpipeHold hold;
  const int rc = SSL_shutdown(ssl_);
  if (rc != 1) {
    LogError(rc, "TLSConnection::TLSShutDown()");
  }
}

int TLSConnection::Pending() {
  if (ssl_ == nullptr) {
    Fail("Pending::Invalid socket");
  }
  // Records already received are processed without waiting for more: a blocking zero-byte read
  // would wait for a record that may never come.
  const int fd = SSL_get_fd(ssl_);
  const int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
  if (flags >= 0) {
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    unsigned char none = 0;
    const SigpipeHold hold;
    SSL_read(ssl_, &none, 0);
    fcntl(fd, F_SETFL, flags);
    ERR_clear_error();
  }
  return SSL_pending(ssl_);
}

void TLSConnection::CreateContext() {
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr);
  ctx_ = SSL_CTX_new(TLS_method());
  if (ctx_ == nullptr) {
    Fail("TLSInit::SSL_CTX_new");
  }
  SSL_CTX_set_info_callback(ctx_, InfoCallback);
  // The options leave TLS 1.2 and 1.3; the range pins exactly TLS 1.2.
  if (SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx_, TLS1_2_VERSION) != 1) {
    Fail("TLSInit::SSL_CTX_set_proto_version");
  }
}

int TLSClientConnection::TLSInit(const std::string& host, const std::string& ca_file,
                                 bool crl_check) {
  CreateContext();
  if (const std::string why = ca_file.empty() ? "" : LoadTrustList(ctx_, ca_file);
      ca_file.empty() || !why.empty()) {
    // Without its trust list no certificate can be vouched for: that refuses the server.
    const std::string reason =
        ca_file.empty() ? "no trust list is given" : "the trust list " + ca_file + " " + why;
    LogError(0, "TLSInit::TLSInit::SSL_CTX_load_verify_locations");
    throw TLSException("TLSInit::SSL_CTX_load_verify_locations: " + reason,
                       X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, reason);
  }
  const bool is_ip = IsIpAddress(host);
  if (!is_ip && !ValidHostName(host)) {
    Fail("TLSInit::Illegal server name/ip");
  }
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx_);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_WILDCARDS);
  if (crl_check) {
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
  }
  if (is_ip) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
      Fail("TLSInit::Could not set host ip");
    }
    server_name_.clear();
  } else {
    if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1) {
      Fail("TLSInit::Could not set host name");
    }
    server_name_ = host;
  }
  SSL_CTX_set_options(ctx_, SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 |
                                SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TICKET |
                                SSL_OP_LEGACY_SERVER_CONNECT);
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, VerifyCallback);
  // The server's certificate must be fit for a TLS server.
  SSL_CTX_set_purpose(ctx_, X509_PURPOSE_SSL_SERVER);
  if (SSL_CTX_set_cipher_list(ctx_, kTLSCipherList) != 1) {
    Fail("TLSInit::Could not set ciphers");
  }
  TLSCrl::InstallCallbacks();
  return 0;
}

int TLSClientConnection::Connect(int socket) {
  ssl_ = SSL_new(ctx_);
  if (ssl_ == nullptr) {
    Fail("Connect::SSL_new");
  }
  if (SSL_set_fd(ssl_, socket) != 1) {
    LogError(0, "Connect::SSL_set_fd");
    throw TLSException("Connect::SSL_set_fd");
  }
  if (!server_name_.empty() && SSL_set_tlsext_host_name(ssl_, server_name_.c_str()) != 1) {
    LogError(0, "Connect::SSL_set_tlsext_host_name");
    throw TLSException("Connect::SSL_set_tlsext_host_name");
  }
  const SigpipeHold hold;
  std::string crl_notes;
  t_crl_notes = &crl_notes;
  const int rc = SSL_connect(ssl_);
  t_crl_notes = nullptr;
  if (rc <= 0) {
    const int system_error = errno;
    const int ssl_error = SSL_get_error(ssl_, rc);
    const long verify = SSL_get_verify_result(ssl_);
    const std::string openssl_reason = LastOpenSslReason();
    const std::string handshake_reason = HandshakeFailure(ssl_error, system_error);
    LogError(rc, "SSL_Connect");
    if (verify != X509_V_OK) {
      std::string reason = X509_verify_cert_error_string(verify);
      std::string why = "SSL_Connect: certificate refused: " + reason + " (verify result " +
                        std::to_string(verify) + ")";
      if (!crl_notes.empty()) {
        reason += "; CRL: " + crl_notes;
        why += "; CRL: " + crl_notes;
      }
      throw TLSException(why, verify, reason);
    }
    throw TLSException(openssl_reason.empty() ? "SSL_Connect" : "SSL_Connect: " + openssl_reason, 0,
                       handshake_reason);
  }
  return 0;
}

void TLSServerConnection::InitServerContext() {
  CreateContext();
  if (SSL_CTX_set_cipher_list(ctx_, kTLSCipherList) != 1) {
    Fail("TLSInit::SSL_CTX_set_cipher_list");
  }
  SSL_CTX_set_options(ctx_, SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 |
                                SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TICKET |
                                SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
  if (SSL_CTX_set_ecdh_auto(ctx_, 1) != 1) {
    Fail("TLSInit::SSL_CTX_set_ecdh_auto");
  }
  EVP_PKEY* dh = Get_DH3072();
  if (dh == nullptr) {
    Fail("TLSInit::Get_DH");
  }
  // On success the context owns the parameters.
  if (SSL_CTX_set0_tmp_dh_pkey(ctx_, dh) != 1) {
    EVP_PKEY_free(dh);
    LogError(0, "TLSInit::SSL_CTX_set_tmp_dh");
    throw TLSException("TLSInit::SSL_CTX_set_tmp_dh");
  }
}

int TLSServerConnection::TLSInit(const std::string& cert_file, const std::string& key_file,
                                 int /*flag*/) {
  InitServerContext();
  int rc = SSL_CTX_use_certificate_file(ctx_, cert_file.c_str(), SSL_FILETYPE_PEM);
  if (rc < 1) {
    LogError(rc, "TlsInit::SSL_CTX_use_certificate");
    throw TLSException("TlsInit::SSL_CTX_use_certificate");
  }
  rc = SSL_CTX_use_PrivateKey_file(ctx_, key_file.c_str(), SSL_FILETYPE_PEM);
  if (rc < 1) {
    LogError(rc, "TlsInit::SSL_CTX_use_PrivateKey");
    throw TLSException("TlsInit::SSL_CTX_use_PrivateKey");
  }
  return 0;
}

int TLSServerConnection::TLSInit(X509* cert, EVP_PKEY* key, int /*flag*/) {
  InitServerContext();
  int rc = SSL_CTX_use_certificate(ctx_, cert);
  if (rc < 1) {
    LogError(rc, "TlsInit::SSL_CTX_use_certificate");
    throw TLSException("TlsInit::SSL_CTX_use_certificate");
  }
  rc = SSL_CTX_use_PrivateKey(ctx_, key);
  if (rc < 1) {
    LogError(rc, "TlsInit::SSL_CTX_use_PrivateKey");
    throw TLSException("TlsInit::SSL_CTX_use_PrivateKey");
  }
  return 0;
}

int TLSServerConnection::Accept(int socket) {
  ssl_ = SSL_new(ctx_);
  if (ssl_ == nullptr) {
    Fail("Accept::SSL_new");
  }
  if (SSL_set_fd(ssl_, socket) != 1) {
    LogError(0, "Accept::SSL_set_fd");
    throw TLSException("Accept::SSL_set_fd");
  }
  const SigpipeHold hold;
  const int rc = SSL_accept(ssl_);
  if (rc <= 0) {
    LogError(rc, "Accept::SSL_accept");
    throw TLSException("Accept::SSL_accept");
  }
  return 0;
}

EVP_PKEY* Get_DH3072() {
  BIGNUM* prime = BN_get_rfc3526_prime_3072(nullptr);
  BIGNUM* generator = BN_new();
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  EVP_PKEY_CTX* pctx = nullptr;
  EVP_PKEY* dh = nullptr;
  const bool made = prime != nullptr && generator != nullptr && build != nullptr &&
                    BN_set_word(generator, 2) == 1 &&
                    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_FFC_P, prime) == 1 &&
                    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_FFC_G, generator) == 1 &&
                    (params = OSSL_PARAM_BLD_to_param(build)) != nullptr;
  if (!made) {
    Trace("TLS::Get_DH3072::failed");
  } else {
    pctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
    if (pctx == nullptr || EVP_PKEY_fromdata_init(pctx) != 1 ||
        EVP_PKEY_fromdata(pctx, &dh, EVP_PKEY_KEY_PARAMETERS, params) != 1) {
      Trace("TLS::Get_DH3072::DH_new");
      dh = nullptr;
    }
  }
  EVP_PKEY_CTX_free(pctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  BN_free(generator);
  BN_free(prime);
  ERR_clear_error();
  return dh;
}

namespace TLSCrl {

int CheckRevocation(int preverify_ok, X509_STORE_CTX* ctx) {
  if (DoesCDPExist(ctx)) {
    return TSPKI_CrlVerifyCallback(preverify_ok, ctx);
  }
  // A certificate without distribution points passes even when no list was found for it.
  X509_STORE_CTX_set_error(ctx, X509_V_OK);
  return 1;
}

bool DoesCDPExist(X509_STORE_CTX* ctx) {
  X509* cert = sk_X509_value(X509_STORE_CTX_get0_chain(ctx), X509_STORE_CTX_get_error_depth(ctx));
  STACK_OF(DIST_POINT)* points = nullptr;
  int count = 0;
  char reason[257] = "";
  if (TSPKI_CertGetCDPCount(cert, &count, &points, reason, sizeof(reason)) != 1) {
    tscrypto_trace("TLSCrl::DoesCDPExist Failed to get CDP count (Reason: %s)", reason);
    return false;
  }
  TSPKI_FreeCDPs(&points);
  return count > 0;
}

void InstallCallbacks() {
  TSPKI_SetCrlCacheProvider(nullptr);
  TSPKI_SetCrlDownloader(DownloadCrl);
  TSPKI_SetCrlTempFolderProvider(nullptr);
  TSPKI_SetCrlLogFunction(LogError);
}

int DownloadCrl(const char* url, const char* out_path, char* msg, int msg_size) {
  if (out_path != nullptr && out_path[0] != '\0') {
    return HttpGetToFile(url, out_path, msg, msg_size) == 0 ? 0 : -1;
  }
  std::snprintf(msg, static_cast<size_t>(msg_size),
                "TLS::No CA Revocation Output Path defined - cannot continue\n");
  return -1;
}

void LogError(const char* text, int severity) {
  tscrypto_trace("TLSError [Severity:%d]:%s", severity, text);
  if (t_crl_notes != nullptr && text != nullptr) {
    std::string note = text;
    while (!note.empty() && (note.back() == '\n' || note.back() == ' ')) {
      note.pop_back();
    }
    if (!note.empty()) {
      *t_crl_notes += (t_crl_notes->empty() ? "" : "; ") + note;
    }
  }
}

}  // namespace TLSCrl
