// CNBGCredFileFactory: writing new credential files from a creation request, and the crypto
// services' entry point that dispatches to them.
#include <openssl/crypto.h>

#include <cstring>
#include <memory>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/credfiles/CNBGCredFileFactory.h"
#include "nimbrageneric/credfiles/CNBGCredFileFactoryInternal.h"
#include "nimbrageneric/credfiles/CNBGCredFilePKI.h"
#include "nimbrageneric/credfiles/CNBGCredFileProxy.h"
#include "nimbrageneric/credfiles/CNBGCryptoSvcsOSProtection.h"
#include "nimbrageneric/credfiles/KeyPairSecretFile.h"
#include "nimbrageneric/credfiles/NBGCredFileKeyNames.h"
#include "nimbrageneric/credfiles/PasswordSecretFile.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"
#include "nimbrageneric/parms/CNBGParmsException.h"
#include "platform/nbos_system.h"

using namespace credfactory;

namespace {

constexpr char kStatic[] = "STATIC";

// A failing step whose own code is returned without a further message.
struct CodeFailure {
  int code;
};

// The steps every version-3 creation shares: the header, the user name, the restrictions and
// the token settings. |file| owns |stream|.
void StartSecretFile(SecretFile& file, CNBGParmsStreamFile& stream,
                     const SNBGCreateSecretFileParms& parms, const CNBGI18NString& user) {
  CNBGCredFileFactory::WriteSecretFileHeader(stream, parms.SecretFileType);
  CNBGError::Current().Clear();
  int rc = file.SetUsernameValue(user);
  if (rc != 0) {
    CNBGI18NString name(user);
    NBG_THROW(kStatic, "NBSGS049E", name.IsEmpty() ? "" : name.GetUTF8(), rc);
  }
  rc = file.SetVerifiesParms(parms.VerifiesParms);
  if (rc != 0) {
    NBG_THROW(kStatic, "NBSGS050E", rc);
  }
  if (parms.VerifiesParms.HSMProtection != 0) {
    rc = file.SetHSMProtectionParms(parms.HSMProtectionParms);
    if (rc != 0) {
      NBG_THROW(kStatic, "NBSGS051E", rc);
    }
  }
}

void SetDisableSync(SecretFile& file, bool disable) {
  const int rc = file.SetDisableSyncSecretToDR(disable);
  if (rc != 0) {
    NBG_THROW(kStatic, "NBSGS053E", rc);
  }
}

void FinishSecretFile(SecretFile& file, SNBGCreateSecretFileParms& parms,
                      SNBGSecretFileData& out_data) {
  if (parms.ReturnFileData != 0) {
    out_data.SecretFile.Wipe();
    file.SetOutputText(&out_data.SecretFile);
  }
  const int rc = file.Serialize();
  file.SetOutputText(nullptr);
  if (rc != 0) {
    NBG_THROW(kStatic, "NBSGS054E", rc);
  }
}

template <typename Body>
int CreationBoundary(SecretFile*& file, Body&& body) {
  try {
    body();
    delete file;
    file = nullptr;
    return 0;
  } catch (const CodeFailure& failure) {
    delete file;
    file = nullptr;
    return Negative(failure.code);
  } catch (...) {
    delete file;
    file = nullptr;
    return Negative(NBGCatchToStatus());
  }
}

// A new version-2 file of |kind| for the request's file name, or null after "NBSGS018E".
template <typename File>
std::unique_ptr<File> NewV2File(const SNBGCreateSecretFileParms& parms, int kind) {
  CNBGCredFileFactory factory;
  CNBGCredFile* object = nullptr;
  factory.CreateV2File(parms.SecretFileName, kind, parms.SecretFileVersion, object);
  if (object == nullptr) {
    NBG_RECORD(kStatic, "NBSGS018E", -1L);
  }
  return std::unique_ptr<File>(static_cast<File*>(object));
}

}  // namespace

