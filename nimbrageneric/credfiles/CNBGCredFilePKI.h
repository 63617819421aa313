// CNBGCredFilePKI: the version-2 credential file of kind "PKI": the logon certificate named by
// its issuer and serial number ("PKI", the identifier blob of NBGCertificateId.h as hexadecimal
// text) and, optionally, the PIN of its key store sealed under the file key ("Pin"). PKI files
// are never converted to version 3.
//
//   CNBGCredFilePKI file(stream, /*quiet=*/false);
//   file.SetVerificationAttributes(client);
//   file.LoadVerificationAttributes();
//   CERT_INFO* id = nullptr;
//   const char* pin = nullptr;                 // null: the file has no PIN
//   if (file.GetCertificateInfo(&id, &pin) == 0) { ... }   // valid while |file| lives
//
// Results as CNBGCredFilePassword's. The PIN and the identifier buffers are wiped when the
// object goes.
#ifndef NIMBRAGENERIC_CNBGCREDFILEPKI_H_
#define NIMBRAGENERIC_CNBGCREDFILEPKI_H_

#include <cstddef>

#include "nimbrageneric/credfiles/CNBGCredFile.h"
#include "nimbrageneric/credfiles/NBGCertificateId.h"
#include "nimbrageneric/util/CNBGDestructableBuffer.h"

inline constexpr char kNBGKeyPKI[] = "PKI";

class CNBGCredFilePKI : public CNBGCredFile {
 public:
  // Capacity of each blob of the object's own identifier.
  static constexpr uint32_t kIdBufferSize = 500;

  // Takes ownership of |stream|; attaches the schema, loads and validates. Throws
  // CNBGExceptionAssertion on failure unless |quiet|.
  CNBGCredFilePKI(CNBGParmsStreamFile* stream, bool quiet);
  ~CNBGCredFilePKI() override;

  // The text of "\PKI" (the identifier's hexadecimal form). Throws CNBGExceptionAssertion after
  // "NBSPK021E" when it is absent.
  int GetUserName(Stringic& out_name) override;
  int GetUserNameI18N(CNBGI18NString& out_name) override;

  // The decoded "\PKI" blob. 0, or the number of "NBSPK022E" (absent) / "NBSPK023E" (not hex).
  int ReadCertificateBlob(CNBGDestructableBuffer& out);
  // Points *out_info at the file's identifier and *out_pin at its decrypted PIN (null without
  // one). 0, or the number of NBSPK022E, NBSPK023E, NBSCF006E or NBSCF034E (both outputs null).
  int GetCertificateInfo(CERT_INFO** out_info, const char** out_pin);
  // Writes the blob as "\PKI". 0, or -1 after "NBSPR001E".
  int SetCertificateBlob(CNBGDestructableBuffer& blob);
  // Writes the identifier and, when |pin| is not null, the sealed PIN (an empty PIN too).
  // 0, -1, or the number of NBSPK023E, NBSCF006E or NBSCF005E.
  int SetCertificateInfo(const CERT_INFO* info, const char* pin);

  // See NBGBuildCertificateId.
  static int BuildCertificateId(const char* serial_text, const char* issuer_text, CERT_INFO* in_out,
                                char* error, size_t error_size);
  static const CNBGParmsDescriptor& GetDescriptor();

 private:
  CNBGDestructableBuffer m_blob;
  CNBGDestructableBuffer m_pin;
  CNBGDestructableBuffer m_issuer;
  CNBGDestructableBuffer m_serial;
  CERT_INFO m_certInfo{};
};

#endif  // NIMBRAGENERIC_CNBGCREDFILEPKI_H_
