#include "nimbrageneric/credfiles/CNBGCredFileKeyPair.h"

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/credfiles/CNBGCredFilePassword.h"
#include "nimbrageneric/credfiles/CNBGCryptoSvcsOSProtection.h"
#include "nimbrageneric/credfiles/NBGCredFileKeyNames.h"
#include "nimbrageneric/credfiles/NBGCredFileV2Support.h"
#include "nimbrageneric/parms/CNBGParmsException.h"

namespace {

constexpr char kClassName[] = "class CNBGCredFileKeyPair";
constexpr char kSourceName[] = "CNBGCredFileKeyPair";

// A key path ("\PrivateKey") or a bare name, as the name.
const char* NameOf(const char* key_path) { return key_path[0] == '\\' ? key_path + 1 : key_path; }

}  // namespace

CNBGCredFileKeyPair::CNBGCredFileKeyPair(CNBGParmsStreamFile* stream) : CNBGCredFile(stream) {
  if (stream != nullptr) {
    stream->SetDescriptor(&GetDescriptor());
  }
  SetCredFileType(kCredFileTypeKeyPair);
  CNBGCredFilePassword::LoadAndValidate(stream, /*quiet=*/false);
}

CNBGCredFileKeyPair::~CNBGCredFileKeyPair() = default;

const CNBGParmsDescriptor& CNBGCredFileKeyPair::GetDescriptor() {
  static const CNBGParmsDescriptor* const descriptor = [] {
    auto* schema = new CNBGParmsDescriptor(kDescriptorName);
    schema->AddStringParm(kNBGKeyUsername, true)->AllowBlanks();
    schema->AddStringParm(kNBGKeyPrivateKey, true);
    schema->AddStringParm(kNBGKeyNewPrivateKey, false);
    schema->AddStringParm(kNBGKeyTempPrivateKey, false);
    schema->AddYesNoParm(kNBGKeyDisableSyncPasswordToDR, false, false);
    AddCommonParms(*schema);
    return schema;
  }();
  return *descriptor;
}

int CNBGCredFileKeyPair::GetUserName(Stringic& out_name) {
  CNBGI18NString name = ReadUserName();
  out_name = Stringic(name.IsEmpty() ? "" : name.GetAscii());
  return 0;
}

int CNBGCredFileKeyPair::GetUserNameI18N(CNBGI18NString& out_name) {
  out_name = ReadUserName();
  return 0;
}

int CNBGCredFileKeyPair::GetPrivateKey(CNBGDestructableBuffer& out) {
  return LoadPrivateKey(out, "\\PrivateKey");
}

int CNBGCredFileKeyPair::GetNewPrivateKey(CNBGDestructableBuffer& out) {
  return LoadPrivateKey(out, "\\NewPrivateKey");
}

int CNBGCredFileKeyPair::GetTempPrivateKey(CNBGDestructableBuffer& out) {
  return LoadPrivateKey(out, "\\TempPrivateKey");
}

int CNBGCredFileKeyPair::SetPrivateKey(const CNBGDestructableBuffer& key) {
  return StorePrivateKey(key, "\\PrivateKey");
}

int CNBGCredFileKeyPair::SetNewPrivateKey(const CNBGDestructableBuffer& key) {
  if (key.GetSize() == 0) {
    NBGCredRemoveKey(*GetStream(), kNBGKeyNewPrivateKey);
    return 0;
  }
  return StorePrivateKey(key, "\\NewPrivateKey");
}

int CNBGCredFileKeyPair::SetTempPrivateKey(const CNBGDestructableBuffer& key) {
  return StorePrivateKey(key, "\\TempPrivateKey");
}

int CNBGCredFileKeyPair::RemoveNewPrivateKey() {
  return NBGCredRemoveKey(*GetStream(), kNBGKeyNewPrivateKey);
}

int CNBGCredFileKeyPair::RemovePrivateKey() {
  return NBGCredRemoveKey(*GetStream(), kNBGKeyPrivateKey);
}

int CNBGCredFileKeyPair::RemoveTempPrivateKey() {
  return NBGCredRemoveKey(*GetStream(), kNBGKeyTempPrivateKey);
}

int CNBGCredFileKeyPair::CommitNewPrivateKey() {
  return NBGCredCommitPending(*GetStream(), kClassName, kNBGKeyNewPrivateKey, kNBGKeyPrivateKey,
                              "No new private key to commit", [this] { return ReadUserName(); });
}