int CNBGCryptoSvcs::CreateSecretFile(SNBGCreateSecretFileParms& parms,
                                     SNBGSecretFileData& out_data) {
  CNBGCredFileFactory factory;
  switch (parms.SecretFileType) {
    case kCredFileTypePassword:
      return factory.CreatePasswordSecretFile(parms, out_data);
    case kCredFileTypePKI:
      return factory.CreatePKIFile(parms);
    case kCredFileTypeProxy:
      return factory.CreateProxyFile(parms);
    case kCredFileTypeKeyPair:
      return factory.CreateKeyPairSecretFile(parms, out_data);
    default:
      NBG_RECORD("class CNBGCryptoSvcs", "NBSGS025E", "SecretFileType");
      return -1;
  }
}

int CNBGCredFileFactory::CreatePasswordSecretFile(SNBGCreateSecretFileParms& parms,
                                                  SNBGSecretFileData& out_data) {
  if (parms.SecretFileVersion != 3) {
    return NBG_RECORD(kStatic, "NBSTM072E", parms.SecretFileVersion, 3);
  }
  SecretFile* file = nullptr;
  return CreationBoundary(file, [&] {
    CNBGParmsStreamFile* stream = nullptr;
    CreateStream(stream, parms.SecretFileName);
    auto* password_file = new PasswordSecretFile(stream);
    file = password_file;
    SNBGCreateSecretFilePasswordParms& values = parms.PasswordParms;
    StartSecretFile(*file, *stream, parms, values.UserName);
    int rc = password_file->SetPassword(values.Password);
    if (rc != 0) {
      throw CodeFailure{rc};
    }
    rc = password_file->SetExternalAuthentication(values.ExternalAuth);
    if (rc != 0) {
      NBG_THROW(kStatic, "NBSGS052E", rc);
    }
    SetDisableSync(*file, values.DisableSyncPasswordToDR != 0);
    FinishSecretFile(*file, parms, out_data);
  });
}

int CNBGCredFileFactory::CreateKeyPairSecretFile(SNBGCreateSecretFileParms& parms,
                                                 SNBGSecretFileData& out_data) {
  if (parms.SecretFileVersion != 3) {
    return NBG_RECORD(kStatic, "NBSTM072E", parms.SecretFileVersion, 3);
  }
  SecretFile* file = nullptr;
  return CreationBoundary(file, [&] {
    CNBGParmsStreamFile* stream = nullptr;
    CreateStream(stream, parms.SecretFileName);
    auto* key_file = new KeyPairSecretFile(stream);
    file = key_file;
    const SNBGCreateSecretFileKeyPairParms& values = parms.KeyPairParms;
    StartSecretFile(*file, *stream, parms, values.UserName);
    int rc = key_file->GenerateTempKey(NBGFindSignatureAlgorithm(values.KeyAlgorithm.Cstr()));
    if (rc == 0) {
      rc = key_file->CommitTempKey();
    }
    if (rc != 0) {
      throw CodeFailure{rc};
    }
    SetDisableSync(*file, values.DisableSyncKeyToDR != 0);
    FinishSecretFile(*file, parms, out_data);
  });
}

int CNBGCredFileFactory::CreateV2File(const CNBGWinFSFileName& path, int kind, int version,
                                      CNBGCredFile*& out_file) {
  out_file = nullptr;
  if (version != 2) {
    return NBG_RECORD(kClassName, "NBSTM072E", version, 2);
  }
  try {
    delete m_stream;
    m_stream = NewStream(path, GetDescriptor(2));
    CNBGParmsStreamFile* stream = m_stream;
    m_stream = nullptr;  // the object takes it
    if (kind == kCredFileTypePKI) {
      out_file = new CNBGCredFilePKI(stream, true);
    } else if (kind == kCredFileTypeProxy) {
      out_file = new CNBGCredFileProxy(stream, true);
    } else {
      delete stream;
      const char* name = KindName(kind);
      return NBG_RECORD(kClassName, "NBSGS048E", name != nullptr ? name : "");
    }
    stream->SetStringValue(NBGCredKeyPath(kNBGKeyCredFileType), 1, KindName(kind), true);
    stream->SetStringValue(NBGCredKeyPath(kNBGKeyCredFileVersion), 1, "2", true);
    return 0;
  } catch (const CNBGParmsException& e) {
    delete out_file;
    out_file = nullptr;
    return Negative(e.RecordError(true));
  } catch (...) {
    delete out_file;
    out_file = nullptr;
    return NBG_RECORD(kClassName, "NBSTM029E", path.Cstr());
  }
}

