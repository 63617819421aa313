// The store record's dispatch, the shared certificate list and the memory store.
#include "TSPKI/tspki_store.h"

#include <cstdio>
#include <new>

#include "TSPKI/tspki_store_internal.h"

namespace tspki {

int StoreErrors::Set(const char* unit, int line, int code, const char* message) {
  std::snprintf(text, sizeof(text), "%s. (Code: %d)", message, code);
  std::snprintf(location, sizeof(location), "(File: %s, Line: %d)", unit, line);
  return code;
}

void CertList::Clear() {
  for (X509* cert : certs_) {
    X509_free(cert);
  }
  certs_.clear();
  walking_ = false;
}

int CertList::Find(const X509* cert, int* out_found) const {
  if (cert == nullptr || out_found == nullptr) {
    return TSPKI_E_INVALID;
  }
  *out_found = 0;
  for (const X509* held : certs_) {
    if (X509_cmp(held, cert) == 0) {
      *out_found = 1;
      break;
    }
  }
  return TSPKI_OK;
}

int CertList::Add(X509* cert, StoreErrors& errors, const char* unit, const char* exists_text) {
  if (cert == nullptr) {
    return errors.Set(unit, __LINE__, TSPKI_E_INVALID, "Invalid parameters");
  }
  int found = 0;
  Find(cert, &found);
  if (found != 0) {
    return errors.Set(unit, __LINE__, TSPKI_E_CERT_EXISTS, exists_text);
  }
  X509* copy = X509_dup(cert);
  if (copy == nullptr) {
    return errors.Set(unit, __LINE__, TSPKI_E_OPENSSL, "Unable to replicate user certificate");
  }
  try {
    certs_.push_front(copy);
  } catch (const std::bad_alloc&) {
    X509_free(copy);
    return errors.Set(unit, __LINE__, TSPKI_E_MEMORY, "Unable to allocate memory");
  }
  return TSPKI_OK;
}

int CertList::Remove(X509* cert, StoreErrors& errors, const char* unit) {
  if (certs_.empty()) {
    return errors.Set(unit, __LINE__, TSPKI_E_STORE_EMPTY, "Store is empty");
  }
  for (auto it = certs_.begin(); it != certs_.end(); ++it) {
    if (cert != nullptr && X509_cmp(*it, cert) == 0) {
      if (walking_ && it == current_) {
        walking_ = false;
      }
      X509_free(*it);
      certs_.erase(it);
      return TSPKI_OK;
    }
  }
  return errors.Set(unit, __LINE__, TSPKI_E_CERT_ABSENT,
                    "Requested certificate is not found in the store");
}

int CertList::First(X509** out_cert, StoreErrors& errors, const char* unit) {
  if (out_cert == nullptr) {
    return errors.Set(unit, __LINE__, TSPKI_E_INVALID, "Invalid parameters");
  }
  if (certs_.empty()) {
    walking_ = false;
    return errors.Set(unit, __LINE__, TSPKI_E_STORE_EMPTY, "Store is empty");
  }
  current_ = certs_.begin();
  walking_ = true;
  *out_cert = *current_;
  return TSPKI_OK;
}

int CertList::Next(X509** out_cert, StoreErrors& errors, const char* unit) {
  if (out_cert == nullptr) {
    return errors.Set(unit, __LINE__, TSPKI_E_INVALID, "Invalid parameters");
  }
  if (!walking_) {
    return errors.Set(unit, __LINE__, TSPKI_E_STORE_EMPTY, "Store is empty");
  }
  ++current_;
  if (current_ == certs_.end()) {
    walking_ = false;
    return errors.Set(unit, __LINE__, TSPKI_E_STORE_EOF, "Reached store EOF");
  }
  *out_cert = *current_;
  return TSPKI_OK;
}

int ImportStore(TSPKI_Store* target, TSPKI_Store* source) {
  if (target == nullptr || source == nullptr) {
    return TSPKI_E_INVALID;
  }
  X509* cert = nullptr;
  int rc = TSPKI_StoreGetFirstCert(source, &cert);
  while (rc == TSPKI_OK) {
    const int added = TSPKI_StoreAddCert(target, cert);
    if (added != TSPKI_OK && added != TSPKI_E_CERT_EXISTS) {
      break;
    }
    rc = TSPKI_StoreGetNextCert(source, &cert);
  }
  return TSPKI_OK;
}

namespace {

struct MemoryContext {
  static constexpr char kUnit[] = "TSPKIStoreMem";
  std::string ExistsText() const { return "Certificate already exists in store"; }
  CertList certs;
  StoreErrors errors;
};

int MemOk(void*) { return TSPKI_OK; }

}  // namespace

const TSPKI_StoreOps kMemoryStoreOps = ListStoreOps<MemoryContext>::Table(MemOk, MemOk);

int OpenMemoryStore(void** out_ctx) {
  *out_ctx = new (std::nothrow) MemoryContext();
  return *out_ctx != nullptr ? TSPKI_OK : TSPKI_E_MEMORY;
}

}  // namespace tspki

