// CRL distribution points, the CRL check of a chain verification and the CRL file loader.
#include "TSPKI/tspki_crl.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "TSPKI/tspki_cert.h"
#include "TSPKI/tspki_message_internal.h"
#include "TSPKI/tspki_status.h"
#include "platform/nbos_file.h"

namespace {

std::atomic<TSPKI_CrlDownloader> g_downloader{nullptr};
std::atomic<TSPKI_CrlTempFolderProvider> g_folder_provider{nullptr};
std::atomic<TSPKI_CrlLogFunction> g_log{nullptr};
std::atomic<TSPKI_CrlCacheProvider> g_cache_provider{nullptr};

constexpr int kSeverityFailure = 1;
constexpr int kKindUri = 6;

using tspki_internal::Message;

void Log(const char* text) {
  TSPKI_CrlLogFunction log = g_log.load();
  if (log != nullptr && text != nullptr && text[0] != '\0') {
    log(text, kSeverityFailure);
  }
}

// Sets |error| on the context and asks its own callback whether to go on.
bool Report(X509_STORE_CTX* ctx, int error) {
  X509_STORE_CTX_set_error(ctx, error);
  X509_STORE_CTX_verify_cb callback = X509_STORE_CTX_get_verify_cb(ctx);
  return callback != nullptr && callback(0, ctx) != 0;
}

bool SelfIssued(X509* cert) { return X509_check_issued(cert, cert) == X509_V_OK; }

// Whether every critical extension of |crl| is an issuing distribution point.
bool OnlyCriticalIdp(X509_CRL* crl) {
  const int count = X509_CRL_get_ext_count(crl);
  for (int i = 0; i < count; ++i) {
    X509_EXTENSION* ext = X509_CRL_get_ext(crl, i);
    if (X509_EXTENSION_get_critical(ext) == 0) {
      continue;
    }
    char oid[80];
    OBJ_obj2txt(oid, sizeof(oid), X509_EXTENSION_get_object(ext), 1);
    if (std::strncmp(oid, "2.5.29.28", 9) != 0) {
      return false;
    }
  }
  return true;
}

bool HasCriticalExtension(X509_CRL* crl) {
  const int count = X509_CRL_get_ext_count(crl);
  for (int i = 0; i < count; ++i) {
    if (X509_EXTENSION_get_critical(X509_CRL_get_ext(crl, i)) != 0) {
      return true;
    }
  }
  return false;
}

// The certificate against the list: 1 not listed, 2 listed for removal, 0 refused.
int CertAgainstCrl(X509_STORE_CTX* ctx, X509_CRL* crl, X509* cert) {
  if (HasCriticalExtension(crl) && !OnlyCriticalIdp(crl)) {
    return Report(ctx, X509_V_ERR_UNHANDLED_CRITICAL_CRL_EXTENSION) ? 1 : 0;
  }
  X509_REVOKED* entry = nullptr;
  if (X509_CRL_get0_by_cert(crl, &entry, cert) == 1) {
    int critical = 0;
    ASN1_ENUMERATED* reason = static_cast<ASN1_ENUMERATED*>(
        X509_REVOKED_get_ext_d2i(entry, NID_crl_reason, &critical, nullptr));
    const long code = reason != nullptr ? ASN1_ENUMERATED_get(reason) : -1;
    ASN1_ENUMERATED_free(reason);
    if (code == CRL_REASON_REMOVE_FROM_CRL) {
      return 2;
    }
    X509_STORE_CTX_set_error(ctx, X509_V_ERR_CERT_REVOKED);
    return 0;
  }
  return 1;
}

bool CheckTime(X509_STORE_CTX* ctx, X509_CRL* crl) {
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
  time_t check_time = 0;
  time_t* when = nullptr;
  if ((X509_VERIFY_PARAM_get_flags(param) & X509_V_FLAG_USE_CHECK_TIME) != 0) {
    check_time = X509_VERIFY_PARAM_get_time(param);
    when = &check_time;
  }
  int cmp = X509_cmp_time(X509_CRL_get0_lastUpdate(crl), when);
  if (cmp == 0 && !Report(ctx, X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD)) {
    return false;
  }
  if (cmp > 0 && !Report(ctx, X509_V_ERR_CRL_NOT_YET_VALID)) {
    return false;
  }
  const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl);
  if (next != nullptr) {
    cmp = X509_cmp_time(next, when);
    if (cmp == 0 && !Report(ctx, X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD)) {
      return false;
    }
    if (cmp < 0 && !Report(ctx, X509_V_ERR_CRL_HAS_EXPIRED)) {
      return false;
    }
  }
  return true;
}

bool ReadWhole(const char* path, std::vector<unsigned char>* out) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    return false;
  }
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  if (ok) {
    out->resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (ok && done < out->size()) {
      const ssize_t got = read(fd, out->data() + done, out->size() - done);
      ok = got > 0;
      done += ok ? static_cast<size_t>(got) : 0;
    }
  }
  close(fd);
  return ok;
}

}  // namespace

