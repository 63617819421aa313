// CNBGCredFile: the base of every credential file (version 2 kinds, and SecretFile for
// version 3). It owns the file's parameter stream, keeps the keys every kind shares (type,
// version, verifications flag, client restrictions) and derives the file key from the client's
// validation attributes.
//
//   // A kind's schema: its own parameters first, then the common ones.
//   CNBGParmsDescriptor schema("InternalCredFileDesc");
//   schema.AddStringParm("Username", true);
//   CNBGCredFile::AddCommonParms(schema);
//
//   // Opening a file (the factory does this for the session layer):
//   kind->SetVerificationAttributes(client);       // the identity presented now
//   kind->LoadVerificationAttributes();            // flag and restrictions of the file
//   char* materials = nullptr; int count = 0;
//   if (kind->GenerateKeyFromAttributes(&materials, &count) == 0) {
//     ...decrypt with the materials...
//     NBGFreeKeyMaterials(materials, count);       // wipes and frees
//   }
//
// Results: 0 on success; a key that cannot be read passes the stream's status (-8 for a
// missing key); failures record a coded message in the thread's CNBGError and return its
// (negative) number. Setters change only the stream in memory; the file changes on Serialize,
// which writes a temporary file and renames it over the old one (a new file gets mode 0600).
// An object and its stream are used by one thread at a time; the file lock belongs to the
// caller.
#ifndef NIMBRAGENERIC_CNBGCREDFILE_H_
#define NIMBRAGENERIC_CNBGCREDFILE_H_

#include <cstdint>

#include "nimbrageneric/credfiles/CNBGCredFileValidationAttributes.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NDestructibleString.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/parms/CNBGParmsDescriptor.h"
#include "nimbrageneric/parms/CNBGParmsStreamFile.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/strings/Stringic.h"

// Type codes of the credential-file objects (the file stores the names).
enum CNBGCredFileTypeCode : int {
  kCredFileTypePassword = 0,
  kCredFileTypeEnhancedPasswordMachine = 1,
  kCredFileTypeEnhancedPasswordUser = 2,
  kCredFileTypePKI = 3,
  kCredFileTypeToken = 4,
  kCredFileTypeProxy = 5,
  kCredFileTypeKeyPair = 6,
};

// Logon classes of GetConversionClass.
enum : int {
  kCredLogonClassNone = -1,
  kCredLogonClassPassword = 0,
  kCredLogonClassPKI = 1,
  kCredLogonClassToken = 2,
  kCredLogonClassKeyPair = 3,
};

// Size of one slot of a key-material block: a zero-terminated text.
inline constexpr int kCredMaterialSlotSize = 2053;

// Wipes all |count| slots of a key-material block and frees it; null is allowed.
void NBGFreeKeyMaterials(char* materials, int count) noexcept;

class CNBGCredFile {
 public:
  // The schema name of every version-2 kind.
  static constexpr char kDescriptorName[] = "InternalCredFileDesc";
  // The version read when "\CredFileVersion" is absent or unreadable.
  static constexpr int kDefaultVersion = 2;

  // Takes ownership of |stream| (may be null); neither loads nor validates it.
  explicit CNBGCredFile(CNBGParmsStreamFile* stream);
  CNBGCredFile(const CNBGCredFile&) = delete;
  CNBGCredFile& operator=(const CNBGCredFile&) = delete;
  // Deletes the stream.
  virtual ~CNBGCredFile();

  // Writes the common keys from the flag and the attributes, validates and saves. 0, or the
  // parameter exception's code after "NBSCF001E"; the remaining steps run after a failed set.
  virtual int Serialize();
  // Loads and validates the stream (adding defaults). 0, or the negative message number of
  // "NBSCF002E" (whose reason is the "NBSPR001E" text of a parameter exception).
  virtual int Deserialize();
  // The logon class of the type code (kCredLogonClass...). Returns 0.
  virtual int GetConversionClass(int& out_class);
  // "\CredFileVersion", read once per object; 2 when it cannot be read.
  virtual int GetVersion();
  // The vault user to log on as, in the local code page / as Unicode.
  virtual int GetUserName(Stringic& out_name) = 0;
  virtual int GetUserNameI18N(CNBGI18NString& out_name) = 0;
  // Keeps |flag| and writes it to "\VerificationsFlag". 0, or -1 after "NBSPR001E" (the object
  // keeps the new flag).
  virtual int SetVerificationsFlag(unsigned int flag);
  virtual void SetVerificationAttributes(CNBGCredFileValidationAttributes attributes);
  // Reads the flag and "\AdditionalInformation" (into both attribute sets) and marks the file
  // restricted when it names a client restriction. Never fails; returns 0.
  virtual int LoadVerificationAttributes();
  // Sets the second identity tried on decryption, and the has-alternate mark.
  virtual void SetAlternateVerificationAttributes(CNBGCredFileValidationAttributes attributes);
  virtual bool IsRadius();

  // Adds the nine common parameters, in their fixed order, to a kind's schema.
  static void AddCommonParms(CNBGParmsDescriptor& descriptor);

  int GetCredFileType(int& out_type) const;
  // Whether text values are UTF-8 (version above 1) rather than in the local code page.
  bool IsUTF8();
  void GetVerificationAttributes(CNBGCredFileValidationAttributes& out_attributes) const;
  bool HasAlternateVerificationAttributes() const { return m_hasAlternate; }
  int SetRestricted(bool restricted);
  bool IsRestricted() const { return m_restricted; }
  int GetVerificationsFlag() const { return m_verificationsFlag; }

  // The key materials of the flag's bits from the first (alternate) attribute set. *out_materials
  // receives a block of *out_count slots of kCredMaterialSlotSize (none for flag 0), released
  // with NBGFreeKeyMaterials. On failure "NBSCF006E" and its number; no block.
  int GenerateKeyFromAttributes(char** out_materials, int* out_count);
  int GenerateKeyFromAlternateAttributes(char** out_materials, int* out_count);

  // A new password under the crypto services' default policy, as local-code-page text. The
  // services' status (0 on success).
  int GenerateRandomPassword(CNBGI18NDestructibleString& out_password);

  // The stream's file path (empty without a stream).
  MuscleString GetStreamFilePath() const;
  CNBGParmsStreamFile* GetStream() const { return m_stream; }
  // When set (not owned), saves append the file's text to |target| instead of writing a file.
  void SetOutputText(MuscleString* target) { m_outputText = target; }
  MuscleString* GetOutputText() const { return m_outputText; }

 protected:
  void SetCredFileType(int type_code) { m_typeCode = type_code; }
  // Stores the flag without writing the stream (for kinds with their own flag rules).
  void StoreVerificationsFlag(int flag) { m_verificationsFlag = flag; }
  const CNBGCredFileValidationAttributes& GetAttributes() const { return m_attributes; }
  const CNBGCredFileValidationAttributes& GetAlternateAttributes() const {
    return m_alternateAttributes;
  }

 private:
  int GenerateKeyFrom(const CNBGCredFileValidationAttributes& attributes, const char* what,
                      char** out_materials, int* out_count);

  int m_typeCode = kCredFileTypePassword;
  CNBGParmsStreamFile* m_stream;
  int m_verificationsFlag = 0;
  CNBGCredFileValidationAttributes m_attributes;
  CNBGCredFileValidationAttributes m_alternateAttributes;
  bool m_restricted = false;
  bool m_hasAlternate = false;
  int m_cachedVersion = -1;
  MuscleString* m_outputText = nullptr;
};

#endif  // NIMBRAGENERIC_CNBGCREDFILE_H_
