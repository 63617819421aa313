// What the store types share: the error texts of a context and the certificate list of the
// file and memory stores.
#ifndef TSPKI_TSPKI_STORE_INTERNAL_H
#define TSPKI_TSPKI_STORE_INTERNAL_H

#include <openssl/x509.h>

#include <cstddef>
#include <list>
#include <string>

#include "TSPKI/tspki_store.h"

namespace tspki {

inline constexpr size_t kStoreTextSize = 250;

// "<text>. (Code: <code>)" and "(File: <unit>, Line: <line>)" of the last failure.
struct StoreErrors {
  char text[kStoreTextSize] = {};
  char location[kStoreTextSize] = {};
  // Records the failure and returns |code|.
  int Set(const char* unit, int line, int code, const char* text);
};

// Certificates held by a file or memory store, most recently added first. Each is the
// store's own duplicate.
class CertList {
 public:
  CertList() = default;
  CertList(const CertList&) = delete;
  CertList& operator=(const CertList&) = delete;
  ~CertList() { Clear(); }

  // |exists_text| is the message of a certificate present already.
  int Add(X509* cert, StoreErrors& errors, const char* unit, const char* exists_text);
  int Remove(X509* cert, StoreErrors& errors, const char* unit);
  int Find(const X509* cert, int* out_found) const;
  int First(X509** out_cert, StoreErrors& errors, const char* unit);
  int Next(X509** out_cert, StoreErrors& errors, const char* unit);
  int Count() const { return static_cast<int>(certs_.size()); }
  const std::list<X509*>& Certs() const { return certs_; }
  void Clear();

 private:
  std::list<X509*> certs_;
  std::list<X509*>::iterator current_;
  bool walking_ = false;
};

// Walks |source| and adds each certificate to |target| with its own add operation, going on
// over certificates present already. Returns 1.
int ImportStore(TSPKI_Store* target, TSPKI_Store* source);

// The operations of a store held in a CertList. |Ctx| has the members certs and errors, the
// source-unit name kUnit, ExistsText() (the message of a certificate present already) and a
// destructor that releases what it holds.
template <typename Ctx>
struct ListStoreOps {
  static Ctx& Of(void* ctx) { return *static_cast<Ctx*>(ctx); }
  static int Close(void** ctx) {
    delete static_cast<Ctx*>(*ctx);
    *ctx = nullptr;
    return TSPKI_OK;
  }
  static int Add(void* ctx, X509* cert) {
    return Of(ctx).certs.Add(cert, Of(ctx).errors, Ctx::kUnit, Of(ctx).ExistsText().c_str());
  }
  static int Remove(void* ctx, X509* cert) {
    return Of(ctx).certs.Remove(cert, Of(ctx).errors, Ctx::kUnit);
  }
  static int Find(void* ctx, X509* cert, int* out_found) {
    return Of(ctx).certs.Find(cert, out_found);
  }
  static int Count(void* ctx) { return Of(ctx).certs.Count(); }
  static const char* ErrorText(void* ctx) { return Of(ctx).errors.text; }
  static const char* ErrorLocation(void* ctx) { return Of(ctx).errors.location; }
  static int First(void* ctx, X509** out_cert) {
    return Of(ctx).certs.First(out_cert, Of(ctx).errors, Ctx::kUnit);
  }
  static int Next(void* ctx, X509** out_cert) {
    return Of(ctx).certs.Next(out_cert, Of(ctx).errors, Ctx::kUnit);
  }
  static constexpr TSPKI_StoreOps Table(int (*load)(void*), int (*save)(void*)) {
    return {load, save,  ImportStore, Close,         Add,   Remove,
            Find, Count, ErrorText,   ErrorLocation, First, Next};
  }
};

// The operation tables of the three types.
extern const TSPKI_StoreOps kFileStoreOps;
extern const TSPKI_StoreOps kMemoryStoreOps;
extern const TSPKI_StoreOps kSystemStoreOps;
int OpenFileStore(void** out_ctx, const char* path, int access);
int OpenMemoryStore(void** out_ctx);
int OpenSystemStore(void** out_ctx, const char* name);

}  // namespace tspki

#endif  // TSPKI_TSPKI_STORE_INTERNAL_H