int CNBGCredFileFactory::BuildVerificationAttributes(
    const SNBGCreateSecretFileVerifiesParms& verifies,
    CNBGCredFileValidationAttributes& out_attributes, unsigned int& out_flag,
    MuscleString& in_out_additional) {
  if (in_out_additional.Length() == 0) {
    CNBGCryptoSvcs* svcs = CNBGCryptoSvcs::GetInstance();
    unsigned char random[20];
    const int count = sizeof(random);
    int rc = svcs != nullptr ? svcs->GetRandomBytes(random, &count) : -1;
    if (rc != 0) {
      return NBG_RECORD(kStatic, "NBSGS022E", static_cast<long>(rc));
    }
    char text[2 * sizeof(random) + 1];
    int text_len = sizeof(text);
    rc = svcs->HexEncode(random, count, text, &text_len);
    OPENSSL_cleanse(random, sizeof(random));
    if (rc != 0) {
      return NBG_RECORD(kStatic, "NBSGS023E", static_cast<long>(rc));
    }
    in_out_additional.AssignChars(text);
  }
  out_flag |= kCredVerifyAdditionalInfo;
  out_attributes.AdditionalInformation.AssignRange(in_out_additional);
  const struct {
    const destructablestring& value;
    MuscleString& target;
    unsigned int bit;
  } kTexts[] = {
      {verifies.AppType, out_attributes.ClientApp, kCredVerifyClientApp},
      {verifies.ExePath, out_attributes.AppPath, kCredVerifyAppPath},
      {verifies.OSUsername, out_attributes.OSUser, kCredVerifyOSUser},
  };
  for (const auto& text : kTexts) {
    if (text.value.Length() != 0) {
      text.target.AssignRange(text.value);
      out_flag |= text.bit;
    }
  }
  char buffer[1025];
  if (verifies.IPAddress != 0) {
    if (nbos_get_local_ip(buffer, sizeof(buffer)) != 1) {
      return NBG_RECORD(kStatic, "NBSGS024E", -1L);
    }
    out_attributes.ClientIP.SetAddress(buffer);
    out_flag |= kCredVerifyClientIP;
  }
  if (verifies.Hostname != 0) {
    if (nbos_get_host_name(buffer, sizeof(buffer)) != 1) {
      return NBG_RECORD(kStatic, "NBSGS036E", -1L);
    }
    out_attributes.ClientHostname = CNBGI18NString(2, buffer);
    out_flag |= kCredVerifyHostname;
  }
  return 0;
}

int CNBGCredFileFactory::ApplyVerificationAttributes(
    const SNBGCreateSecretFileVerifiesParms& verifies, bool display_restrictions,
    CNBGCredFile& file) {
  CNBGCredFileValidationAttributes attributes;
  unsigned int flag = 0;
  MuscleString additional;
  const int rc = BuildVerificationAttributes(verifies, attributes, flag, additional);
  if (rc == 0) {
    // The restricted mark decides whether the restriction values are also written in clear;
    // the key binds the file to them either way.
    file.SetRestricted(display_restrictions);
    file.SetVerificationsFlag(flag);
    file.SetVerificationAttributes(attributes);
  }
  return rc;
}

