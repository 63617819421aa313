// The executors of the commands that the session server runs on its own, without a vault
// session: TIME, GENERATEPASSWORD, CREATELOGONFILE and the commands of the process's certificate
// trust list (CTLGETFILENAME, CTLLIST, CTLADDCERT, CTLREMOVECERT).
//
// The trust list is a file store of the PKI library (PEM certificates in one file), named by the
// CTLFILENAME that started the session server or by the last DEFINEFROMFILE.
#include <fcntl.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "TSPKI/tspki_store.h"
#include "crypto/tscrypto_core.h"
#include "crypto/tscrypto_password.h"
#include "crypto/tscrypto_rng.h"
#include "dorix/ExecutorFrame.h"
#include "dorix/MessageText.h"
#include "dorix/SessionServerState.h"
#include "dorix/executors/ExecutorParameters.h"
#include "dorix/printers/Field.h"
#include "dorix/printers/PrintableSNBG.h"
#include "dorix/printers/PrintedText.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/credfiles/SNBGCreateSecretFileParms.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"
#include "nimbrageneric/strings/destructablestring.h"
#include "nimbrageneric/validators/NBGFieldValidators.h"
#include "platform/nbos_file.h"

namespace {

// The text of one FieldMapPrinter over |fields|, under the statement's output clause.
PrintedText PrintFields(const ExecutionContext& context, const FieldMap& fields) {
  const CommandTableEntry& entry = statement_entry(context);
  const FieldMapPrinter printer(fields, entry.name, entry, context);
  return printer.Str();
}

// Makes |text| the reply's output (the reply's buffer wipes itself).
void PutText(ExecutionContext& context, const PrintedText& text) {
  put_output_text(context, std::string_view(text.data(), text.size()));
}

}  // namespace

int execute_time(ExecutionContext& context) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const Field<int64_t> time("SYSTIME", &now, &context, nullptr);
  // One value and no line end.
  PutText(context, PrintFields(context, FieldMap{{"SYSTIME", &time}}));
  return 0;
}

namespace {

// The bytes of the area the command gives the generator.
constexpr size_t kGeneratePasswordArea = kTscryptoPasswordMaxLength;

// The generator's policy refusals in the words of the command.
std::string PolicyFailureText(int code) {
  switch (code) {
    case 1060:
      return "Effective length does not fit requested policy. Code: " + std::to_string(code) + ".";
    case 1061:
      return "Effective length is longer than password length. Code: " + std::to_string(code) + ".";
    case 1062:
      return "Not enough room for digits. Password cannot begin or end with a digit. Code: " +
             std::to_string(code) + ".";
    case 1063:
      return "Invalid password length. The maximum permitted length is " +
             std::to_string(kTscryptoPasswordMaxLength) + ". Code: " + std::to_string(code) + ".";
    default:
      return "Failed to generate password. Code: " + std::to_string(code) + ".";
  }
}

struct RngGuard {
  tscrypto_rng* rng = nullptr;
  ~RngGuard() {
    if (rng != nullptr) {
      tscrypto_rng_free(&rng);
    }
  }
};

}  // namespace

int execute_generate_password(ExecutionContext& context) {
  tscrypto_password_policy policy{};
  policy.length = param_int(context, "LENGTH", 0);
  policy.min_upper = param_int(context, "MINUPPERCASE", 0);
  policy.min_lower = param_int(context, "MINLOWERCASE", 0);
  policy.min_digits = param_int(context, "MINDIGIT", 0);
  policy.min_special = param_int(context, "MINSPECIAL", 0);
  policy.effective_length = param_int(context, "EFFECTIVELENGTH", policy.length);
  policy.forbidden = param_text(context, "FORBIDDENCHARS");
  policy.flags = 0;
  policy.reference = nullptr;

  // A generator of the command's own, from the started crypto library.
  RngGuard generator;
  const int started = NBGBoundary([] { return CNBGCryptoSvcs::GetInstance() != nullptr ? 0 : -1; });
  if (started != 0 ||
      tscrypto_rng_init(tscrypto_get_preferred_alg(TSCRYPTO_CLASS_RANDOM), &generator.rng) != 0) {
    return executor_failure("Failed to initialized random generator.\n");
  }
  // The command's area is as long as the generator's longest password, and the terminating
  // zero takes a byte of it: a LENGTH of 170 or more is refused by the generator (1063) as too
  // long for the area.
  char area[kGeneratePasswordArea] = {};
  const int rc = tscrypto_generate_password(generator.rng, &policy, sizeof(area), area);
  if (rc != 0) {
    explicit_bzero(area, sizeof(area));
    return executor_failure(PolicyFailureText(rc));
  }
  destructablestring password;
  password.AssignChars(area);
  explicit_bzero(area, sizeof(area));
  const Field<destructablestring> field("Password", &password, &context, nullptr);
  PutText(context, PrintFields(context, FieldMap{{"Password", &field}}));
  return 0;
}