int CNBGCredFileKeyPair::SetDisableSyncPasswordToDR(bool flag) {
  return NBGCredWriteYesOrRemove(*GetStream(), kNBGKeyDisableSyncPasswordToDR, flag);
}

bool CNBGCredFileKeyPair::GetDisableSyncPasswordToDR() {
  return NBGCredReadYesNo(*GetStream(), kNBGKeyDisableSyncPasswordToDR);
}

CNBGI18NString CNBGCredFileKeyPair::ReadUserName() { return NBGCredReadUserName(*this); }

int CNBGCredFileKeyPair::SetUserName(const CNBGI18NString& name) {
  return NBGCredWriteUserName(*this, name);
}

int CNBGCredFileKeyPair::GenerateTempPrivateKey(int asym_alg) {
  CNBGDestructableBuffer key;
  const int rc = NBGCreateExportedPrivateKey(asym_alg, key);
  if (rc != 0) {
    const MuscleString reason = CNBGError::Current().GetLastErrorText();
    return NBGRecordError("Nimb", kClassName, kSourceName, __LINE__, "NBSCF006E",
                          "Failed to generate private key", rc, reason.Cstr());
  }
  return SetTempPrivateKey(key);
}

int CNBGCredFileKeyPair::CommitTempPrivateKey() {
  destructablestring temp;
  destructablestring current;
  destructablestring next;
  NBGCredReadKey(*GetStream(), kNBGKeyTempPrivateKey, temp);
  NBGCredReadKey(*GetStream(), kNBGKeyPrivateKey, current);
  NBGCredReadKey(*GetStream(), kNBGKeyNewPrivateKey, next);
  int rc = 0;
  if (temp.Length() == 0) {
    const MuscleString path = GetStreamFilePath();
    NBGRecordError("Nimb", kClassName, kSourceName, __LINE__, "NBSPR001E", path.Cstr(), 0,
                   "Unsupported credentials file configuration");
    rc = -1;
  } else if (next.Length() > 0) {
    rc = CommitNewPrivateKey();
    if (rc == 0) {
      rc = SetEncryptedNewPrivateKey(temp);
    }
  } else if (current.Length() == 0) {
    rc = SetEncryptedPrivateKey(temp);
  } else {
    rc = SetEncryptedNewPrivateKey(temp);
  }
  RemoveTempPrivateKey();
  return rc;
}

int CNBGCredFileKeyPair::DiscardTempPrivateKey() {
  try {
    GetStream()->RemoveParm(NBGCredKeyPath(kNBGKeyTempPrivateKey));
  } catch (const CNBGParmsException& e) {
    e.RecordError(/*log_it=*/true);
    return -1;
  }
  return 0;
}

int CNBGCredFileKeyPair::StorePrivateKey(const CNBGDestructableBuffer& key, const char* key_path) {
  CNBGDestructableBuffer copy(key);
  destructablestring sealed;
  const int rc =
      NBGCredSealSecret(*this, kClassName, copy.GetData(), static_cast<int>(copy.GetSize()),
                        "Failed to set password", sealed);
  if (rc != 0) {
    return rc;
  }
  return NBGCredWriteKey(*GetStream(), NameOf(key_path), sealed);
}

int CNBGCredFileKeyPair::LoadPrivateKey(CNBGDestructableBuffer& out, const char* key_path) {
  out.Clear();
  MuscleString sealed;
  const int rc = NBGCredReadKey(*GetStream(), NameOf(key_path), sealed);
  if (rc != 0) {
    return rc;
  }
  return NBGCredUnsealSecret(*this, kClassName, sealed, /*try_alternate=*/true, key_path,
                             "Failed to get private key", "Failed to get password", out);
}

int CNBGCredFileKeyPair::SetEncryptedPrivateKey(const destructablestring& sealed) {
  return NBGCredWriteKey(*GetStream(), kNBGKeyPrivateKey, sealed);
}

int CNBGCredFileKeyPair::SetEncryptedNewPrivateKey(const destructablestring& sealed) {
  return NBGCredWriteKey(*GetStream(), kNBGKeyNewPrivateKey, sealed);
}

int CNBGCredFileKeyPair::SetEncryptedTempPrivateKey(const destructablestring& sealed) {
  return NBGCredWriteKey(*GetStream(), kNBGKeyTempPrivateKey, sealed);
}