int CNBGCredFileFactory::CreatePKIFile(SNBGCreateSecretFileParms& parms) {
  const std::unique_ptr<CNBGCredFilePKI> file = NewV2File<CNBGCredFilePKI>(parms, kCredFileTypePKI);
  if (file == nullptr) {
    return -1;
  }
  // The file is new: that its stream found nothing to read is no error of this run.
  CNBGError::Current().Clear();
  int rc = ApplyVerificationAttributes(parms.VerifiesParms, parms.DisplayRestrictions != 0, *file);
  if (rc != 0) {
    NBG_RECORD(kStatic, "NBSGS019E", static_cast<long>(rc));
    return Negative(rc);
  }
  const SNBGCreateSecretFilePKIParms& values = parms.PKIParms;
  if (values.Pin.Length() == 0) {
    if (file->GetVerificationsFlag() == kCredVerifyAdditionalInfo) {
      // Without a PIN nothing is sealed, so the generated additional information binds nothing.
      file->SetRestricted(false);
      file->SetVerificationsFlag(0);
      file->SetVerificationAttributes(CNBGCredFileValidationAttributes());
    } else if (file->GetVerificationsFlag() != 0) {
      NBG_RECORD(kStatic, "NBSCF012E");
      return -1;
    }
  }
  uint8_t issuer[CNBGCredFilePKI::kIdBufferSize];
  uint8_t serial[CNBGCredFilePKI::kIdBufferSize];
  CERT_INFO info{0, {sizeof(serial), serial}, {sizeof(issuer), issuer}};
  char error[255] = {};
  rc = -1;
  if (values.CertSerial.Length() != 0 && values.CertIssuer.Length() != 0) {
    rc = CNBGCredFilePKI::BuildCertificateId(values.CertSerial.Cstr(), values.CertIssuer.Cstr(),
                                             &info, error, sizeof(error));
    if (rc != 0) {
      NBG_RECORD(kStatic, "NBSGS019E", static_cast<long>(rc));
      return Negative(rc);
    }
  } else {
    // Without issuer and serial number the user chooses the certificate. The choice tells the
    // user why none was chosen (a store folder that is refused, no certificate, a cancel).
    rc = SelectCertificate(nullptr, info, nullptr);
    if (rc != 0) {
      return Negative(rc);
    }
  }
  CNBGError::Current().Clear();
  rc = file->SetCertificateInfo(&info, values.Pin.Length() != 0 ? values.Pin.Cstr() : nullptr);
  if (rc == 0) {
    rc = file->Serialize();
  }
  return rc == 0 ? 0 : Negative(rc);
}

int CNBGCredFileFactory::CreateProxyFile(SNBGCreateSecretFileParms& parms) {
  const std::unique_ptr<CNBGCredFileProxy> file =
      NewV2File<CNBGCredFileProxy>(parms, kCredFileTypeProxy);
  if (file == nullptr) {
    return -1;
  }
  CNBGError::Current().Clear();
  const SNBGCreateSecretFileProxyParms& values = parms.ProxyParms;
  int rc = file->SetProxyUser(values.ProxyUser);
  if (rc == 0) {
    rc = ApplyVerificationAttributes(parms.VerifiesParms, parms.DisplayRestrictions != 0, *file);
    if (rc != 0) {
      NBG_RECORD(kStatic, "NBSGS019E", static_cast<long>(rc));
      return Negative(rc);
    }
  }
  // A password that could not be sealed must not leave a file that reads as complete.
  if (rc == 0) {
    rc = file->SetProxyPassword(values.ProxyPassword);
  }
  if (rc == 0 && values.ProxyAuthDomain.Length() != 0) {
    rc = file->SetProxyAuthDomain(values.ProxyAuthDomain);
  }
  if (rc == 0) {
    rc = file->Serialize();
  }
  return rc == 0 ? 0 : Negative(rc);
}
