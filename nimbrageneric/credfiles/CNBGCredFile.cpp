#include "nimbrageneric/credfiles/CNBGCredFile.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/credfiles/NBGCredFileKeyNames.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"
#include "nimbrageneric/parms/CNBGParmsException.h"
#include "nimbrageneric/strings/destructablestring.h"

namespace {

constexpr char kClassName[] = "class CNBGCredFile";
constexpr char kSourceName[] = "CNBGCredFile";
constexpr uint32_t kTraceMask = 8;

static_assert(kCredMaterialSlotSize == kNBGMaterialTextSize,
              "the material block comes from the crypto services as it is");

// The stored type names, in the order of the schema's choice list (not the order of the codes).
constexpr char kCredFileTypeChoices[] =
    "Password,PKI,Token,Proxy,EnhancedPasswordMachine,EnhancedPasswordUser,KeyPair";

// The keys of the five client restrictions.
constexpr const char* kRestrictionKeys[] = {kNBGKeyClientApp, kNBGKeyAppPath, kNBGKeyClientIP,
                                            kNBGKeyClientHostname, kNBGKeyOSUser};

void Trace(int line, const char* format, const char* path) {
  CNBGLogsMgr* logs = CNBGLogsMgr::GetInstance();
  logs->SetLineInfo("Nimb", kClassName, kSourceName, line);
  logs->Log(kTraceMask, format, path);
}

// An exception's code as a failure status: the table's code 0 must not read as success.
int StatusOf(const CNBGParmsException& e) { return e.GetCode() != 0 ? e.GetCode() : -1; }

// Records |code| ("NBSCF001E" / "NBSCF002E") for |path| with the newest error's text as the
// reason; returns its message number.
int RecordFileError(const char* code, const MuscleString& path, int line) {
  const MuscleString reason = CNBGError::Current().GetLastErrorText();
  return NBGRecordError("Nimb", kClassName, kSourceName, line, code, path.Cstr(), reason.Cstr());
}

}  // namespace

void NBGFreeKeyMaterials(char* materials, int count) noexcept {
  if (materials == nullptr) {
    return;
  }
  if (count > 0) {
    OPENSSL_cleanse(materials, static_cast<size_t>(count) * kCredMaterialSlotSize);
  }
  std::free(materials);
}

CNBGCredFile::CNBGCredFile(CNBGParmsStreamFile* stream) : m_stream(stream) {
  // Every kind keeps a secret (sealed, but a secret all the same) in its file.
  if (m_stream != nullptr) {
    m_stream->SetHoldsSecret(true);
  }
}

CNBGCredFile::~CNBGCredFile() { delete m_stream; }

MuscleString CNBGCredFile::GetStreamFilePath() const {
  return m_stream != nullptr ? MuscleString(m_stream->GetFileName()) : MuscleString();
}

int CNBGCredFile::Serialize() {
  if (m_stream == nullptr) {
    return -1;
  }
  const MuscleString path = GetStreamFilePath();
  Trace(__LINE__, "Serializing credential file [%s]", path.Cstr());
  int status = 0;
  auto set = [&](const char* key, const MuscleString& value) {
    try {
      m_stream->SetStringValue(NBGCredKeyPath(key), 1, value, /*create=*/true);
    } catch (const CNBGParmsException& e) {
      e.RecordError(/*log_it=*/true);
      RecordFileError("NBSCF001E", path, __LINE__);
      status = StatusOf(e);
    }
  };
  auto remove = [&](const char* key) {
    try {
      m_stream->RemoveParm(NBGCredKeyPath(key));
    } catch (const CNBGParmsException& e) {
      e.RecordError(/*log_it=*/true);
    }
  };
  const int flag = m_verificationsFlag;
  if ((flag & kCredVerifyAdditionalInfo) != 0) {
    set(kNBGKeyAdditionalInformation, m_attributes.AdditionalInformation);
  } else {
    remove(kNBGKeyAdditionalInformation);
  }
  if (m_restricted) {
    // An empty value other than the application name keeps what the file holds: the file may
    // have been restricted by an earlier writer that knew the value.
    if ((flag & kCredVerifyClientApp) != 0) {
      set(kNBGKeyClientApp, m_attributes.ClientApp);
    } else {
      remove(kNBGKeyClientApp);
    }
    if ((flag & kCredVerifyAppPath) == 0) {
      remove(kNBGKeyAppPath);
    } else if (m_attributes.AppPath.Length() > 0) {
      set(kNBGKeyAppPath, m_attributes.AppPath);
    }
    const Stringic address = m_attributes.ClientIP.GetAddress();
    if ((flag & kCredVerifyClientIP) == 0) {
      remove(kNBGKeyClientIP);
    } else if (address.Length() > 0) {
      set(kNBGKeyClientIP, address);
    }
    CNBGI18NString hostname(m_attributes.ClientHostname);
    if ((flag & kCredVerifyHostname) == 0) {
      remove(kNBGKeyClientHostname);
    } else if (!hostname.IsEmpty()) {
      set(kNBGKeyClientHostname, MuscleString(hostname.GetAscii()));
    }
    if ((flag & kCredVerifyOSUser) == 0) {
      remove(kNBGKeyOSUser);
    } else if (m_attributes.OSUser.Length() > 0) {
      set(kNBGKeyOSUser, m_attributes.OSUser);
    }
  } else {
    for (const char* key : kRestrictionKeys) {
      remove(key);
    }
  }
  if (flag == 0) {
    remove(kNBGKeyVerificationsFlag);
  }
  if (GetVersion() == 1) {
    remove(kNBGKeyCredFileVersion);
  }
  // A value that could not be set would leave the file on disk without it: keep the old file
  // whole instead of saving a file that does not say what the caller asked for.
  if (status != 0) {
    return status;
  }
  try {
    const int rc = m_stream->Validate();
    if (rc < 0) {
      RecordFileError("NBSCF001E", path, __LINE__);
      return rc;
    }
    m_stream->SetOutputText(m_outputText);
    m_stream->Save();
  } catch (const CNBGParmsException& e) {
    e.RecordError(/*log_it=*/true);
    RecordFileError("NBSCF001E", path, __LINE__);
    status = StatusOf(e);
  }
  return status;
}

