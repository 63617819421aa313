// Selection of the user's certificate by identity or by choice, and the enumeration of the
// certificate-authority stores.
#include "TSPKI/tspki_select.h"

#include <openssl/bn.h>
#include <openssl/err.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "TSPKI/tspki_cert.h"
#include "TSPKI/tspki_select_console.h"
#include "TSPKI/tspki_store_folders.h"
#include "crypto/OsslPtr.h"

namespace tspki {
namespace {

// The most rows a tab shows.
constexpr size_t kMaxRows = 128;

struct Identity {
  const uint8_t* issuer = nullptr;
  uint32_t issuer_len = 0;
  const uint8_t* serial = nullptr;
  uint32_t serial_len = 0;
};

// Reads the identity of the request's buffer, checking that both offsets stay inside it.
bool ReadIdentity(const TSPKI_CertSelectRequest& request, Identity& out) {
  if (request.identity_capacity < sizeof(CERT_INFO)) {
    return false;
  }
  CERT_INFO info;
  std::memcpy(&info, request.identity, sizeof(info));
  const uint64_t room = request.identity_capacity - sizeof(CERT_INFO);
  const auto issuer_at = reinterpret_cast<uintptr_t>(info.Issuer.pbData);
  const auto serial_at = reinterpret_cast<uintptr_t>(info.SerialNumber.pbData);
  if (issuer_at > room || info.Issuer.cbData > room - issuer_at || serial_at > room ||
      info.SerialNumber.cbData > room - serial_at) {
    return false;
  }
  const auto* data = static_cast<const uint8_t*>(request.identity) + sizeof(CERT_INFO);
  out.issuer = data + issuer_at;
  out.issuer_len = info.Issuer.cbData;
  out.serial = data + serial_at;
  out.serial_len = info.SerialNumber.cbData;
  return true;
}

// The serial number as the identity holds it: least significant byte first, without sign.
BignumPtr SerialOf(X509* cert) {
  BignumPtr serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
  if (serial) {
    BN_set_negative(serial.get(), 0);
  }
  return serial;
}

// Issuers compare by their canonical form, so that the string types of the encoding (a name
// built from text against the certificate's own) do not matter.
bool Matches(X509* cert, const X509_NAME* issuer, const BIGNUM* serial) {
  BignumPtr own = SerialOf(cert);
  return own && X509_NAME_cmp(X509_get_issuer_name(cert), issuer) == 0 &&
         BN_cmp(own.get(), serial) == 0;
}

struct Chosen {
  X509* cert = nullptr;
  TSPKI_ExtKey* key = nullptr;
  ~Chosen() {
    X509_free(cert);
    if (key != nullptr) {
      TSPKI_ExtKeyRelease(&key);
    }
  }
};

// Takes the certificate of |entry| and, when |want_key|, its private key with |pin|.
int Take(StoreScope scope, const StoreEntry& entry, bool want_key, const char* pin, Chosen& out) {
  X509* cert = X509_dup(entry.cert.get());
  if (cert == nullptr) {
    return TSPKI_E_SYSTEM_STORE;
  }
  if (!want_key) {
    X509_free(out.cert);
    out.cert = cert;
    return TSPKI_OK;
  }
  EVP_PKEY* key = nullptr;
  const int rc = LoadStoreKey(scope, entry, pin, &key);
  if (rc != TSPKI_OK) {
    X509_free(cert);
    return rc;
  }
  // The key must be the certificate's own.
  if (X509_check_private_key(cert, key) != 1) {
    ERR_clear_error();
    EVP_PKEY_free(key);
    X509_free(cert);
    return TSPKI_E_NO_KEY;
  }
  TSPKI_ExtKey* ext = TSPKI_NewStoreKey(key, TSPKI_CertGetKeyBits(cert));
  if (ext == nullptr) {
    EVP_PKEY_free(key);
    X509_free(cert);
    return TSPKI_E_KEY_MEMORY;
  }
  X509_free(out.cert);
  if (out.key != nullptr) {
    TSPKI_ExtKeyRelease(&out.key);
  }
  out.cert = cert;
  out.key = ext;
  return TSPKI_OK;
}

// The look-up: the local machine's "MY" store first, then the current user's. A store folder
// that fails its checks leaves in |refusal| which folder and why: the machine's is gone past,
// the user's ends the look-up.
int LookUp(const Identity& id, bool want_key, const char* pin, Chosen& out, std::string& refusal) {
  const unsigned char* cursor = id.issuer;
  std::unique_ptr<X509_NAME, void (*)(X509_NAME*)> issuer(
      d2i_X509_NAME(nullptr, &cursor, static_cast<long>(id.issuer_len)), X509_NAME_free);
  BignumPtr serial(BN_lebin2bn(id.serial, static_cast<int>(id.serial_len), nullptr));
  if (!issuer || !serial || cursor != id.issuer + id.issuer_len) {
    ERR_clear_error();
    return TSPKI_E_CERT_NOT_FOUND;
  }
  for (const StoreScope scope : {StoreScope::kMachine, StoreScope::kUser}) {
    std::vector<StoreEntry> entries;
    std::string why;
    if (ReadSystemStore(scope, "MY", entries, &why) != TSPKI_OK) {
      refusal += (refusal.empty() ? "" : " ") +
                 (why.empty() ? std::string("The \"MY\" store cannot be read.") : why);
      if (scope == StoreScope::kUser) {
        return TSPKI_E_MY_STORE;
      }
      continue;
    }
    for (const StoreEntry& entry : entries) {
      if (Matches(entry.cert.get(), issuer.get(), serial.get())) {
        return Take(scope, entry, want_key, pin, out);
      }
    }
  }
  return TSPKI_E_CERT_NOT_FOUND;
}

// Writes the identity of |cert| into the request's buffer, or zeroes the buffer when it does
// not fit.
void WriteIdentity(X509* cert, TSPKI_CertSelectRequest& request) {
  if (request.identity == nullptr) {
    return;
  }
  auto* buffer = static_cast<uint8_t*>(request.identity);
  unsigned char* issuer = nullptr;
  const int issuer_len = i2d_X509_NAME(X509_get_issuer_name(cert), &issuer);
  BignumPtr serial = SerialOf(cert);
  const int serial_len =
      serial ? (BN_num_bytes(serial.get()) > 0 ? BN_num_bytes(serial.get()) : 1) : -1;
  const uint64_t needed = uint64_t{sizeof(CERT_INFO)} + static_cast<uint64_t>(issuer_len) +
                          static_cast<uint64_t>(serial_len);
  if (issuer_len <= 0 || serial_len <= 0 || needed > request.identity_capacity) {
    std::memset(buffer, 0, request.identity_capacity);
  } else {
    CERT_INFO info{};
    info.Issuer.cbData = static_cast<uint32_t>(issuer_len);
    info.Issuer.pbData = nullptr;  // offset 0
    info.SerialNumber.cbData = static_cast<uint32_t>(serial_len);
    info.SerialNumber.pbData = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(issuer_len));
    std::memcpy(buffer, &info, sizeof(info));
    std::memcpy(buffer + sizeof(CERT_INFO), issuer, static_cast<size_t>(issuer_len));
    BN_bn2lebinpad(serial.get(), buffer + sizeof(CERT_INFO) + issuer_len, serial_len);
  }
  OPENSSL_free(issuer);
  ERR_clear_error();
}

bool IsEndEntity(X509* cert) {
  const uint32_t flags = X509_get_extension_flags(cert);
  return (flags & EXFLAG_BCONS) != 0 && (flags & EXFLAG_CA) == 0;
}

std::string& LastRefusal() {
  thread_local std::string refusal;
  return refusal;
}

// The console choice over "MY" and, without a key, "AddressBook" with the end-entity
// certificates of "CA".
// A store that cannot be read leaves in |refusal| which folder and why.
int Choose(TSPKI_CertSelectRequest& request, Chosen& out, std::string& refusal) {
  const bool want_key = request.out_key != nullptr;
  std::vector<StoreEntry> personal;
  if (ReadSystemStore(StoreScope::kUser, "MY", personal, &refusal) != TSPKI_OK) {
    return TSPKI_E_SYSTEM_STORE;
  }
  std::vector<SelectTab> tabs(1);
  tabs[0].caption = "Personal";
  for (const StoreEntry& entry : personal) {
    if (tabs[0].entries.size() < kMaxRows) {
      tabs[0].entries.push_back(&entry);
    }
  }
  std::vector<StoreEntry> others;
  std::vector<StoreEntry> authorities;
  if (!want_key) {
    std::string why;
    if (ReadSystemStore(StoreScope::kUser, "AddressBook", others, &why) != TSPKI_OK ||
        ReadSystemStore(StoreScope::kUser, "CA", authorities, &why) != TSPKI_OK) {
      std::fprintf(stderr, "%s\n",
                   why.empty() ? "The certificates of other people cannot be read." : why.c_str());
      others.clear();
      authorities.clear();
    }
    tabs.emplace_back();
    tabs[1].caption = "Other People";
    for (const StoreEntry& entry : others) {
      if (tabs[1].entries.size() < kMaxRows) {
        tabs[1].entries.push_back(&entry);
      }
    }
    for (const StoreEntry& entry : authorities) {
      if (tabs[1].entries.size() < kMaxRows && IsEndEntity(entry.cert.get())) {
        tabs[1].entries.push_back(&entry);
      }
    }
  }
  // A certificate chosen from the list uses no PIN.
  const int rc = ConsoleChoose(tabs, request.default_enabled != 0, &request.default_checked,
                               [&](const StoreEntry& entry) {
                                 return Take(StoreScope::kUser, entry, want_key, nullptr, out);
                               });
  if (rc == TSPKI_E_NO_CERTIFICATE) {
    std::fprintf(stderr, "%s\n", "There is no certificate to choose from.");
  }
  if (rc == TSPKI_OK) {
    WriteIdentity(out.cert, request);
  }
  return rc;
}

}  // namespace
}  // namespace tspki

