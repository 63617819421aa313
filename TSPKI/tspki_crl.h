// CRL distribution points, the CRL check of a chain verification, the CRL file loader and the
// small HTTP GET client that fetches a missing list.
//
// The check serves OpenSSL's verification callback: when no list is known for a certificate
// (error 3), it takes the first HTTP address of the certificate's distribution points, has the
// installed downloader fetch it into a new private temporary file, checks the list against the
// chain and the certificate against the list, and deletes the file.
//
//   TSPKI_SetCrlDownloader(MyDownloader);           // for example one that calls HttpGetToFile
//   X509_STORE_set_verify_cb(store, TSPKI_CrlVerifyCallback);
#ifndef TSPKI_TSPKI_CRL_H
#define TSPKI_TSPKI_CRL_H

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstddef>

// Result of TSPKI_CertGetCDPValue when a distribution point has no usable address.
inline constexpr int TSPKI_CDP_NONE = 116;
// Results of TSPKI_CrlLoadFile.
inline constexpr int TSPKI_CRL_READ = 101;
inline constexpr int TSPKI_CRL_FORMAT = 102;
inline constexpr int TSPKI_CRL_MEMORY = 105;

// Buffer sizes of the check.
inline constexpr int TSPKI_CRL_MSG_SIZE = 2049;
inline constexpr int TSPKI_CRL_URL_SIZE = 2048;
inline constexpr int TSPKI_CRL_PATH_SIZE = 261;

// --- Distribution points ---
// 1 with the count and the decoded list (free with TSPKI_FreeCDPs); no extension: count 0.
int TSPKI_CertGetCDPCount(X509* cert, int* out_count, STACK_OF(DIST_POINT)** out_list, char* msg,
                          int msg_size);
// The first HTTP address of point |index| into |url|: 1, or TSPKI_CDP_NONE.
int TSPKI_CertGetCDPValue(STACK_OF(DIST_POINT)* list, int index, char* url, int url_size,
                          int* out_kind, char* msg, int msg_size);
int TSPKI_FreeCDPs(STACK_OF(DIST_POINT)** list);

// --- Hooks of the check (process-wide) ---
using TSPKI_CrlDownloader = int (*)(const char* url, const char* out_path, char* msg, int msg_size);
using TSPKI_CrlTempFolderProvider = int (*)(char* folder, int size, char* msg, int msg_size);
using TSPKI_CrlLogFunction = void (*)(const char* text, int severity);
using TSPKI_CrlCacheProvider = void* (*)();
void TSPKI_SetCrlDownloader(TSPKI_CrlDownloader downloader);
void TSPKI_SetCrlTempFolderProvider(TSPKI_CrlTempFolderProvider provider);
void TSPKI_SetCrlLogFunction(TSPKI_CrlLogFunction log);
void TSPKI_SetCrlCacheProvider(TSPKI_CrlCacheProvider provider);

// --- The check ---
int TSPKI_CrlVerifyCallback(int ok, X509_STORE_CTX* ctx);
// Checks |crl| against the chain of |ctx| at its error depth (issuer, key usage, signature and
// times), reporting failures through the context's verification callback; 1 when it passed.
int TSPKI_CrlCheck(X509_STORE_CTX* ctx, X509_CRL* crl);
// Loads a DER or PEM CRL file: 1, or TSPKI_CRL_READ / TSPKI_CRL_FORMAT / TSPKI_CRL_MEMORY.
int TSPKI_CrlLoadFile(const char* path, X509_CRL** out_crl, char* msg, int msg_size);

// --- HTTP GET client ---
// Fetches an http:// URL into a new file at |out_path| (created exclusively with mode 0600; an
// existing file or a link there is refused). 0 when the server answered 200 and the body was
// stored; -1 when no status could be read; another status as it came; -2 URL, -3 network
// (including the time-outs and the size cap below), -4 output file.
int HttpGetToFile(const char* url, const char* out_path, char* msg, int msg_size);

// Limits of the client: connect and receive time-outs and the largest body stored.
struct HttpGetLimits {
  int connect_timeout_ms = 10000;
  int receive_timeout_ms = 30000;
  size_t max_body_bytes = 16u * 1024 * 1024;
};
HttpGetLimits HttpGetGetLimits();
void HttpGetSetLimits(const HttpGetLimits& limits);

#endif  // TSPKI_TSPKI_CRL_H
