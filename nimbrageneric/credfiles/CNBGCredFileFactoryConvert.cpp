// CNBGCredFileFactory: conversion of version-2 credential files to version 3.
//
// The order on disk is what keeps a usable file at the path whatever fails or crashes:
//   1. the old file is read and its secrets decrypted (nothing on disk changes);
//   2. the new file is written to "<path>.new" (itself through a temporary file and a rename);
//   3. "<path>.old" is replaced, by rename, with a hard link to (or a copy of) the checked old
//      file, so a damaged file never replaces an older backup;
//   4. "<path>.new" is renamed over the path.
// Until step 4 the path holds the old file, afterwards the new one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbrageneric/credfiles/CNBGCredFileEnhancedPwdMachine.h"
#include "nimbrageneric/credfiles/CNBGCredFileEnhancedPwdUser.h"
#include "nimbrageneric/credfiles/CNBGCredFileFactory.h"
#include "nimbrageneric/credfiles/CNBGCredFileFactoryInternal.h"
#include "nimbrageneric/credfiles/CNBGCredFileKeyPair.h"
#include "nimbrageneric/credfiles/CNBGCredFileRegularPwd.h"
#include "nimbrageneric/credfiles/CNBGCredFileToken.h"
#include "nimbrageneric/credfiles/KeyPairSecretFile.h"
#include "nimbrageneric/credfiles/NBGCredFileKeyNames.h"
#include "nimbrageneric/credfiles/PasswordSecretFile.h"
#include "nimbrageneric/parms/CNBGParmsException.h"

using namespace credfactory;

namespace {

std::atomic<NBGConversionHook> g_hook{nullptr};

// A failed conversion step: the reason is logged (mask 8), the code returned.
struct StepFailure {
  const char* reason;
  int code;
};

void Check(int rc, const char* reason) {
  if (rc != 0) {
    throw StepFailure{reason, Negative(rc)};
  }
}

void RunHook(NBGConversionStep step) {
  const NBGConversionHook hook = g_hook.load();
  if (hook != nullptr) {
    Check(hook(step), "Conversion stopped");
  }
}

// Copies |from| to a new file |to| of mode 0600; false on any failure (nothing left at |to|).
bool CopyFile(const char* from, const char* to) {
  const int in = ::open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    return false;
  }
  const int out = ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  bool ok = out >= 0;
  char buffer[4096];
  while (ok) {
    const ssize_t n = ::read(in, buffer, sizeof(buffer));
    if (n == 0) {
      break;
    }
    ok = n > 0 && ::write(out, buffer, static_cast<size_t>(n)) == n;
  }
  ok = ok && ::fsync(out) == 0;
  if (out >= 0 && ::close(out) != 0) {
    ok = false;
  }
  ::close(in);
  if (!ok && out >= 0) {
    ::unlink(to);
  }
  return ok;
}

// Replaces "<path>.old" with the file at |path|, which stays where it is.
bool MakeBackup(const MuscleString& path) {
  const MuscleString old_path = path + MuscleString(".old");
  const MuscleString staging = path + MuscleString(".old.tmp");
  ::unlink(staging.Cstr());
  if (::link(path.Cstr(), staging.Cstr()) != 0 && !CopyFile(path.Cstr(), staging.Cstr())) {
    return false;
  }
  if (::rename(staging.Cstr(), old_path.Cstr()) != 0) {
    ::unlink(staging.Cstr());
    return false;
  }
  return true;
}

// The version-2 attributes with the additional information emptied: in a version-3 file that
// key holds the salt.
CNBGCredFileValidationAttributes WithoutAdditionalInfo(const CNBGCredFile& file) {
  CNBGCredFileValidationAttributes attributes;
  file.GetVerificationAttributes(attributes);
  attributes.AdditionalInformation = MuscleString();
  return attributes;
}

void SerializeConverted(SecretFile& file, const char* reason) {
  RunHook(NBGConversionStep::kOldFileRead);
  if (file.Serialize() != 0) {
    throw StepFailure{reason, NBG_RECORD(kClassName, "NBSTM073E")};
  }
}

}  // namespace

void CNBGCredFileFactory::SetConversionHookForTesting(NBGConversionHook hook) { g_hook = hook; }

unsigned int CNBGCredFileFactory::ConvertVerificationsFlag(unsigned int v2_flag) {
  static constexpr struct {
    unsigned int v2;
    unsigned int v3;
  } kBits[] = {{0x01, 0x02}, {0x02, 0x04}, {0x04, 0x10}, {0x08, 0x08}, {0x10, 0x01}, {0x20, 0x20}};
  unsigned int flag = 0x30001;
  for (const auto& bit : kBits) {
    if ((v2_flag & bit.v2) != 0) {
      flag |= bit.v3;
    }
  }
  return flag;
}