int execute_create_logon_file(ExecutionContext& context) {
  // A password secret file of the current version with the restrictions that are always set;
  // the factory writes it with mode 0600 and wipes what held the password.
  // The file's user name is what its LOGON sends: a name that is not text (each malformed byte
  // would read as U+FFFD) is refused as LOGON refuses it, and one that the file's line cannot
  // hold is refused with its reason, before anything is written.
  // A file without a user name never loads, and one with an empty password would send it.
  const char* user = param_text_or_empty(context, "USERNAME");
  for (const char* name : {"USERNAME", "PASSWORD"}) {
    if (param_text_or_empty(context, name)[0] == '\0') {
      return executor_failure(std::string("The value of the parameter ") + name +
                              " is empty: a logon file needs a user name and a password. "
                              "Nothing was written.");
    }
  }
  if (const int refused = CheckUserNameCharacters(MuscleString(user)); refused != 0) {
    return refused;
  }
  if (const char* bad = std::strpbrk(user, "\",")) {
    return executor_failure("The user name [" + printable_text(user) +
                            "] cannot be written in a logon file: it holds " +
                            (*bad == '"' ? "a double quote." : "a comma."));
  }
  SNBGCreateSecretFileParms parms;
  parms.SecretFileName = CNBGWinFSFileName(param_text_or_empty(context, "LOGONFILE"));
  parms.PasswordParms.UserName = CNBGI18NString(kI18NEncodingUTF8, user);
  parms.PasswordParms.Password.AssignUTF8(param_text_or_empty(context, "PASSWORD"));
  SNBGSecretFileData data;
  CNBGError::Current().Clear();
  const int rc = NBGBoundary([&] {
    CNBGCryptoSvcs* svcs = CNBGCryptoSvcs::GetInstance();
    return svcs != nullptr ? svcs->CreateSecretFile(parms, data) : -1;
  });
  if (rc == 0) {
    return 0;
  }
  // The file is written whole beside its place and renamed over it; what stands in its way is
  // told by name (the factory's own message says neither the file nor why).
  const char* path = param_text_or_empty(context, "LOGONFILE");
  if (const std::string why = replaced_file_refusal(path); !why.empty()) {
    return executor_failure("Cannot write the logon file " + printable_text(path) + ": " +
                            printable_text(why) + ".");
  }
  if (CNBGError::Current().GetLastErrorText().Length() == 0) {
    return executor_failure("Failed to create the logon file.");
  }
  return -1;
}

