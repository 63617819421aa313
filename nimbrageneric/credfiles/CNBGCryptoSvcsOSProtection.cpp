#include "nimbrageneric/credfiles/CNBGCryptoSvcsOSProtection.h"

#include <errno.h>
#include <openssl/crypto.h>

#include <cstdio>
#include <vector>

#include "crypto/tscrypto_core.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"
#include "nimbrageneric/crypto/CryptoSignature.h"
#include "platform/DataProtection.h"

namespace {

constexpr char kClassName[] = "static CNBGCryptoSvcs";
constexpr char kSourceName[] = "CNBGCryptoSvcsOSProtection";
constexpr uint32_t kTraceMask = 8;

void Trace(int line, const char* format, const char* text) {
  CNBGLogsMgr* logs = CNBGLogsMgr::GetInstance();
  logs->SetLineInfo("Nimb", kClassName, kSourceName, line);
  logs->Log(kTraceMask, format, text);
}

// Throws the data protection's failure with the system's error number.
[[noreturn]] void ThrowProtectionFailure(const char* format, int error, int line) {
  char reason[96];
  std::snprintf(reason, sizeof(reason), format, error);
  throw CNBGExceptionAssertion(MuscleString(reason), error, 0, MuscleString(kClassName),
                               MuscleString("Nimb"), CNBGWinFSFileName(kSourceName), line);
}

// The protection's error number; never 0, so that a failure cannot read as success.
int LastError() { return errno != 0 ? errno : EIO; }

// A block of the data protection, wiped and released on every path.
struct LocalBlock {
  unsigned char* bytes = nullptr;
  uint32_t len = 0;
  ~LocalBlock() { nbos_local_free(bytes); }
};

}  // namespace

int NBGCreatePrivateKey(int asym_alg, tscrypto_asymkey** out_key) {
  *out_key = nullptr;
  const int rc = tscrypto_asymkey_generate(static_cast<uint32_t>(asym_alg),
                                           tscrypto_get_preferred_alg(TSCRYPTO_CLASS_RANDOM),
                                           nullptr, nullptr, out_key);
  if (rc != 0) {
    CNBGLogsMgr* logs = CNBGLogsMgr::GetInstance();
    logs->SetLineInfo("Nimb", kClassName, kSourceName, __LINE__);
    logs->Log(kTraceMask, "Create private key failed, code: %d", rc);
  }
  return rc;
}

int NBGCreateExportedPrivateKey(int asym_alg, CNBGDestructableBuffer& out) {
  out.Clear();
  tscrypto_asymkey* key = nullptr;
  std::vector<unsigned char> exported;
  bool ok = NBGCreatePrivateKey(asym_alg, &key) == 0;
  if (ok) {
    uint32_t size = 0;
    tscrypto_asymkey_export_size(key, &size);
    exported.resize(size);
    ok = size > 0 && tscrypto_asymkey_export(key, exported.size(), exported.data()) == 0;
  }
  if (ok) {
    out.Assign(exported.data(), static_cast<uint32_t>(exported.size()));
  }
  if (key != nullptr) {
    tscrypto_asymkey_free(&key);
  }
  if (!exported.empty()) {
    OPENSSL_cleanse(exported.data(), exported.size());
  }
  if (!ok) {
    Trace(__LINE__, "%s", "Failed getting private key from file");
    return -1;
  }
  return 0;
}

int NBGFindSignatureAlgorithm(std::string name) {
  return CryptoSignature::GetSignatureAlgorithmId(name);
}

void NBGProtectBuffer(const CNBGDestructableBuffer& data, const CNBGDestructableBuffer& entropy,
                      CNBGDestructableBuffer& out, bool machine_scope) {
  LocalBlock blob;
  // The protection reads the caller's bytes in place: no extra copy of the secret to wipe.
  errno = 0;
  if (!nbos_protect_data(data.GetData(), data.GetSize(), entropy.GetData(), entropy.GetSize(),
                         machine_scope ? 1 : 0, &blob.bytes, &blob.len)) {
    ThrowProtectionFailure("ProtectBuffer failed (Code: %d)", LastError(), __LINE__);
  }
  out.Assign(blob.bytes, blob.len);
}

void NBGUnprotectBuffer(const CNBGDestructableBuffer& blob, const CNBGDestructableBuffer& entropy,
                        CNBGDestructableBuffer& out, bool machine_scope) {
  LocalBlock plain;  // wiped before it is released
  errno = 0;
  if (!nbos_unprotect_data(blob.GetData(), blob.GetSize(), entropy.GetData(), entropy.GetSize(),
                           machine_scope ? 1 : 0, &plain.bytes, &plain.len)) {
    ThrowProtectionFailure("UnprotectBuffer failed (Code: %d)", LastError(), __LINE__);
  }
  out.Assign(plain.bytes, plain.len);
}

const char* NBGProtectionFailureReason() { return nbos_data_protection_failure_reason(); }