int CNBGCredFileFactory::FinishConversion(int rc, int kind_before, int& out_version, int& out_kind,
                                          int converted_kind) {
  out_version = 3;
  if (rc == CNBGMessages::CodeToNumber("NBSCF006E")) {
    out_version = 2;
    out_kind = kind_before;
    return 0;
  }
  out_kind = converted_kind;
  return rc;
}

int CNBGCredFileFactory::ConvertToV3(const CNBGWinFSFileName& path, const NBGValidationSet& set,
                                     const NBGValidationSet& alternate, int& out_version,
                                     int& out_kind) {
  LogInfo(__LINE__, "NBSTM075I");
  out_version = 2;
  try {
    HoldNewStream(path, 2);
    try {
      m_stream->Load();
      m_stream->Validate();
    } catch (const CNBGParmsException& e) {
      e.RecordError(true);
      throw StepFailure{"cannot read credential file", Negative(e.GetCode())};
    }
    MuscleString type;
    m_stream->GetStringValue(NBGCredKeyPath(kNBGKeyCredFileType), type);
    const int kind = KindByName(type.Cstr());
    if (kind < 0) {
      NBG_THROW(kClassName, "NBSGS048E", type.Cstr());
    }
    if (kind == kCredFileTypePKI || kind == kCredFileTypeProxy) {
      Trace(__LINE__,
            "%s CredFile will be deprecated and is not converted to credential file "
            "version 3",
            KindName(kind));
      out_kind = kind;
      return 0;  // the held stream is the loaded version-2 file
    }
    return WriteConverted(path, set, alternate, kind, out_version, out_kind);
  } catch (const StepFailure& failure) {
    Trace(__LINE__, "%s", failure.reason);
    delete m_stream;
    m_stream = nullptr;
    return failure.code;
  } catch (...) {
    delete m_stream;
    m_stream = nullptr;
    return Negative(NBGCatchToStatus());
  }
}

int CNBGCredFileFactory::WriteConverted(const CNBGWinFSFileName& path, const NBGValidationSet& set,
                                        const NBGValidationSet& alternate, int kind,
                                        int& out_version, int& out_kind) {
  const CNBGCredFileValidationAttributes attributes = MakeValidationAttributes(set);
  const CNBGCredFileValidationAttributes alternate_attributes = MakeValidationAttributes(alternate);
  const CNBGWinFSFileName new_path(path + MuscleString(".new"));
  ::unlink(new_path.Cstr());
  int rc = 0;
  int converted_kind = kCredFileTypePassword;
  const char* reason = "Cannot convert to V3 credential file";
  if (kind == kCredFileTypeToken) {
    rc = ConvertTokenFile(m_stream, attributes, alternate_attributes, new_path);
  } else if (kind == kCredFileTypeKeyPair) {
    converted_kind = kCredFileTypeKeyPair;
    reason = "Cannot convert KeyPair credential file to V3 credential file";
    rc = ConvertKeyPairFile(m_stream, attributes, alternate_attributes, new_path);
  } else {
    unsigned int extra = 0;
    CNBGCredFilePassword* file = nullptr;
    CNBGParmsStreamFile* stream = m_stream;
    m_stream = nullptr;  // the object takes it, also when its constructor throws
    if (kind == kCredFileTypeEnhancedPasswordMachine) {
      extra = kSecretProtectOSMachine;
      file = new CNBGCredFileEnhancedPwdMachine(stream, false);
    } else if (kind == kCredFileTypeEnhancedPasswordUser) {
      extra = kSecretProtectOSUser;
      reason = "Cannot convert EnhancedPasswordUser credential file to V3 credential file";
      file = new CNBGCredFileEnhancedPwdUser(stream, false);
    } else {
      file = new CNBGCredFileRegularPwd(stream, false);
    }
    rc = ConvertPasswordFile(new_path, *file, extra, attributes, alternate_attributes);
    delete file;
  }
  delete m_stream;
  m_stream = nullptr;
  rc = FinishConversion(rc, kind, out_version, out_kind, converted_kind);
  try {
    Check(rc, reason);
    if (out_version == 2) {
      // Nothing was written: the old file is loaded again as it is.
      HoldNewStream(path, 2);
      return LoadHeldStream();
    }
    RunHook(NBGConversionStep::kNewFileWritten);
    if (!MakeBackup(path)) {
      throw StepFailure{"cannot keep the old credential file", NBG_RECORD(kClassName, "NBSTM074E")};
    }
    RunHook(NBGConversionStep::kBackupMade);
    if (::rename(new_path.Cstr(), path.Cstr()) != 0) {
      throw StepFailure{"cannot replace the credential file", NBG_RECORD(kClassName, "NBSTM074E")};
    }
    RunHook(NBGConversionStep::kNewFileInPlace);
  } catch (const StepFailure&) {
    ::unlink(new_path.Cstr());  // no effect once it was renamed into place
    throw;
  }
  HoldNewStream(path, 3);
  return LoadHeldStream();
}

