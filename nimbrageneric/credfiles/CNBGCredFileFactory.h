// CNBGCredFileFactory: opens a credential file by path and hands back the object of its kind
// and version; converts a version-2 file to version 3 on the way where its kind allows it; and
// writes new files from a creation request.
//
//   CNBGFileLock lock(...);  lock.LockExclusive();          // the caller's lock
//   CNBGCredFileFactory factory;
//   CNBGCredFile* file = nullptr;
//   NBGValidationSet set = {"dorix", "", "", ""};             // app, path, OS user, extra
//   int rc = factory.LoadCredFileWithAttributes(path, file, true, set, NBGValidationSet());
//   if (rc == 0) { ...file->GetUserName(...)...; delete file; }
//
// A conversion takes the file's lock exclusively (see LoadCredFileWithAttributes). Conversion
// keeps the old file beside the new one with ".old" appended. It never leaves the
// path without a readable credential file: the old file is read and checked first, the new one
// is written to a temporary file, the backup is made from the checked file, and only then is the
// new file renamed into place.
//
// Results: 0 on success; failures are negative (the number of the coded message recorded in the
// thread's CNBGError, or -1), except a load of a file that cannot be opened, which answers the
// system's (positive) error number, 2 for a missing file. A factory is used by one thread for one call; the schemas are
// shared, built once.
#ifndef NIMBRAGENERIC_CNBGCREDFILEFACTORY_H_
#define NIMBRAGENERIC_CNBGCREDFILEFACTORY_H_

#include <openssl/x509.h>

#include "TSPKI/tspki_certinfo.h"
#include "TSPKI/tspki_extkey.h"
#include "nimbrageneric/core/CNBGFileLock.h"
#include "nimbrageneric/credfiles/CNBGCredFile.h"
#include "nimbrageneric/credfiles/CNBGCredFileValidationAttributes.h"
#include "nimbrageneric/credfiles/SNBGCreateSecretFileParms.h"
#include "nimbrageneric/parms/CNBGParmsDescriptor.h"
#include "nimbrageneric/parms/CNBGParmsStreamFile.h"
#include "nimbrageneric/strings/CNBGWinFSFileName.h"
#include "nimbrageneric/strings/destructablestring.h"

class CNBGCredFilePassword;

// The four texts a client opens a file with: application name, application path,
// operating-system user, additional information.
struct NBGValidationSet {
  destructablestring ClientApp;
  destructablestring AppPath;
  destructablestring OSUser;
  destructablestring AdditionalInformation;
};

// The points of a conversion after which a test may inject a failure.
enum class NBGConversionStep {
  kOldFileRead,     // the old file is read and its secrets decrypted
  kNewFileWritten,  // the new file is written beside the path
  kBackupMade,      // ".old" holds the old file
  kNewFileInPlace,  // the new file is at the path
};
// Returns non-zero to make the conversion fail at |step|.
using NBGConversionHook = int (*)(NBGConversionStep step);

class CNBGCredFileFactory {
 public:
  CNBGCredFileFactory() = default;
  CNBGCredFileFactory(const CNBGCredFileFactory&) = delete;
  CNBGCredFileFactory& operator=(const CNBGCredFileFactory&) = delete;
  // Deletes a stream still held.
  virtual ~CNBGCredFileFactory();

  // --- Loading ---
  // LoadCredFileWithAttributes with two empty validation sets.
  int LoadCredFile(const CNBGWinFSFileName& path, CNBGCredFile*& out_file, bool lock_held,
                   CNBGFileLock* held_lock = nullptr);
  // Sets |out_file| to a new object the caller deletes (0), or leaves it null (negative, or the
  // system's error number when the file cannot be opened). A file that does not load as
  // version 3 is converted first; one that cannot be opened is not. |lock_held| tells that the caller holds
  // the file's lock (a warning is logged otherwise).
  //
  // A conversion rewrites the file, so it runs under the exclusive lock, and the file is read
  // again under it: another process may have converted it meanwhile, and then it is only read.
  // |held_lock| is the caller's lock: a shared one is given up and taken exclusively for the
  // conversion (two holders that both waited to make theirs exclusive would wait for each other),
  // then made shared again; when that fails the lock is left released and the failure returned.
  // Without |held_lock|, a caller that holds no lock gets one of the factory's own for the
  // conversion, and one that says it holds the lock is taken to hold it exclusively.
  int LoadCredFileWithAttributes(const CNBGWinFSFileName& path, CNBGCredFile*& out_file,
                                 bool lock_held, const NBGValidationSet& set,
                                 const NBGValidationSet& alternate,
                                 CNBGFileLock* held_lock = nullptr);

  // The version-2 schema for 2, the version-3 schema for any other value.
  static const CNBGParmsDescriptor& GetDescriptor(int version);
  // A stream on |path| with the credential-file settings and the version-3 schema, not read.
  // Throws CNBGException after "NBSPR001E".
  static void CreateStream(CNBGParmsStreamFile*& out_stream, const CNBGWinFSFileName& path);
  // Sets "\SecretFileType" to the kind's name and "\SecretFileVersion" to "3". Throws
  // CNBGException after "NBSTM029E".
  static void WriteSecretFileHeader(CNBGParmsStreamFile& stream, int kind);
  static CNBGCredFileValidationAttributes MakeValidationAttributes(const NBGValidationSet& set);