using namespace tspki;

int TSPKI_SelectCertificate(void* /*module*/, void* /*owner*/, TSPKI_CertSelectRequest* request) {
  if (request == nullptr || request->size < sizeof(TSPKI_CertSelectRequest) ||
      request->out_cert == nullptr ||
      (request->identity != nullptr && request->identity_capacity < sizeof(CERT_INFO))) {
    return TSPKI_E_INVALID;
  }
  TSPKI_InitCapiKeyOps();
  const bool want_key = request->out_key != nullptr;
  Chosen chosen;
  std::string refusal;
  int result = TSPKI_E_NOT_SUPPORTED;
  bool done = false;
  if ((request->flags & TSPKI_SELECT_LOOKUP) != 0 && request->identity != nullptr) {
    Identity id;
    if (!ReadIdentity(*request, id)) {
      return TSPKI_E_INVALID;
    }
    result = LookUp(id, want_key, request->pin, chosen, refusal);
    done = result == TSPKI_OK || (request->flags & TSPKI_SELECT_DIALOG) == 0;
  }
  if (!done && (request->flags & TSPKI_SELECT_DIALOG) != 0) {
    std::string why;
    result = Choose(*request, chosen, why);
    refusal += (refusal.empty() || why.empty() ? "" : " ") + why;
  }
  LastRefusal() = refusal;
  if (result == TSPKI_OK) {
    *request->out_cert = chosen.cert;
    chosen.cert = nullptr;
    if (want_key) {
      *request->out_key = chosen.key;
      chosen.key = nullptr;
    }
  } else if (result == TSPKI_E_SYSTEM_STORE) {
    std::fprintf(stderr, "%s\n",
                 refusal.empty() ? "The certificate stores cannot be read." : refusal.c_str());
  }
  return result;
}

const char* TSPKI_LastStoreRefusal() { return LastRefusal().c_str(); }

int TSPKI_EnumWindowsAuthorityCerts(TSPKI_CertCallback callback, void* user_data) {
  if (callback == nullptr) {
    return TSPKI_E_INVALID;
  }
  TSPKI_InitCapiKeyOps();
  bool any = false;
  for (const char* name : {"CA", "ROOT"}) {
    std::vector<StoreEntry> entries;
    if (ReadSystemStore(StoreScope::kUser, name, entries) != TSPKI_OK) {
      return TSPKI_E_SYSTEM_STORE;
    }
    for (const StoreEntry& entry : entries) {
      if (callback(entry.cert.get(), user_data) != 0) {
        any = true;
      }
    }
  }
  return any ? TSPKI_OK : TSPKI_E_NO_CERTIFICATE;
}