int CNBGCredFile::Deserialize() {
  if (m_stream == nullptr) {
    return -1;
  }
  const MuscleString path = GetStreamFilePath();
  Trace(__LINE__, "Deserializing credential file [%s]", path.Cstr());
  int status = 0;
  try {
    status = m_stream->Load();
  } catch (const CNBGParmsException& e) {
    e.RecordError(/*log_it=*/false);
    status = -1;
  }
  if (status != 0) {
    return RecordFileError("NBSCF002E", path, __LINE__);
  }
  try {
    status = m_stream->Validate();
  } catch (const CNBGParmsException& e) {
    e.RecordError(/*log_it=*/false);
    status = -1;
  }
  if (status < 0) {
    return RecordFileError("NBSCF002E", path, __LINE__);
  }
  return 0;
}

int CNBGCredFile::GetConversionClass(int& out_class) {
  switch (m_typeCode) {
    case kCredFileTypePassword:
    case kCredFileTypeEnhancedPasswordMachine:
    case kCredFileTypeEnhancedPasswordUser:
      out_class = kCredLogonClassPassword;
      break;
    case kCredFileTypePKI:
      out_class = kCredLogonClassPKI;
      break;
    case kCredFileTypeToken:
      out_class = kCredLogonClassToken;
      break;
    case kCredFileTypeKeyPair:
      out_class = kCredLogonClassKeyPair;
      break;
    default:
      out_class = kCredLogonClassNone;
      break;
  }
  return 0;
}

int CNBGCredFile::GetVersion() {
  if (m_cachedVersion == -1) {
    int32_t version = 0;
    if (m_stream != nullptr &&
        m_stream->GetNumericValue(NBGCredKeyPath(kNBGKeyCredFileVersion), version) == 0) {
      m_cachedVersion = version;
    } else {
      m_cachedVersion = kDefaultVersion;
    }
  }
  return m_cachedVersion;
}

int CNBGCredFile::SetVerificationsFlag(unsigned int flag) {
  m_verificationsFlag = static_cast<int>(flag);
  if (m_stream == nullptr) {
    return -1;
  }
  char text[16];
  std::snprintf(text, sizeof(text), "%u", flag);
  try {
    m_stream->SetStringValue(NBGCredKeyPath(kNBGKeyVerificationsFlag), 1, MuscleString(text),
                             /*create=*/true);
  } catch (const CNBGParmsException& e) {
    e.RecordError(/*log_it=*/true);
    return -1;
  }
  return 0;
}

void CNBGCredFile::SetVerificationAttributes(CNBGCredFileValidationAttributes attributes) {
  m_attributes = attributes;
}

int CNBGCredFile::LoadVerificationAttributes() {
  if (m_stream == nullptr) {
    return 0;
  }
  int32_t flag = 0;
  if (m_stream->GetNumericValue(NBGCredKeyPath(kNBGKeyVerificationsFlag), flag) != 0) {
    flag = 0;
  }
  m_verificationsFlag = flag;
  MuscleString additional;
  if (m_stream->GetStringValue(NBGCredKeyPath(kNBGKeyAdditionalInformation), additional) != 0) {
    additional = MuscleString();
  }
  m_attributes.AdditionalInformation = additional;
  m_alternateAttributes.AdditionalInformation = additional;
  // The stored restrictions only say whether the file is restricted; the values that take part
  // in the key are the ones the caller presents.
  bool restricted = false;
  for (const char* key : {kNBGKeyClientApp, kNBGKeyAppPath, kNBGKeyClientHostname, kNBGKeyOSUser}) {
    MuscleString value;
    if (m_stream->GetStringValue(NBGCredKeyPath(key), value) == 0 && value.Length() > 0) {
      restricted = true;
    }
  }
  CNBGIP address;
  if (m_stream->GetIPValue(NBGCredKeyPath(kNBGKeyClientIP), address) == 0 &&
      address.GetAddress().Length() > 0) {
    restricted = true;
  }
  m_restricted = restricted;
  return 0;
}