  // --- Conversion ---
  // Converts the file at |path| where its kind allows it. On 0 the factory holds the loaded
  // stream of the file now at the path, |out_version| (3 converted, 2 left) and |out_kind|.
  int ConvertToV3(const CNBGWinFSFileName& path, const NBGValidationSet& set,
                  const NBGValidationSet& alternate, int& out_version, int& out_kind);
  // Each writes the version-3 file of a version-2 object at |new_path|. 0 or a negative code.
  int ConvertPasswordFile(const CNBGWinFSFileName& new_path, CNBGCredFilePassword& file,
                          unsigned int extra_bits, const CNBGCredFileValidationAttributes& set,
                          const CNBGCredFileValidationAttributes& alternate);
  int ConvertTokenFile(CNBGParmsStreamFile*& stream, const CNBGCredFileValidationAttributes& set,
                       const CNBGCredFileValidationAttributes& alternate,
                       const CNBGWinFSFileName& new_path);
  int ConvertKeyPairFile(CNBGParmsStreamFile*& stream, const CNBGCredFileValidationAttributes& set,
                         const CNBGCredFileValidationAttributes& alternate,
                         const CNBGWinFSFileName& new_path);
  // The code to report for a converter's |rc|: the "key materials" failure leaves the file at
  // version 2 (0, the old kind); otherwise version 3 and |converted_kind|.
  static int FinishConversion(int rc, int kind_before, int& out_version, int& out_kind,
                              int converted_kind);
  // The version-3 flag of a version-2 flag.
  static unsigned int ConvertVerificationsFlag(unsigned int v2_flag);
  // For tests: called after each step of a conversion (null: none).
  static void SetConversionHookForTesting(NBGConversionHook hook);

  // --- Creation ---
  int CreatePasswordSecretFile(SNBGCreateSecretFileParms& parms, SNBGSecretFileData& out_data);
  int CreateKeyPairSecretFile(SNBGCreateSecretFileParms& parms, SNBGSecretFileData& out_data);
  int CreatePKIFile(SNBGCreateSecretFileParms& parms);
  int CreateProxyFile(SNBGCreateSecretFileParms& parms);
  // A new PKI (3) or proxy (5) object over a stream on |path| with the type and version keys
  // set; nothing is written. 0 or a negative code, |out_file| null on failure.
  int CreateV2File(const CNBGWinFSFileName& path, int kind, int version, CNBGCredFile*& out_file);
  // The version-2 attributes and flag of |verifies|; |in_out_additional| is drawn (40 hex
  // characters) when empty.
  static int BuildVerificationAttributes(const SNBGCreateSecretFileVerifiesParms& verifies,
                                         CNBGCredFileValidationAttributes& out_attributes,
                                         unsigned int& out_flag, MuscleString& in_out_additional);
  // Builds the attributes and the flag of |verifies| into |file|. With |display_restrictions|
  // the file is marked restricted, so that its restriction values are also written in clear.
  static int ApplyVerificationAttributes(const SNBGCreateSecretFileVerifiesParms& verifies,
                                         bool display_restrictions, CNBGCredFile& file);

  // --- Certificates of PKI files ---
  // Finds the certificate of |id| (issuer and serial number) in the system stores without
  // asking the user; with |out_key| also its private key, unlocked with |pin| (may be null).
  // Returns the PKI library's result: 1 found (*out_cert the caller's, freed with
  // TSPKI_CertFree; *out_key released with TSPKI_ExtKeyRelease), -2 not found, -3 no key,
  // -4 PIN refused, ...; -19 without an identifier.
  static int FindCertificate(const CERT_INFO* id, const char* pin, X509** out_cert,
                             TSPKI_ExtKey** out_key);
  // Lets the user choose a certificate (a numbered list on the console) and copies its issuer
  // and serial number into |out_id|, whose blob lengths are the capacities on entry; puts the
  // certificate's subject text into |out_subject| when given. 0, or -1 (cancelled, nothing to
  // choose from, or an identity that does not fit).
  static int SelectCertificate(void* module, CERT_INFO& out_id, MuscleString* out_subject);

 private:
  // Replaces the held stream by a new one on |path| with the schema of |version|.
  void HoldNewStream(const CNBGWinFSFileName& path, int version);
  // Loads and validates the held stream; 0, or a negative code after "NBSPR001E".
  int LoadHeldStream();
  // Holds a new version-3 stream on |path| and loads it: 0 loaded, 1 not a version-3 file,
  // kCannotOpen with the system's error number in |out_error|, or kTooLarge with the number of
  // the "NBSPR001E" recorded for a file beyond the bounds of any parameters file, which no
  // conversion reads either (the stream deleted in both).
  static constexpr int kCannotOpen = 2;
  static constexpr int kTooLarge = 3;
  int LoadAsVersion3(const CNBGWinFSFileName& path, int& out_error);
  // Whether a conversion of the file at |path| would write: false for the kinds that stay at
  // version 2 (PKI, proxy) and for a file that does not read as version 2 either.
  static bool ConversionWrites(const CNBGWinFSFileName& path);
  CNBGCredFile* MakeFileObject(int kind, int version, const NBGValidationSet& set,
                               const NBGValidationSet& alternate);
  int WriteConverted(const CNBGWinFSFileName& path, const NBGValidationSet& set,
                     const NBGValidationSet& alternate, int kind, int& out_version, int& out_kind);

  CNBGParmsStreamFile* m_stream = nullptr;
};

#endif  // NIMBRAGENERIC_CNBGCREDFILEFACTORY_H_