int CNBGCredFileFactory::ConvertPasswordFile(const CNBGWinFSFileName& new_path,
                                             CNBGCredFilePassword& file, unsigned int extra_bits,
                                             const CNBGCredFileValidationAttributes& set,
                                             const CNBGCredFileValidationAttributes& alternate) {
  file.SetVerificationAttributes(set);
  file.SetAlternateVerificationAttributes(alternate);
  file.LoadVerificationAttributes();
  std::unique_ptr<PasswordSecretFile> converted;
  try {
    CNBGParmsStreamFile* stream = nullptr;
    CreateStream(stream, new_path);
    converted = std::make_unique<PasswordSecretFile>(stream);
    WriteSecretFileHeader(*stream, kCredFileTypePassword);
    Check(converted->SetDisableSyncSecretToDR(file.GetDisableSyncPasswordToDR()),
          "Cannot set DisableSyncSecretToDR");
    Check(converted->SetExternalAuthenticationByName(file.GetExternalAuthentication().Cstr()),
          "Cannot set ExternalAuthentication");
    Check(converted->SetUsernameValue(file.ReadUserName()), "Cannot set SecretUserName");
    Check(converted->SetVerificationsFlag(
              ConvertVerificationsFlag(static_cast<unsigned int>(file.GetVerificationsFlag())) |
              extra_bits),
          "Cannot set VerificationFlags");
    converted->SetVerificationAttributes(WithoutAdditionalInfo(file));
    CNBGI18NDestructibleString password;
    CNBGI18NDestructibleString next;
    Check(file.GetPassword(password), "Cannot decrypt password");
    const int next_rc = file.GetNewPassword(next);
    if (next_rc != -8) {
      Check(next_rc, "Cannot decrypt new password");
    }
    Check(converted->SetPassword(password), "Cannot set Password");
    Check(converted->SetNewPassword(next), "Cannot set new password");
    SerializeConverted(*converted, "Cannot save converted credential file");
    return 0;
  } catch (const StepFailure& failure) {
    Trace(__LINE__, "%s", failure.reason);
    CNBGLogsMgr::GetInstance()->Log(kTraceMask, "Failed to convert V2 to V3 cred file (%d)",
                                    failure.code);
    return failure.code;
  } catch (...) {
    return Negative(NBGCatchToStatus());
  }
}

int CNBGCredFileFactory::ConvertTokenFile(CNBGParmsStreamFile*& stream,
                                          const CNBGCredFileValidationAttributes& set,
                                          const CNBGCredFileValidationAttributes& alternate,
                                          const CNBGWinFSFileName& new_path) {
  std::unique_ptr<CNBGCredFileToken> token;
  std::unique_ptr<PasswordSecretFile> converted;
  try {
    CNBGParmsStreamFile* taken = stream;
    stream = nullptr;
    token = std::make_unique<CNBGCredFileToken>(taken, false);
    token->SetVerificationAttributes(set);
    token->SetAlternateVerificationAttributes(alternate);
    Check(token->LoadVerificationAttributes(), "Cannot load information credential file");
    CNBGParmsStreamFile* v3_stream = nullptr;
    CreateStream(v3_stream, new_path);
    converted = std::make_unique<PasswordSecretFile>(v3_stream);
    WriteSecretFileHeader(*v3_stream, kCredFileTypePassword);
    Check(converted->SetDisableSyncSecretToDR(token->GetDisableSyncPasswordToDR()),
          "Cannot set DisableSyncPasswordToDR");
    Check(converted->SetExternalAuthenticationByName(token->GetExternalAuthentication().Cstr()),
          "Cannot set ExternalAuthentication");
    Check(converted->SetUsernameValue(token->ReadUserName()), "Cannot set SecretUserName");
    Check(converted->SetVerificationsFlag(
              ConvertVerificationsFlag(static_cast<unsigned int>(token->GetVerificationsFlag())) |
              kSecretProtectHSM),
          "Cannot set VerificationFlags");
    converted->SetVerificationAttributes(WithoutAdditionalInfo(*token));
    Check(converted->SetDllPath(token->GetDllPath()), "cant Set HSM Dll Path");
    Check(converted->SetTokenSerial(token->GetTokenSerial()), "cant Set HSM Token Serial Path");
    destructablestring pin;
    Check(token->GetPin(pin), "cant serialize V3 token credential file");
    CNBGI18NDestructibleString pin_text;
    pin_text.AssignUTF8(pin.Cstr());
    pin.Wipe();
    Check(converted->SetPin(pin_text), "cant serialize V3 token credential file");
    converted->SetInitToken(0);
    CNBGI18NDestructibleString password;
    CNBGI18NDestructibleString next;
    Check(token->GetPassword(password), "Cannot get password from v2 credential file");
    const int next_rc = token->GetNewPassword(next);
    if (next_rc != -8) {
      Check(next_rc, "Cannot get new password from v2 credential file");
    }
    int rc = converted->SetPassword(password);
    if (rc != 0) {
      NBG_RECORD(kClassName, "NBSGS018E", static_cast<long>(rc));
      Check(rc, "cant set password in V3 token credential file");
    }
    rc = converted->SetNewPassword(next);
    if (rc != 0) {
      NBG_RECORD(kClassName, "NBSGS018E", static_cast<long>(rc));
      Check(rc, "cant set new password in V3 token credential file");
    }
    SerializeConverted(*converted, "cant serialize V3 token credential file");
    return 0;
  } catch (const StepFailure& failure) {
    Trace(__LINE__, "%s", failure.reason);
    return failure.code;
  } catch (...) {
    return Negative(NBGCatchToStatus());
  }
}

