#include "nimbrageneric/credfiles/CNBGCredFileRegularPwd.h"

#include <cstring>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/credfiles/NBGCredFileKeyNames.h"
#include "nimbrageneric/credfiles/NBGCredFileV2Support.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"

namespace {

constexpr char kClassName[] = "class CNBGCredFileRegularPwd";

// Fills |out| from unsealed bytes (a zero-terminated text) by the file's version: UTF-8 above 1;
// for version 1 the local-code-page text, with the raw bytes kept in the byte mirror.
void FillByVersion(CNBGCredFile& file, CNBGDestructableBuffer& plain,
                   CNBGI18NDestructibleString& out) {
  out.Clear();
  const char* text = reinterpret_cast<const char*>(plain.GetData());
  if (text == nullptr || text[0] == '\0') {
    return;
  }
  if (file.IsUTF8()) {
    out.AssignUTF8(text);
  } else {
    out.AssignAscii(text);
    out.SetByteMirror(text);
  }
}

}  // namespace

CNBGCredFileRegularPwd::CNBGCredFileRegularPwd(CNBGParmsStreamFile* stream, bool quiet)
    : CNBGCredFilePassword(stream) {
  if (stream != nullptr) {
    stream->SetDescriptor(&GetDescriptor());
  }
  SetCredFileType(kCredFileTypePassword);
  LoadAndValidate(stream, quiet);
}

CNBGCredFileRegularPwd::~CNBGCredFileRegularPwd() = default;

const CNBGParmsDescriptor& CNBGCredFileRegularPwd::GetDescriptor() {
  static const CNBGParmsDescriptor* const descriptor = [] {
    auto* schema = new CNBGParmsDescriptor(kDescriptorName);
    AddPasswordParms(*schema);
    AddCommonParms(*schema);
    return schema;
  }();
  return *descriptor;
}

int CNBGCredFileRegularPwd::GetPassword(CNBGI18NDestructibleString& out) {
  return LoadPassword(out, false);
}

int CNBGCredFileRegularPwd::GetNewPassword(CNBGI18NDestructibleString& out) {
  return LoadPassword(out, true);
}

int CNBGCredFileRegularPwd::SetPassword(CNBGI18NDestructibleString& value) {
  return StorePassword(value, false);
}

int CNBGCredFileRegularPwd::SetNewPassword(CNBGI18NDestructibleString& value) {
  if (value.IsEmpty()) {
    return RemoveNewPassword();
  }
  return StorePassword(value, true);
}

int CNBGCredFileRegularPwd::LoadPassword(CNBGI18NDestructibleString& out, bool is_new) {
  out.Clear();
  MuscleString sealed;
  const int rc =
      NBGCredReadKey(*GetStream(), is_new ? kNBGKeyNewPassword : kNBGKeyPassword, sealed);
  if (rc != 0) {
    return rc;
  }
  CNBGDestructableBuffer plain;
  const int status = NBGCredUnsealSecret(*this, kClassName, sealed, /*try_alternate=*/true,
                                         is_new ? "New Password" : "Password",
                                         "Failed to get password", "Failed to get password", plain);
  if (status == 0) {
    FillByVersion(*this, plain, out);
  }
  return status;
}

int CNBGCredFileRegularPwd::StorePassword(CNBGI18NDestructibleString& value, bool is_new) {
  const char* bytes = nullptr;
  if (IsUTF8()) {
    bytes = value.IsEmpty() ? "" : value.GetUTF8();
  } else if (value.GetByteMirror().Length() > 0) {
    bytes = value.GetByteMirror().Cstr();
  } else {
    bytes = value.IsEmpty() ? "" : value.GetAscii();
  }
  destructablestring sealed;
  const int rc =
      NBGCredSealSecret(*this, kClassName, reinterpret_cast<const unsigned char*>(bytes),
                        static_cast<int>(std::strlen(bytes)), "Failed to set password", sealed);
  if (rc != 0) {
    return rc;
  }
  return NBGCredWriteKey(*GetStream(), is_new ? kNBGKeyNewPassword : kNBGKeyPassword, sealed);
}

CNBGI18NDestructibleString CNBGCredFileRegularPwd::GetConstKeyPassword(
    const MuscleString& key_path) {
  CNBGI18NDestructibleString result;
  MuscleString sealed;
  if (GetStream()->GetStringValue(key_path, sealed) != 0) {
    return result;
  }
  CNBGDestructableBuffer plain;
  const int len = static_cast<int>(sealed.Length());
  int rc = NBGBoundary([&]() -> int {
    CNBGCryptoSvcs* svcs = CNBGCryptoSvcs::GetInstance();
    if (svcs == nullptr) {
      return -1;
    }
    if (svcs->DecryptWithLegacyConstKey(sealed.Cstr(), len, plain) == 0) {
      return 0;
    }
    plain.Clear();
    return svcs->DecryptWithConstKey(sealed.Cstr(), len, plain);
  });
  if (rc != 0) {
    const MuscleString path = GetStreamFilePath();
    NBGRecordError("Nimb", kClassName, "CNBGCredFileRegularPwd", __LINE__, "NBSCF004E", path.Cstr(),
                   rc);
    return result;
  }
  FillByVersion(*this, plain, result);
  return result;
}

int CNBGCredFileRegularPwd::SetEncryptedPassword(const MuscleString& sealed) {
  return NBGCredWriteKey(*GetStream(), kNBGKeyPassword, sealed);
}

int CNBGCredFileRegularPwd::SetEncryptedNewPassword(const MuscleString& sealed) {
  return NBGCredWriteKey(*GetStream(), kNBGKeyNewPassword, sealed);
}
