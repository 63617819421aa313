// Fuzzes the certificate stores: a file store's PEM file (TSPKI_StoreLoad of a file store) and
// a system store's folder of "<name>.pem" certificates with "<name>.key" private keys beside
// them (ReadSystemStore, LoadStoreKey), with the reads of every certificate found (subject and
// issuer texts, common name, subject alternative names, fingerprint, key size, validity, the
// host-name match).
//
// Property: a file store that loads, saved into a new file store and loaded from it, holds the
// same certificates.
//
// Input: a byte of settings (bit 0: a system store folder, else a file store), then the file's
// bytes; for a folder, the certificate file and the key file are separated by the first line
// "--KEY--".
#include <openssl/x509.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "TSPKI/tspki_cert.h"
#include "TSPKI/tspki_status.h"
#include "TSPKI/tspki_store.h"
#include "TSPKI/tspki_store_folders.h"
#include "fuzz/FuzzInput.h"

namespace {

std::string Der(X509* cert) {
  unsigned char* der = nullptr;
  const int len = i2d_X509(cert, &der);
  FUZZ_CHECK(len > 0);
  std::string out(reinterpret_cast<const char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  return out;
}

// Every read a user of the store makes of a certificate.
void ReadAll(X509* cert) {
  for (char* text : {TSPKI_CertGetSubjectText(cert, TSPKI_NAME_TEXT_FLAGS),
                     TSPKI_CertGetIssuerText(cert, TSPKI_NAME_TEXT_FLAGS)}) {
    std::free(text);
  }
  char buf[256];
  (void)TSPKI_CertGetCommonName(cert, buf, sizeof buf);
  int count = 0;
  GENERAL_NAMES* names = nullptr;
  if (TSPKI_CertGetSubjectAltNames(cert, &count, &names) == TSPKI_OK) {
    for (int i = 0; i < count; ++i) {
      int kind = 0;
      (void)TSPKI_SubjectAltNameGetText(names, i, buf, sizeof buf, &kind);
      (void)TSPKI_SubjectAltNameGetText(names, i, buf, 3, &kind);
    }
    TSPKI_FreeSubjectAltNames(&names);
  }
  unsigned char digest[64];
  (void)TSPKI_CertGetFingerprint(cert, 0, sizeof digest, digest);
  (void)TSPKI_CertGetKeyBits(cert);
  struct tm when = {};
  (void)TSPKI_CertGetNotBefore(cert, &when);
  (void)TSPKI_CertGetNotAfter(cert, &when);
  int match = 0;
  (void)TSPKI_CertMatchHostName(cert, "vault.example", "10.1.2.3", &match);
}

// The certificates of the file store at |path| (sorted DER), or false when it does not load.
bool LoadFileStore(const std::string& path, std::vector<std::string>* out_ders) {
  TSPKI_Store* store = nullptr;
  FUZZ_CHECK(TSPKI_StoreOpen(TSPKI_STORE_FILE, &store, path.c_str(), TSPKI_ACCESS_READ) ==
             TSPKI_OK);
  const bool loaded = TSPKI_StoreLoad(store) == TSPKI_OK;
  const int count = TSPKI_StoreGetCount(store);
  X509* cert = nullptr;
  for (int rc = TSPKI_StoreGetFirstCert(store, &cert); rc == TSPKI_OK;
       rc = TSPKI_StoreGetNextCert(store, &cert)) {
    ReadAll(cert);
    out_ders->push_back(Der(cert));
  }
  FUZZ_CHECK(static_cast<int>(out_ders->size()) == std::max(count, 0));
  TSPKI_StoreClose(&store);
  std::sort(out_ders->begin(), out_ders->end());
  return loaded;
}

void CheckFileStore(std::string_view bytes) {
  const std::string path = (fuzzinput::ScratchFolder() / "store.pem").string();
  fuzzinput::WriteFile(path, bytes);
  std::vector<std::string> ders;
  if (!LoadFileStore(path, &ders)) {
    return;
  }
  const std::string copy = (fuzzinput::ScratchFolder() / "copy.pem").string();
  TSPKI_Store* store = nullptr;
  FUZZ_CHECK(TSPKI_StoreOpen(TSPKI_STORE_FILE, &store, copy.c_str(), TSPKI_ACCESS_CREATE) ==
             TSPKI_OK);
  for (const std::string& der : ders) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    FUZZ_CHECK(cert != nullptr);
    FUZZ_CHECK(TSPKI_StoreAddCert(store, cert) == TSPKI_OK);
    X509_free(cert);
  }
  FUZZ_CHECK(TSPKI_StoreSave(store) == TSPKI_OK);
  TSPKI_StoreClose(&store);
  std::vector<std::string> again;
  FUZZ_CHECK(LoadFileStore(copy, &again));
  FUZZ_CHECK(again == ders);
}

void CheckFolderStore(std::string_view bytes) {
  const std::filesystem::path user = fuzzinput::ScratchFolder() / "stores";
  std::error_code ignored;
  std::filesystem::remove_all(user, ignored);
  ::mkdir(user.c_str(), 0700);
  ::mkdir((user / "MY").c_str(), 0700);
  const size_t split = bytes.find("\n--KEY--\n");
  fuzzinput::WriteFile(user / "MY" / "cert.pem", bytes.substr(0, split));
  if (split != std::string_view::npos) {
    const std::filesystem::path key = user / "MY" / "cert.key";
    fuzzinput::WriteFile(key, bytes.substr(split + 9));
    ::chmod(key.c_str(), 0600);
  }
  std::vector<tspki::StoreEntry> entries;
  if (tspki::ReadSystemStore(tspki::StoreScope::kUser, "MY", entries) != TSPKI_OK) {
    return;
  }
  for (const tspki::StoreEntry& entry : entries) {
    ReadAll(entry.cert.get());
    for (const char* pin : {static_cast<const char*>(nullptr), "1234"}) {
      EVP_PKEY* key = nullptr;
      if (tspki::LoadStoreKey(tspki::StoreScope::kUser, entry, pin, &key) == TSPKI_OK) {
        FUZZ_CHECK(key != nullptr);
        EVP_PKEY_free(key);
      }
    }
  }
  TSPKI_Store* store = nullptr;
  if (TSPKI_StoreOpen(TSPKI_STORE_SYSTEM, &store, "MY", 0) == TSPKI_OK) {
    X509* cert = nullptr;
    size_t walked = 0;
    for (int rc = TSPKI_StoreGetFirstCert(store, &cert); rc == TSPKI_OK;
         rc = TSPKI_StoreGetNextCert(store, &cert)) {
      ++walked;
    }
    FUZZ_CHECK(walked == entries.size());
    TSPKI_StoreClose(&store);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  const std::filesystem::path user = fuzzinput::ScratchFolder() / "stores";
  TSPKI_SetStoreFolders(user.c_str(), (fuzzinput::ScratchFolder() / "machine").c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Input in(data, size);
  const uint8_t settings = in.Byte();
  if ((settings & 1) != 0) {
    CheckFolderStore(in.RestText());
  } else {
    CheckFileStore(in.RestText());
  }
  return 0;
}
