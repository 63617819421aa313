#include "nimbrageneric/credfiles/CNBGCredFileProxy.h"

#include <cstring>

#include "nimbrageneric/credfiles/NBGCredFileV2Support.h"

namespace {

constexpr char kClassName[] = "class CNBGCredFileProxy";

}  // namespace

CNBGCredFileProxy::CNBGCredFileProxy(CNBGParmsStreamFile* stream, bool quiet)
    : CNBGCredFile(stream) {
  SetCredFileType(kCredFileTypeProxy);
  if (stream != nullptr) {
    stream->SetDescriptor(&GetDescriptor());
    NBGCredLoadAndValidate(*stream, quiet, /*always_load=*/true, kClassName);
  }
}

CNBGCredFileProxy::~CNBGCredFileProxy() = default;

const CNBGParmsDescriptor& CNBGCredFileProxy::GetDescriptor() {
  static const CNBGParmsDescriptor* const descriptor = [] {
    auto* schema = new CNBGParmsDescriptor(kDescriptorName);
    schema->AddStringParm(kNBGKeyProxyUser, true)->AllowBlanks();
    schema->AddStringParm(kNBGKeyProxyPassword, true);
    schema->AddStringParm(kNBGKeyProxyAuthDomain, false)->AllowBlanks();
    AddCommonParms(*schema);
    return schema;
  }();
  return *descriptor;
}

int CNBGCredFileProxy::GetUserName(Stringic& out_name) {
  CNBGI18NString user = GetProxyUser();
  out_name = Stringic(user.IsEmpty() ? "" : user.GetAscii());
  return 0;
}

int CNBGCredFileProxy::GetUserNameI18N(CNBGI18NString& out_name) {
  out_name = GetProxyUser();
  return 0;
}

int CNBGCredFileProxy::GetProxyPassword(MuscleString& out) {
  out.AssignChars("");
  MuscleString sealed;
  const int rc = NBGCredReadKey(*GetStream(), kNBGKeyProxyPassword, sealed);
  if (rc != 0) {
    return rc;
  }
  CNBGDestructableBuffer plain;
  const int status =
      NBGCredUnsealSecret(*this, kClassName, sealed, /*try_alternate=*/true, "Password",
                          "Failed to get password", "Failed to get password", plain);
  if (status == 0 && plain.GetSize() > 0) {
    const char* text = reinterpret_cast<const char*>(plain.GetData());
    out.AssignChars(text, static_cast<uint32_t>(strnlen(text, plain.GetSize())));
  }
  return status;
}

int CNBGCredFileProxy::SetProxyPassword(const MuscleString& text) {
  destructablestring sealed;
  const int rc =
      NBGCredSealSecret(*this, kClassName, reinterpret_cast<const unsigned char*>(text.Cstr()),
                        static_cast<int>(text.Length()), "Failed to set password", sealed);
  if (rc != 0) {
    return rc;
  }
  return NBGCredWriteKey(*GetStream(), kNBGKeyProxyPassword, sealed);
}

CNBGI18NString CNBGCredFileProxy::GetProxyUser() {
  MuscleString stored;
  NBGCredReadKey(*GetStream(), kNBGKeyProxyUser, stored);
  return NBGCredDecodeText(*this, stored);
}

int CNBGCredFileProxy::SetProxyUser(const CNBGI18NString& user) {
  return NBGCredWriteKey(*GetStream(), kNBGKeyProxyUser, NBGCredEncodeText(*this, user));
}

Stringic CNBGCredFileProxy::GetProxyAuthDomain() {
  MuscleString value;
  NBGCredReadKey(*GetStream(), kNBGKeyProxyAuthDomain, value);
  return Stringic(value);
}

int CNBGCredFileProxy::SetProxyAuthDomain(const Stringic& domain) {
  return NBGCredWriteKey(*GetStream(), kNBGKeyProxyAuthDomain, domain);
}
