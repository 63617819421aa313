#include "nimbrageneric/credfiles/CNBGCredFileEnhancedPwd.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/credfiles/CNBGCryptoSvcsOSProtection.h"
#include "nimbrageneric/credfiles/NBGCredFileKeyNames.h"
#include "nimbrageneric/credfiles/NBGCredFileV2Support.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"

namespace {

constexpr char kClassName[] = "class CNBGCredFileEnhancedPwd";
constexpr char kSourceName[] = "CNBGCredFileEnhancedPwd";

// A failure code as a status: the system's error numbers are positive, and 0 is no failure.
int AsFailure(int code) { return code < 0 ? code : (code == 0 ? -1 : -code); }

// The data protection's entropy: the file key of |materials|, empty without materials.
int DeriveEntropy(const char* materials, int count, CNBGDestructableBuffer& out) {
  out.Clear();
  if (count <= 0) {
    return 0;
  }
  unsigned int len = 0;
  unsigned char* bytes = nullptr;
  const int rc = NBGBoundary([&]() -> int {
    CNBGCryptoSvcs* svcs = CNBGCryptoSvcs::GetInstance();
    return svcs == nullptr ? -1 : svcs->DeriveKeyMaterial(materials, count, &len, &bytes);
  });
  if (rc == 0 && bytes != nullptr) {
    out.Assign(bytes, len);
  }
  if (bytes != nullptr) {
    OPENSSL_cleanse(bytes, len);
    std::free(bytes);
  }
  return rc == 0 ? 0 : AsFailure(rc);
}

// Runs a data-protection step, turning its exception into its code.
template <typename Body>
int ProtectionStep(Body&& body) {
  try {
    body();
    return 0;
  } catch (const CNBGExceptionAssertion& e) {
    return AsFailure(e.GetCode());
  } catch (...) {
    return NBGCatchToStatus();
  }
}

}  // namespace

CNBGCredFileEnhancedPwd::CNBGCredFileEnhancedPwd(CNBGParmsStreamFile* stream, bool quiet)
    : CNBGCredFilePassword(stream) {
  if (stream != nullptr) {
    stream->SetDescriptor(&GetDescriptor());
  }
  LoadAndValidate(stream, quiet);
}

CNBGCredFileEnhancedPwd::~CNBGCredFileEnhancedPwd() = default;

const CNBGParmsDescriptor& CNBGCredFileEnhancedPwd::GetDescriptor() {
  static const CNBGParmsDescriptor* const descriptor = [] {
    auto* schema = new CNBGParmsDescriptor(kDescriptorName);
    AddPasswordParms(*schema);
    AddCommonParms(*schema);
    return schema;
  }();
  return *descriptor;
}

bool CNBGCredFileEnhancedPwd::IsMachineScope() const {
  int type = 0;
  GetCredFileType(type);
  return type == kCredFileTypeEnhancedPasswordMachine;
}

int CNBGCredFileEnhancedPwd::GetPassword(CNBGI18NDestructibleString& out) {
  return LoadPassword(out, false);
}

int CNBGCredFileEnhancedPwd::GetNewPassword(CNBGI18NDestructibleString& out) {
  return LoadPassword(out, true);
}

int CNBGCredFileEnhancedPwd::SetPassword(CNBGI18NDestructibleString& value) {
  return StorePassword(value, false);
}

int CNBGCredFileEnhancedPwd::SetNewPassword(CNBGI18NDestructibleString& value) {
  if (value.IsEmpty()) {
    return RemoveNewPassword();
  }
  return StorePassword(value, true);
}

int CNBGCredFileEnhancedPwd::UnprotectHexPassword(const MuscleString& hex,
                                                  CNBGDestructableBuffer& out,
                                                  const char* materials, int count) {
  out.Clear();
  CNBGDestructableBuffer blob(hex.Length() / 2 + 1);
  int blob_len = static_cast<int>(blob.GetSize());
  int rc = NBGBoundary([&]() -> int {
    CNBGCryptoSvcs* svcs = CNBGCryptoSvcs::GetInstance();
    return svcs == nullptr ? -1
                           : svcs->HexDecode(hex.Cstr(), static_cast<int>(hex.Length()) + 1,
                                             blob.GetData(), &blob_len);
  });
  if (rc != 0) {
    return AsFailure(rc);
  }
  blob.Resize(static_cast<uint32_t>(blob_len), true);
  CNBGDestructableBuffer entropy;
  rc = DeriveEntropy(materials, count, entropy);
  if (rc != 0) {
    return rc;
  }
  const bool machine = IsMachineScope();
  return ProtectionStep([&] { NBGUnprotectBuffer(blob, entropy, out, machine); });
}