int CNBGCredFileFactory::ConvertKeyPairFile(CNBGParmsStreamFile*& stream,
                                            const CNBGCredFileValidationAttributes& set,
                                            const CNBGCredFileValidationAttributes& alternate,
                                            const CNBGWinFSFileName& new_path) {
  std::unique_ptr<CNBGCredFileKeyPair> keys;
  std::unique_ptr<KeyPairSecretFile> converted;
  try {
    CNBGParmsStreamFile* taken = stream;
    stream = nullptr;
    keys = std::make_unique<CNBGCredFileKeyPair>(taken);
    keys->SetVerificationAttributes(set);
    keys->SetAlternateVerificationAttributes(alternate);
    keys->LoadVerificationAttributes();
    CNBGParmsStreamFile* v3_stream = nullptr;
    CreateStream(v3_stream, new_path);
    converted = std::make_unique<KeyPairSecretFile>(v3_stream);
    WriteSecretFileHeader(*v3_stream, kCredFileTypeKeyPair);
    Check(converted->SetDisableSyncSecretToDR(keys->GetDisableSyncPasswordToDR()),
          "Cannot set DisableSyncSecretToDR");
    Check(converted->SetUsernameValue(keys->ReadUserName()), "Cannot set SecretUserName");
    Check(converted->SetVerificationsFlag(
              ConvertVerificationsFlag(static_cast<unsigned int>(keys->GetVerificationsFlag()))),
          "Cannot set Verification flags");
    converted->SetVerificationAttributes(WithoutAdditionalInfo(*keys));
    const struct {
      int (CNBGCredFileKeyPair::*get)(CNBGDestructableBuffer&);
      int (SecretFile::*set)(const CNBGDestructableBuffer&);
      bool optional;
      const char* get_reason;
      const char* set_reason;
    } kKeys[] = {
        {&CNBGCredFileKeyPair::GetPrivateKey, &SecretFile::SetSecret, false,
         "cant decrypt private key", "Cannot set Decrypted Secret"},
        {&CNBGCredFileKeyPair::GetNewPrivateKey, &SecretFile::SetNewSecret, true,
         "cant decrypt new private key", "Cannot set new Decrypted Secret"},
        {&CNBGCredFileKeyPair::GetTempPrivateKey, &SecretFile::SetTempSecret, true,
         "Cannot decrypt temp private key", "Cannot set temp Decrypted Secret"},
    };
    for (const auto& key : kKeys) {
      CNBGDestructableBuffer value;
      const int rc = ((*keys).*key.get)(value);
      if (key.optional && rc == -8) {
        continue;
      }
      Check(rc, key.get_reason);
      // The version-2 reader appends a zero byte; the version-3 value is the key alone.
      if (value.GetSize() != 0 && value.GetData()[value.GetSize() - 1] == 0) {
        value.Resize(value.GetSize() - 1, true);
      }
      Check(((*converted).*key.set)(value), key.set_reason);
    }
    SerializeConverted(*converted, "cant serialize V3 credential file");
    return 0;
  } catch (const StepFailure& failure) {
    Trace(__LINE__, "%s", failure.reason);
    CNBGLogsMgr::GetInstance()->Log(kTraceMask, "Failed to convert key pair credential file (%d)",
                                    failure.code);
    return failure.code;
  } catch (...) {
    return Negative(NBGCatchToStatus());
  }
}