void TSPKI_SetCrlDownloader(TSPKI_CrlDownloader downloader) { g_downloader = downloader; }
void TSPKI_SetCrlTempFolderProvider(TSPKI_CrlTempFolderProvider provider) {
  g_folder_provider = provider;
}
void TSPKI_SetCrlLogFunction(TSPKI_CrlLogFunction log) { g_log = log; }
void TSPKI_SetCrlCacheProvider(TSPKI_CrlCacheProvider provider) { g_cache_provider = provider; }

int TSPKI_CertGetCDPCount(X509* cert, int* out_count, STACK_OF(DIST_POINT)** out_list, char* msg,
                          int msg_size) {
  if (cert == nullptr || out_count == nullptr || out_list == nullptr) {
    Message(msg, msg_size, "Invalid parameters for %s.\n", "TSPKI_CertGetCDPCount");
    return TSPKI_E_INVALID;
  }
  *out_count = 0;
  *out_list = nullptr;
  const int at = X509_get_ext_by_NID(cert, NID_crl_distribution_points, -1);
  if (at < 0) {
    return TSPKI_OK;
  }
  X509_EXTENSION* ext = X509_get_ext(cert, at);
  if (ext == nullptr) {
    Message(msg, msg_size, "openssl error (code %s %d).\n", "X509_get_ext", 1);
    return TSPKI_E_OPENSSL;
  }
  auto* list = static_cast<STACK_OF(DIST_POINT)*>(X509V3_EXT_d2i(ext));
  if (list == nullptr) {
    ERR_clear_error();
    Message(msg, msg_size, "openssl error (code %s %d).\n", "X509V3_EXT_d2i", 1);
    return TSPKI_E_OPENSSL;
  }
  *out_count = sk_DIST_POINT_num(list);
  *out_list = list;
  return TSPKI_OK;
}

int TSPKI_CertGetCDPValue(STACK_OF(DIST_POINT)* list, int index, char* url, int url_size,
                          int* out_kind, char* msg, int msg_size) {
  if (list == nullptr || url == nullptr || url_size < 1 || out_kind == nullptr || index < 0) {
    Message(msg, msg_size, "Invalid parameters for %s.\n", "TSPKI_CertGetCDPValue");
    return TSPKI_E_INVALID;
  }
  DIST_POINT* point = index < sk_DIST_POINT_num(list) ? sk_DIST_POINT_value(list, index) : nullptr;
  if (point == nullptr) {
    Message(msg, msg_size, "openssl error (code %s %d).\n", "sk_DIST_POINT_value", 1);
    return TSPKI_E_OPENSSL;
  }
  if (point->distpoint == nullptr || point->distpoint->type != 0) {
    return TSPKI_CDP_NONE;
  }
  GENERAL_NAMES* names = point->distpoint->name.fullname;
  const int count = sk_GENERAL_NAME_num(names);
  for (int i = 0; i < count; ++i) {
    const int rc = TSPKI_SubjectAltNameGetText(names, i, url, url_size, out_kind);
    if (rc != TSPKI_OK) {
      return rc;
    }
    if (*out_kind == kKindUri && strncasecmp(url, "HTTP", 4) == 0) {
      return TSPKI_OK;
    }
    Message(msg, msg_size, "CDP not supported (CDP %s).\n", url);
  }
  url[0] = '\0';
  return TSPKI_CDP_NONE;
}

int TSPKI_FreeCDPs(STACK_OF(DIST_POINT)** list) {
  if (list != nullptr && *list != nullptr) {
    sk_DIST_POINT_pop_free(*list, DIST_POINT_free);
    *list = nullptr;
  }
  return TSPKI_OK;
}

int TSPKI_CrlLoadFile(const char* path, X509_CRL** out_crl, char* msg, int msg_size) {
  if (path == nullptr || out_crl == nullptr) {
    return TSPKI_CRL_READ;
  }
  *out_crl = nullptr;
  std::vector<unsigned char> bytes;
  const bool read = ReadWhole(path, &bytes);
  X509_CRL* crl = nullptr;
  if (read) {
    const unsigned char* cursor = bytes.data();
    crl = d2i_X509_CRL(nullptr, &cursor, static_cast<long>(bytes.size()));
    if (crl == nullptr) {
      ERR_clear_error();
      BIO* pem = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
      if (pem == nullptr) {
        Message(msg, msg_size, "Error reading CRL from %s .\n", path);
      } else {
        crl = PEM_read_bio_X509_CRL(pem, nullptr, nullptr, nullptr);
        BIO_free(pem);
        if (crl == nullptr) {
          ERR_clear_error();
          Message(msg, msg_size, "Error loading CRL from %s, Invalid format.\n", path);
        }
      }
    }
    OPENSSL_cleanse(bytes.data(), bytes.size());
  }
  if (!read) {
    return TSPKI_CRL_READ;
  }
  if (crl == nullptr) {
    return TSPKI_CRL_FORMAT;
  }
  *out_crl = crl;
  return TSPKI_OK;
}

