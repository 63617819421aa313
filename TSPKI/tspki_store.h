// Certificate stores of the PKI library: one record with a table of operations that three
// store types fill differently.
//   1 file store: trusted certificates in a PEM file (the trusted-certificate commands edit it);
//   2 system store: a named store of the current user ("MY", "ROOT", "CA", ...), read only;
//     on this platform a folder of PEM files (tspki_store_folders.h);
//   3 memory store: certificates gathered from other stores for one verification.
//
//   TSPKI_Store* store = nullptr;
//   if (TSPKI_StoreOpen(TSPKI_STORE_FILE, &store, "trusted.pem", TSPKI_ACCESS_READ) == TSPKI_OK &&
//       TSPKI_StoreLoad(store) == TSPKI_OK) { ... }
//   TSPKI_StoreClose(&store);
//
// Certificates handed out by a walk stay owned by the store (valid until the next step of the
// walk, a change of the store or its close); added certificates are duplicated. A failing
// operation leaves "<text>. (Code: <code>)" in TSPKI_StoreGetErrorText. A store is used by one
// thread at a time; between processes a file store opened for writing excludes other writers.
#ifndef TSPKI_TSPKI_STORE_H
#define TSPKI_TSPKI_STORE_H

#include <openssl/x509.h>

#include "TSPKI/tspki_status.h"

enum : int {
  TSPKI_STORE_FILE = 1,
  TSPKI_STORE_SYSTEM = 2,
  TSPKI_STORE_MEMORY = 3,
};

// Access modes of a file store.
enum : int {
  TSPKI_ACCESS_READ = 1,            // read only
  TSPKI_ACCESS_CREATE = 2,          // create (or empty), read and write
  TSPKI_ACCESS_EXISTING = 3,        // existing file, read and write
  TSPKI_ACCESS_OPEN_OR_CREATE = 4,  // existing, else new; read and write
};

struct TSPKI_Store;

// The operations of a store type. Every operation but Import and Close receives the context.
struct TSPKI_StoreOps {
  int (*Load)(void* ctx);
  int (*Save)(void* ctx);
  int (*Import)(TSPKI_Store* target, TSPKI_Store* source);  // null: not supported
  int (*Close)(void** ctx);
  int (*AddCert)(void* ctx, X509* cert);
  int (*RemoveCert)(void* ctx, X509* cert);
  int (*FindCert)(void* ctx, X509* cert, int* out_found);
  int (*GetCount)(void* ctx);
  const char* (*GetErrorText)(void* ctx);
  const char* (*GetErrorLocation)(void* ctx);
  int (*GetFirstCert)(void* ctx, X509** out_cert);
  int (*GetNextCert)(void* ctx, X509** out_cert);
};

struct TSPKI_Store {
  void* ctx;
  const TSPKI_StoreOps* ops;
};

// Opens a store of |type| into *out_store. |name|: the file path (file store) or the store
// name (system store); |access| only for the file store. A failed open leaves no store.
int TSPKI_StoreOpen(int type, TSPKI_Store** out_store, const char* name, int access);
// Closes and frees the store, clearing the pointer.
int TSPKI_StoreClose(TSPKI_Store** store);
int TSPKI_StoreLoad(TSPKI_Store* store);
int TSPKI_StoreSave(TSPKI_Store* store);
// Adds every certificate of |source| to |store| (those present already are skipped); 1.
int TSPKI_StoreImport(TSPKI_Store* store, TSPKI_Store* source);
int TSPKI_StoreAddCert(TSPKI_Store* store, X509* cert);
int TSPKI_StoreRemoveCert(TSPKI_Store* store, X509* cert);
int TSPKI_StoreFindCert(TSPKI_Store* store, X509* cert, int* out_found);
int TSPKI_StoreGetCount(TSPKI_Store* store);
int TSPKI_StoreGetFirstCert(TSPKI_Store* store, X509** out_cert);
int TSPKI_StoreGetNextCert(TSPKI_Store* store, X509** out_cert);
const char* TSPKI_StoreGetErrorText(TSPKI_Store* store);
const char* TSPKI_StoreGetErrorLocation(TSPKI_Store* store);

// The most bytes a trust list (a file store) may hold: some ten thousand certificates. A larger
// file is refused from its size, before a byte of it is read.
inline constexpr long TSPKI_MAX_TRUST_LIST_BYTES = 16L << 20;
// Why the file at |path| cannot be read as a trust list, found without waiting on it or reading
// it (nbos_open_regular_file: a FIFO's open would wait for a writer): "is not a regular file" (a
// FIFO, a device, a socket or a folder, behind a link too) or "is larger than 16 MB, the most a
// trust list may hold"; null for a regular file within the bound and for a path that cannot be
// opened (names nothing, may not be read), which its reader reports.
const char* TSPKI_TrustListRefusal(const char* path);

// --- Chain verification ---
// OpenSSL's verification callback form.
using TSPKI_VerifyCallback = int (*)(int ok, X509_STORE_CTX* ctx);
// Flag bit 0: check CRLs of the whole chain.
inline constexpr int TSPKI_VERIFY_CRL_CHECK = 1;
// Verifies |cert| against the certificates of |store| (every intermediate must be in it).
// Returns 1 when the verification ran: *out_error is 0 when verified, else the OpenSSL
// verification error (never 0 for a failure), with "Certificate verification failed. (Code:
// %d)" in |msg|. Other codes when the verification could not run.
int TSPKI_VerifyCertChain(X509* cert, TSPKI_Store* store, TSPKI_VerifyCallback callback,
                          int* out_error, int flags, char* msg, int msg_size);
// Writes the English text of a verification error code into |buf|; returns the code.
int TSPKI_GetVerifyErrorText(int code, char* buf, int size);

#endif  // TSPKI_TSPKI_STORE_H