void CNBGCredFile::SetAlternateVerificationAttributes(CNBGCredFileValidationAttributes attributes) {
  m_alternateAttributes = attributes;
  m_hasAlternate = true;
}

bool CNBGCredFile::IsRadius() { return false; }

void CNBGCredFile::AddCommonParms(CNBGParmsDescriptor& descriptor) {
  descriptor.AddChoiceParm(kNBGKeyCredFileType, true, kCredFileTypeChoices);
  descriptor.AddNumericParm(kNBGKeyVerificationsFlag, false, 0, kCredVerifyAll);
  descriptor.AddStringParm(kNBGKeyClientApp, false);
  descriptor.AddStringParm(kNBGKeyAppPath, false)->AllowBlanks();
  descriptor.AddIPParm(kNBGKeyClientIP, false, /*host_names_allowed=*/false);
  descriptor.AddStringParm(kNBGKeyClientHostname, false);
  descriptor.AddStringParm(kNBGKeyOSUser, false)->AllowBlanks();
  descriptor.AddStringParm(kNBGKeyAdditionalInformation, false);
  descriptor.AddNumericParm(kNBGKeyCredFileVersion, false, 1, 1000, kDefaultVersion);
}

int CNBGCredFile::GetCredFileType(int& out_type) const {
  out_type = m_typeCode;
  return 0;
}

bool CNBGCredFile::IsUTF8() { return GetVersion() > 1; }

void CNBGCredFile::GetVerificationAttributes(
    CNBGCredFileValidationAttributes& out_attributes) const {
  out_attributes = m_attributes;
}

int CNBGCredFile::SetRestricted(bool restricted) {
  m_restricted = restricted;
  return 0;
}

int CNBGCredFile::GenerateKeyFromAttributes(char** out_materials, int* out_count) {
  return GenerateKeyFrom(m_attributes, "Failed to generate from validation attributes",
                         out_materials, out_count);
}

int CNBGCredFile::GenerateKeyFromAlternateAttributes(char** out_materials, int* out_count) {
  return GenerateKeyFrom(m_alternateAttributes,
                         "Failed to generate from alternate validation attributes", out_materials,
                         out_count);
}

int CNBGCredFile::GenerateKeyFrom(const CNBGCredFileValidationAttributes& attributes,
                                  const char* what, char** out_materials, int* out_count) {
  *out_materials = nullptr;
  *out_count = 0;
  const Stringic address = attributes.ClientIP.GetAddress();
  CNBGI18NString hostname(attributes.ClientHostname);
  char* materials = nullptr;
  int count = 0;
  const int rc = NBGBoundary([&]() -> int {
    CNBGCryptoSvcs* svcs = CNBGCryptoSvcs::GetInstance();
    if (svcs == nullptr) {
      return -1;
    }
    const char* hostname_text = hostname.IsEmpty() ? "" : hostname.GetAscii();
    return svcs->GetMaterialTexts(m_verificationsFlag, attributes.ClientApp.Cstr(),
                                  attributes.AppPath.Cstr(), address.Cstr(), hostname_text,
                                  attributes.OSUser.Cstr(), attributes.AdditionalInformation.Cstr(),
                                  &materials, &count);
  });
  if (rc != 0) {
    NBGFreeKeyMaterials(materials, count);
    const MuscleString reason = CNBGError::Current().GetLastErrorText();
    return NBGRecordError("Nimb", kClassName, kSourceName, __LINE__, "NBSCF006E", what, rc,
                          reason.Cstr());
  }
  *out_materials = materials;
  *out_count = count;
  return 0;
}

int CNBGCredFile::GenerateRandomPassword(CNBGI18NDestructibleString& out_password) {
  destructablestring password;
  const int rc = NBGBoundary([&]() -> int {
    CNBGCryptoSvcs* svcs = CNBGCryptoSvcs::GetInstance();
    if (svcs == nullptr) {
      return -1;
    }
    return svcs->GenerateRandomPassword(password, MuscleString());
  });
  if (rc == 0) {
    out_password.AssignAscii(password.Cstr());
  }
  password.Wipe();
  return rc;
}