int TSPKI_CrlCheck(X509_STORE_CTX* ctx, X509_CRL* crl) {
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx);
  const int depth = X509_STORE_CTX_get_error_depth(ctx);
  const int last = sk_X509_num(chain) - 1;
  X509* issuer = nullptr;
  if (depth < last) {
    issuer = sk_X509_value(chain, depth + 1);
  } else {
    issuer = sk_X509_value(chain, last);
    if (issuer == nullptr || !SelfIssued(issuer)) {
      if (!Report(ctx, X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER)) {
        return 0;
      }
    }
  }
  if (issuer != nullptr) {
    if ((X509_get_extension_flags(issuer) & EXFLAG_KUSAGE) != 0 &&
        (X509_get_key_usage(issuer) & KU_CRL_SIGN) == 0 &&
        !Report(ctx, X509_V_ERR_KEYUSAGE_NO_CRL_SIGN)) {
      return 0;
    }
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    if (key == nullptr) {
      if (!Report(ctx, X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY)) {
        return 0;
      }
    } else if (X509_CRL_verify(crl, key) <= 0) {
      ERR_clear_error();
      if (!Report(ctx, X509_V_ERR_CRL_SIGNATURE_FAILURE)) {
        return 0;
      }
    }
  }
  return CheckTime(ctx, crl) ? 1 : 0;
}

int TSPKI_CrlVerifyCallback(int ok, X509_STORE_CTX* ctx) {
  if (ok != 0 || ctx == nullptr || X509_STORE_CTX_get_error(ctx) != X509_V_ERR_UNABLE_TO_GET_CRL) {
    return ok;
  }
  // No cache provider exists in this system; every missing list is fetched anew.
  char msg[TSPKI_CRL_MSG_SIZE] = "";
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx);
  X509* cert = sk_X509_value(chain, X509_STORE_CTX_get_error_depth(ctx));
  STACK_OF(DIST_POINT)* points = nullptr;
  int count = 0;
  if (cert == nullptr ||
      TSPKI_CertGetCDPCount(cert, &count, &points, msg, sizeof(msg)) != TSPKI_OK) {
    Log(msg);
    return 0;
  }
  char url[TSPKI_CRL_URL_SIZE] = "";
  bool found = false;
  for (int i = 0; i < count && !found; ++i) {
    int kind = 0;
    msg[0] = '\0';
    const int rc = TSPKI_CertGetCDPValue(points, i, url, sizeof(url), &kind, msg, sizeof(msg));
    if (rc == TSPKI_OK) {
      found = true;
    } else if (rc != TSPKI_CDP_NONE) {
      Log(msg);
    }
  }
  int verdict = 0;
  char path[TSPKI_CRL_PATH_SIZE] = "";
  bool have_path = false;
  X509_CRL* crl = nullptr;
  do {
    if (!found) {
      if (SelfIssued(cert)) {
        verdict = 1;
      } else {
        Log("No supported CDP found for certificate.\n");
      }
      break;
    }
    TSPKI_CrlDownloader downloader = g_downloader.load();
    if (downloader == nullptr) {
      break;
    }
    char folder[TSPKI_CRL_PATH_SIZE] = "";
    TSPKI_CrlTempFolderProvider provider = g_folder_provider.load();
    if (provider != nullptr) {
      msg[0] = '\0';
      if (provider(folder, sizeof(folder), msg, sizeof(msg)) != 0) {
        Log(msg);
        break;
      }
    }
    // Without a folder of the caller's, the name lies in the per-user private folder (0700);
    // the downloader creates the file exclusively.
    if (nbos_make_temp_file_name(path, folder[0] != '\0' ? folder : nullptr, sizeof(path)) ==
        nullptr) {
      if (folder[0] != '\0') {
        Message(msg, sizeof(msg), "Error writing CRL to %s (code %d).\n", folder, errno);
      } else {
        // The private folder is refused when another user made it first, or it is a link or
        // open to others: the download has nowhere to go.
        char own[TSPKI_CRL_PATH_SIZE] = "";
        nbos_private_temp_dir_name(own, sizeof(own));
        Message(msg, sizeof(msg),
                "the private temporary folder %s is refused; set TMPDIR to a folder of your "
                "own.\n",
                own);
      }
      Log(msg);
      break;
    }
    have_path = true;
    msg[0] = '\0';
    if (downloader(url, path, msg, sizeof(msg)) != 0) {
      Log(msg);
      break;
    }
    msg[0] = '\0';
    if (TSPKI_CrlLoadFile(path, &crl, msg, sizeof(msg)) != TSPKI_OK) {
      Log(msg);
      break;
    }
    if (TSPKI_CrlCheck(ctx, crl) != 1) {
      Message(msg, sizeof(msg), "Invalid CRL downloaded, CDP %s (code %d).\n", url,
              X509_STORE_CTX_get_error(ctx));
      Log(msg);
      break;
    }
    verdict = CertAgainstCrl(ctx, crl, cert);
  } while (false);
  if (verdict != 0) {
    // The missing list was found and passed: the verification goes on as verified.
    X509_STORE_CTX_set_error(ctx, X509_V_OK);
  }
  TSPKI_FreeCDPs(&points);
  if (have_path) {
    unlink(path);
  }
  X509_CRL_free(crl);
  return verdict;
}