using namespace tspki;

int TSPKI_StoreOpen(int type, TSPKI_Store** out_store, const char* name, int access) {
  if (out_store == nullptr) {
    return TSPKI_E_INVALID;
  }
  *out_store = nullptr;
  auto* store = new (std::nothrow) TSPKI_Store{nullptr, nullptr};
  if (store == nullptr) {
    return TSPKI_E_MEMORY;
  }
  int rc = TSPKI_E_NOT_SUPPORTED;
  switch (type) {
    case TSPKI_STORE_FILE:
      store->ops = &kFileStoreOps;
      rc = OpenFileStore(&store->ctx, name, access);
      break;
    case TSPKI_STORE_SYSTEM:
      store->ops = &kSystemStoreOps;
      rc = OpenSystemStore(&store->ctx, name);
      break;
    case TSPKI_STORE_MEMORY:
      store->ops = &kMemoryStoreOps;
      rc = OpenMemoryStore(&store->ctx);
      break;
    default:
      break;
  }
  if (rc != TSPKI_OK) {
    delete store;
    return rc;
  }
  *out_store = store;
  return TSPKI_OK;
}

int TSPKI_StoreClose(TSPKI_Store** store) {
  if (store == nullptr || *store == nullptr) {
    return TSPKI_E_INVALID;
  }
  const int rc = (*store)->ops->Close(&(*store)->ctx);
  delete *store;
  *store = nullptr;
  return rc;
}

namespace {

bool Usable(const TSPKI_Store* store) { return store != nullptr && store->ctx != nullptr; }

}  // namespace

int TSPKI_StoreLoad(TSPKI_Store* store) {
  return Usable(store) ? store->ops->Load(store->ctx) : TSPKI_E_INVALID;
}

int TSPKI_StoreSave(TSPKI_Store* store) {
  return Usable(store) ? store->ops->Save(store->ctx) : TSPKI_E_INVALID;
}

int TSPKI_StoreImport(TSPKI_Store* store, TSPKI_Store* source) {
  if (!Usable(store) || !Usable(source)) {
    return TSPKI_E_INVALID;
  }
  return store->ops->Import != nullptr ? store->ops->Import(store, source) : TSPKI_E_NOT_SUPPORTED;
}

int TSPKI_StoreAddCert(TSPKI_Store* store, X509* cert) {
  return Usable(store) ? store->ops->AddCert(store->ctx, cert) : TSPKI_E_INVALID;
}

int TSPKI_StoreRemoveCert(TSPKI_Store* store, X509* cert) {
  return Usable(store) ? store->ops->RemoveCert(store->ctx, cert) : TSPKI_E_INVALID;
}

int TSPKI_StoreFindCert(TSPKI_Store* store, X509* cert, int* out_found) {
  return Usable(store) ? store->ops->FindCert(store->ctx, cert, out_found) : TSPKI_E_INVALID;
}

int TSPKI_StoreGetCount(TSPKI_Store* store) {
  return Usable(store) ? store->ops->GetCount(store->ctx) : -1;
}

int TSPKI_StoreGetFirstCert(TSPKI_Store* store, X509** out_cert) {
  return Usable(store) ? store->ops->GetFirstCert(store->ctx, out_cert) : TSPKI_E_INVALID;
}

int TSPKI_StoreGetNextCert(TSPKI_Store* store, X509** out_cert) {
  return Usable(store) ? store->ops->GetNextCert(store->ctx, out_cert) : TSPKI_E_INVALID;
}

const char* TSPKI_StoreGetErrorText(TSPKI_Store* store) {
  return Usable(store) ? store->ops->GetErrorText(store->ctx) : nullptr;
}

const char* TSPKI_StoreGetErrorLocation(TSPKI_Store* store) {
  return Usable(store) ? store->ops->GetErrorLocation(store->ctx) : nullptr;
}