namespace {

struct StoreGuard {
  TSPKI_Store* store = nullptr;
  ~StoreGuard() {
    if (store != nullptr) {
      TSPKI_StoreClose(&store);
    }
  }
};

struct CertGuard {
  X509* cert = nullptr;
  ~CertGuard() { X509_free(cert); }
};

// The process's trust list file, or a failure when none is set.
int TrustListName(std::string& out_name) {
  out_name = process_ctl_file_name();
  if (out_name.empty()) {
    return executor_failure(
        "No certificate trust list file is set. Start the session with INIT CTLFILENAME=<file>.");
  }
  return 0;
}

// "<what> (<store's text>)": the store's own reason when it gave one.
int StoreFailure(const std::string& what, TSPKI_Store* store, int code) {
  const char* reason = store != nullptr ? TSPKI_StoreGetErrorText(store) : nullptr;
  std::string text = what;
  if (reason != nullptr && reason[0] != '\0') {
    text += " " + std::string(reason);
  } else {
    text += " (Code: " + std::to_string(code) + ")";
  }
  return executor_failure(text);
}

// Opens the trust list |name| with |access| and loads its certificates.
int OpenTrustList(const std::string& name, int access, StoreGuard& guard) {
  // A file that cannot be a trust list is named with the reason, and never waited on: a FIFO
  // would hold the open.
  if (const char* why = TSPKI_TrustListRefusal(name.c_str()); why != nullptr) {
    return executor_failure("Cannot open the certificate trust list file " + name + ": it " + why +
                            ".");
  }
  if (const int rc = TSPKI_StoreOpen(TSPKI_STORE_FILE, &guard.store, name.c_str(), access);
      rc != TSPKI_OK) {
    return StoreFailure("Cannot open the certificate trust list file " + name + ".", nullptr, rc);
  }
  if (const int rc = TSPKI_StoreLoad(guard.store); rc != TSPKI_OK) {
    return StoreFailure("Cannot read the certificate trust list file " + name + ".", guard.store,
                        rc);
  }
  return 0;
}

// The largest certificate file CTLADDCERT and CTLREMOVECERT read: a certificate is a few
// kilobytes, with its text and a chain beside it some tens. The file is refused from its size,
// before a byte of it is read.
constexpr int64_t kMaxCertFileBytes = int64_t{1} << 20;

// Reads all of |fd| (no more than |limit| bytes, which it holds when fstat was asked) in large
// blocks. false on a read error (errno set) or when the file has grown past |limit|.
bool ReadWholeFile(int fd, int64_t limit, std::string& out) {
  constexpr size_t kBlock = 64 * 1024;
  out.clear();
  for (;;) {
    const size_t at = out.size();
    out.resize(at + kBlock);
    const ssize_t got = read(fd, out.data() + at, kBlock);
    if (got < 0 && errno == EINTR) {
      out.resize(at);
      continue;
    }
    out.resize(at + (got > 0 ? static_cast<size_t>(got) : 0));
    if (got < 0) {
      return false;
    }
    if (got == 0) {
      return true;
    }
    if (static_cast<int64_t>(out.size()) > limit) {
      errno = EFBIG;
      return false;
    }
  }
}

// "Cannot read a certificate from the file <path>" with |why| when there is one.
int CertFileFailure(const std::string& path, const std::string& why) {
  return executor_failure("Cannot read a certificate from the file " + path +
                          (why.empty() ? "." : ": " + why + "."));
}

// Reads the certificate of CERTFILE, PEM or DER.
int ReadCertFile(const ExecutionContext& context, CertGuard& out) {
  const std::string path = param_text_or_empty(context, "CERTFILE");
  // Only a regular file: a FIFO would hold the session's server in the open for ever.
  int fd = -1;
  const int opened = nbos_open_regular_file(path.c_str(), O_RDONLY, 0, &fd);
  if (opened == NBOS_OPEN_REGULAR_NOT_REGULAR) {
    return CertFileFailure(path, "it is not a regular file");
  }
  if (opened != NBOS_OPEN_REGULAR_OK) {
    return CertFileFailure(path, strerror(errno));
  }
  // The session's other statements wait while this one reads: a file far larger than any
  // certificate is refused from its size.
  const int64_t length = nbos_file_length(fd);
  if (length > kMaxCertFileBytes) {
    close(fd);
    return CertFileFailure(path, "it is too large (" + std::to_string(length) +
                                     " bytes; a certificate file holds at most " +
                                     std::to_string(kMaxCertFileBytes) + " bytes)");
  }
  std::string contents;
  const bool read_all = ReadWholeFile(fd, kMaxCertFileBytes, contents);
  const int read_errno = errno;
  close(fd);
  if (!read_all) {
    return CertFileFailure(path, read_errno == EFBIG
                                     ? "it is too large (a certificate file holds at most " +
                                           std::to_string(kMaxCertFileBytes) + " bytes)"
                                     : std::string(strerror(read_errno)));
  }
  BIO* bio = BIO_new_mem_buf(contents.data(), static_cast<int>(contents.size()));
  if (bio != nullptr) {
    out.cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
  }
  if (out.cert == nullptr) {
    const auto* der = reinterpret_cast<const unsigned char*>(contents.data());
    out.cert = d2i_X509(nullptr, &der, static_cast<long>(contents.size()));
  }
  ERR_clear_error();
  if (out.cert == nullptr) {
    return CertFileFailure(path, "it holds no certificate in PEM or DER form");
  }
  return 0;
}

// The time of |t| in seconds since 1970 (UTC), 0 when it cannot be read.
int64_t CertTime(const ASN1_TIME* t) {
  struct tm when = {};
  if (t == nullptr || ASN1_TIME_to_tm(t, &when) != 1) {
    return 0;
  }
  return static_cast<int64_t>(timegm(&when));
}

// Adds (|add|) or removes CERTFILE's certificate in the trust list and saves it.
int ChangeTrustList(const ExecutionContext& context, bool add) {
  std::string name;
  if (const int rc = TrustListName(name); rc != 0) {
    return rc;
  }
  CertGuard cert;
  if (const int rc = ReadCertFile(context, cert); rc != 0) {
    return rc;
  }
  StoreGuard list;
  const int access = add ? TSPKI_ACCESS_OPEN_OR_CREATE : TSPKI_ACCESS_EXISTING;
  if (const int rc = OpenTrustList(name, access, list); rc != 0) {
    return rc;
  }
  const int changed = add ? TSPKI_StoreAddCert(list.store, cert.cert)
                          : TSPKI_StoreRemoveCert(list.store, cert.cert);
  if (changed != TSPKI_OK) {
    return StoreFailure(add ? "Cannot add the certificate to the trust list."
                            : "Cannot remove the certificate from the trust list.",
                        list.store, changed);
  }
  if (const int rc = TSPKI_StoreSave(list.store); rc != TSPKI_OK) {
    return StoreFailure("Cannot save the certificate trust list file " + name + ".", list.store,
                        rc);
  }
  return 0;
}

}  // namespace

