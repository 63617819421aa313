// The system store: read access to a named store of the current user (tspki_store_folders.h).
#include <new>
#include <vector>

#include "TSPKI/tspki_store_folders.h"
#include "TSPKI/tspki_store_internal.h"

namespace tspki {
namespace {

constexpr char kUnit[] = "TSPKIStoreWin";

struct SystemContext {
  std::vector<StoreEntry> entries;
  size_t next = 0;
  bool walking = false;
  StoreErrors errors;
};

SystemContext* Sys(void* ctx) { return static_cast<SystemContext*>(ctx); }

int SysOk(void*) { return TSPKI_OK; }

int SysClose(void** ctx) {
  delete Sys(*ctx);
  *ctx = nullptr;
  return TSPKI_OK;
}

int SysUnsupported(void*, X509*) { return TSPKI_E_NOT_SUPPORTED; }
int SysFind(void*, X509*, int*) { return TSPKI_E_NOT_SUPPORTED; }
int SysCount(void*) { return -1; }
const char* SysErrorText(void* ctx) { return Sys(ctx)->errors.text; }
const char* SysErrorLocation(void* ctx) { return Sys(ctx)->errors.location; }

int SysFirst(void* raw, X509** out_cert) {
  SystemContext& ctx = *Sys(raw);
  if (out_cert == nullptr) {
    return ctx.errors.Set(kUnit, __LINE__, TSPKI_E_INVALID, "Invalid parameters used");
  }
  ctx.walking = false;
  if (ctx.entries.empty()) {
    return ctx.errors.Set(kUnit, __LINE__, TSPKI_E_STORE_EMPTY, "Store is empty");
  }
  ctx.walking = true;
  ctx.next = 1;
  *out_cert = ctx.entries[0].cert.get();
  return TSPKI_OK;
}

int SysNext(void* raw, X509** out_cert) {
  SystemContext& ctx = *Sys(raw);
  if (out_cert == nullptr) {
    return ctx.errors.Set(kUnit, __LINE__, TSPKI_E_INVALID, "Invalid parameters used");
  }
  if (!ctx.walking) {
    return ctx.errors.Set(kUnit, __LINE__, TSPKI_E_INVALID,
                          "GetNextCert was called without previous call to GetFirstCert");
  }
  if (ctx.next >= ctx.entries.size()) {
    ctx.walking = false;
    // The system store's walk ends as an empty store does.
    return ctx.errors.Set(kUnit, __LINE__, TSPKI_E_STORE_EMPTY, "Store is empty");
  }
  *out_cert = ctx.entries[ctx.next++].cert.get();
  return TSPKI_OK;
}

}  // namespace

const TSPKI_StoreOps kSystemStoreOps = {
    SysOk,   SysOk,    nullptr,      SysClose,         SysUnsupported, SysUnsupported,
    SysFind, SysCount, SysErrorText, SysErrorLocation, SysFirst,       SysNext};

int OpenSystemStore(void** out_ctx, const char* name) {
  *out_ctx = nullptr;
  auto* ctx = new (std::nothrow) SystemContext();
  if (ctx == nullptr) {
    return TSPKI_E_MEMORY;
  }
  const int rc = ReadSystemStore(StoreScope::kUser, name, ctx->entries);
  if (rc != TSPKI_OK) {
    delete ctx;
    return rc;
  }
  *out_ctx = ctx;
  return TSPKI_OK;
}

}  // namespace tspki