int CNBGCredFileEnhancedPwd::ProtectPasswordToHex(const char* text, CNBGDestructableBuffer& out,
                                                  const char* materials, int count) {
  const CNBGDestructableBuffer plain(text, static_cast<uint32_t>(std::strlen(text) + 1));
  CNBGDestructableBuffer entropy;
  int rc = DeriveEntropy(materials, count, entropy);
  if (rc != 0) {
    return rc;
  }
  CNBGDestructableBuffer blob;
  const bool machine = IsMachineScope();
  rc = ProtectionStep([&] { NBGProtectBuffer(plain, entropy, blob, machine); });
  if (rc != 0) {
    return rc;
  }
  CNBGDestructableBuffer hex(blob.GetSize() * 2 + 1);
  int hex_len = static_cast<int>(hex.GetSize());
  rc = NBGBoundary([&]() -> int {
    CNBGCryptoSvcs* svcs = CNBGCryptoSvcs::GetInstance();
    return svcs == nullptr ? -1
                           : svcs->HexEncode(blob.GetData(), static_cast<int>(blob.GetSize()),
                                             reinterpret_cast<char*>(hex.GetData()), &hex_len);
  });
  if (rc != 0) {
    return AsFailure(rc);
  }
  out.Assign(hex);
  return 0;
}

int CNBGCredFileEnhancedPwd::LoadPassword(CNBGI18NDestructibleString& out, bool is_new) {
  out.Clear();
  MuscleString stored;
  int rc = NBGCredReadKey(*GetStream(), is_new ? kNBGKeyNewPassword : kNBGKeyPassword, stored);
  if (rc != 0) {
    return rc;
  }
  const MuscleString path = GetStreamFilePath();
  const char* label = is_new ? "New Password" : "Password";
  CNBGDestructableBuffer plain;
  auto attempt = [&](bool alternate) -> bool {
    NBGCredKeyMaterials materials;
    const int status = alternate
                           ? GenerateKeyFromAlternateAttributes(&materials.texts, &materials.count)
                           : GenerateKeyFromAttributes(&materials.texts, &materials.count);
    if (status != 0) {
      const MuscleString reason = CNBGError::Current().GetLastErrorText();
      rc = NBGRecordError("Nimb", kClassName, kSourceName, __LINE__, "NBSCF006E",
                          "Failed to get password", status, reason.Cstr());
      return false;
    }
    CNBGLogsMgr* logs = CNBGLogsMgr::GetInstance();
    logs->SetLineInfo("Nimb", kClassName, kSourceName, __LINE__);
    logs->Log(8,
              alternate ? "Getting %s from cred file %s using alternate information"
                        : "Getting %s from cred file %s",
              label, path.Cstr());
    rc = UnprotectHexPassword(stored, plain, materials.texts, materials.count);
    return true;
  };
  if (!attempt(false)) {
    return rc;
  }
  if (rc != 0 && HasAlternateVerificationAttributes()) {
    if (!attempt(true)) {
      return rc;
    }
  }
  if (rc != 0) {
    if (const char* own = NBGProtectionFailureReason(); own[0] != '\0') {
      // No machine id to be had: no protected file opens here, whoever the user.
      return NBGRecordError("Nimb", kClassName, kSourceName, __LINE__, "NBSCF002E", path.Cstr(),
                            own);
    }
    return NBGRecordError("Nimb", kClassName, kSourceName, __LINE__, "NBSCF034E", path.Cstr(), rc);
  }
  const char* text = reinterpret_cast<const char*>(plain.GetData());
  if (text != nullptr && plain.GetSize() > 0) {
    // The stored bytes carry their zero; a blob without one is cut at its end.
    destructablestring copy;
    copy.AssignChars(text, static_cast<uint32_t>(strnlen(text, plain.GetSize())));
    if (copy.Length() > 0) {
      out.AssignUTF8(copy.Cstr());
    }
  }
  return 0;
}

int CNBGCredFileEnhancedPwd::StorePassword(CNBGI18NDestructibleString& value, bool is_new) {
  NBGCredKeyMaterials materials;
  int rc = GenerateKeyFromAttributes(&materials.texts, &materials.count);
  if (rc != 0) {
    const MuscleString reason = CNBGError::Current().GetLastErrorText();
    return NBGRecordError("Nimb", kClassName, kSourceName, __LINE__, "NBSCF006E",
                          "Failed to set password", rc, reason.Cstr());
  }
  CNBGDestructableBuffer hex;
  rc = ProtectPasswordToHex(value.IsEmpty() ? "" : value.GetUTF8(), hex, materials.texts,
                            materials.count);
  materials.Release();
  if (rc != 0) {
    const char* own = NBGProtectionFailureReason();
    const MuscleString reason =
        own[0] != '\0' ? MuscleString(own) : CNBGError::Current().GetLastErrorText();
    return NBGRecordError("Nimb", kClassName, kSourceName, __LINE__, "NBSCF005E", rc,
                          reason.Cstr());
  }
  return NBGCredWriteKey(*GetStream(), is_new ? kNBGKeyNewPassword : kNBGKeyPassword,
                         MuscleString(reinterpret_cast<const char*>(hex.GetData())));
}