int execute_ctl_get_file_name(ExecutionContext& context) {
  const MuscleString name(process_ctl_file_name().c_str());
  const Field<MuscleString> field("CTLFileName", &name, &context, nullptr);
  PrintedText text = PrintFields(context, FieldMap{{"CTLFileName", &field}});
  text += "\n";
  PutText(context, text);
  return 0;
}

int execute_ctl_list(ExecutionContext& context) {
  std::string name;
  if (const int rc = TrustListName(name); rc != 0) {
    return rc;
  }
  StoreGuard list;
  if (const int rc = OpenTrustList(name, TSPKI_ACCESS_READ, list); rc != 0) {
    return rc;
  }
  PrintedText text;
  X509* cert = nullptr;
  for (int rc = TSPKI_StoreGetFirstCert(list.store, &cert); rc == TSPKI_OK && cert != nullptr;
       rc = TSPKI_StoreGetNextCert(list.store, &cert)) {
    const int64_t from = CertTime(X509_get0_notBefore(cert));
    const int64_t to = CertTime(X509_get0_notAfter(cert));
    const Field<int64_t> from_field("FromDate", &from, &context, nullptr);
    const Field<int64_t> to_field("ToDate", &to, &context, nullptr);
    text += PrintFields(context, FieldMap{{"FromDate", &from_field}, {"ToDate", &to_field}});
    text += "\n";
  }
  PutText(context, text);
  return 0;
}

int execute_ctl_add_cert(ExecutionContext& context) { return ChangeTrustList(context, true); }

int execute_ctl_remove_cert(ExecutionContext& context) { return ChangeTrustList(context, false); }
