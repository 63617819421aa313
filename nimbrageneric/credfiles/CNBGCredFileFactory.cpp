#include "nimbrageneric/credfiles/CNBGCredFileFactory.h"

#include <strings.h>

#include <cerrno>
#include <iterator>
#include <memory>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/credfiles/CNBGCredFileEnhancedPwdMachine.h"
#include "nimbrageneric/credfiles/CNBGCredFileEnhancedPwdUser.h"
#include "nimbrageneric/credfiles/CNBGCredFileFactoryInternal.h"
#include "nimbrageneric/credfiles/CNBGCredFileKeyPair.h"
#include "nimbrageneric/credfiles/CNBGCredFilePKI.h"
#include "nimbrageneric/credfiles/CNBGCredFileProxy.h"
#include "nimbrageneric/credfiles/CNBGCredFileRegularPwd.h"
#include "nimbrageneric/credfiles/CNBGCredFileToken.h"
#include "nimbrageneric/credfiles/KeyPairSecretFile.h"
#include "nimbrageneric/credfiles/NBGCredFileKeyNames.h"
#include "nimbrageneric/credfiles/PasswordSecretFile.h"
#include "nimbrageneric/credfiles/SecretFile.h"
#include "nimbrageneric/parms/CNBGParmsException.h"

namespace credfactory {

const char* KindName(int kind) {
  static constexpr const char* kNames[] = {
      "Password", "EnhancedPasswordMachine", "EnhancedPasswordUser", "PKI", "Token", "Proxy",
      "KeyPair"};
  return kind >= 0 && kind < static_cast<int>(std::size(kNames)) ? kNames[kind] : nullptr;
}

int KindByName(const char* name) {
  for (int kind = kCredFileTypePassword; kind <= kCredFileTypeKeyPair; ++kind) {
    if (name != nullptr && ::strcasecmp(name, KindName(kind)) == 0) {
      return kind;
    }
  }
  return -1;
}

void Trace(int line, const char* format, const char* text) {
  CNBGLogsMgr* logs = CNBGLogsMgr::GetInstance();
  logs->SetLineInfo("Nimb", kClassName, "CNBGCredFileFactory", line);
  logs->Log(kTraceMask, format, text);
}

void LogInfo(int line, const char* code) {
  NBGSetErrorLineInfo("Nimb", kClassName, "CNBGCredFileFactory", line);
  CNBGError::Current().LogMessage(kInfoMask, code);
}

int Negative(int rc) { return rc < 0 ? rc : -1; }

CNBGParmsStreamFile* NewStream(const CNBGWinFSFileName& path, const CNBGParmsDescriptor& schema) {
  auto* stream = new CNBGParmsStreamFile("CredFileFromFactory", path, "=", ",;", "#", "[", "]", "",
                                         "", false, false);
  stream->SetDescriptor(&schema);
  stream->SetHoldsSecret(true);
  return stream;
}

}  // namespace credfactory

using namespace credfactory;

namespace {

// The exclusive lock of a conversion, for as long as the load runs (see the header). A caller's
// shared lock is made shared again when the load ends, and a caller's lock that was not held is
// released again; a lock of the factory's own is released.
class ConversionLock {
 public:
  ConversionLock(const CNBGWinFSFileName& path, bool lock_held, CNBGFileLock* held_lock)
      : path_(path), lock_held_(lock_held), held_(held_lock) {}
  ConversionLock(const ConversionLock&) = delete;
  ConversionLock& operator=(const ConversionLock&) = delete;
  ~ConversionLock() {
    if (!taken_held_) {
      return;
    }
    if (was_shared_) {
      (void)held_->LockShared();  // from exclusive to shared at once: nobody gets in between
    } else {
      (void)held_->Unlock();
    }
  }

  // Makes the file this process's alone. 0, or the number of NBSTM058E.
  int Take() {
    if (held_ != nullptr) {
      if (held_->IsExclusive()) {
        return 0;
      }
      // Given up first: two holders that both asked to make their shared lock exclusive would
      // wait for each other until both failed.
      const bool was_shared = held_->IsLocked();
      if (const int rc = held_->Unlock(); rc != 0) {
        return rc;
      }
      if (const int rc = held_->LockExclusive(); rc != 0) {
        held_->Unlock();
        return rc;
      }
      taken_held_ = true;
      was_shared_ = was_shared;
      return 0;
    }
    if (lock_held_) {
      return 0;  // the caller holds it, exclusively (a password rotation, say)
    }
    own_ = std::make_unique<CNBGFileLock>(path_);
    return own_->LockExclusive();
  }

 private:
  CNBGWinFSFileName path_;
  bool lock_held_;
  CNBGFileLock* held_;
  std::unique_ptr<CNBGFileLock> own_;
  bool taken_held_ = false;  // the caller's lock was made exclusive here
  bool was_shared_ = false;
};

// The version-2 schema holds the keys of every kind; it serves to read a file's type.
const CNBGParmsDescriptor* BuildV2Schema() {
  auto* schema = new CNBGParmsDescriptor(CNBGCredFile::kDescriptorName);
  schema->AddChoiceParm("CredFileType", true,
                        "Password,PKI,Token,Proxy,EnhancedPasswordMachine,EnhancedPasswordUser,"
                        "KeyPair");
  schema->AddNumericParm("CredFileVersion", false, 1, 1000, 2);
  schema->AddNumericParm("VerificationsFlag", false, 0, 63);
  schema->AddStringParm("ClientApp", false);
  schema->AddStringParm("AppPath", false)->AllowBlanks();
  schema->AddIPParm("ClientIP", false, false);
  schema->AddStringParm("ClientHostname", false);
  schema->AddStringParm("OSUser", false)->AllowBlanks();
  // The texts that the kinds' own schemas let hold blanks (quoted user names, module paths)
  // must pass here too, or such files could never be opened.
  const struct {
    const char* key;
    bool blanks;
  } kTexts[] = {{"AdditionalInformation", false},
                {"Username", true},
                {"Password", false},
                {"NewPassword", false},
                {"DisableSyncPasswordToDR", false}};
  const struct {
    const char* key;
    bool blanks;
  } kMoreTexts[] = {{"PKI", false},
                    {"Pin", false},
                    {"DllPath", true},
                    {"TokenSerial", false},
                    {"ProxyUser", true},
                    {"ProxyPassword", false},
                    {"ProxyAuthDomain", true},
                    {"PrivateKey", false},
                    {"NewPrivateKey", false},
                    {"TempPrivateKey", false}};
  for (const auto& text : kTexts) {
    auto* attribute = schema->AddStringParm(text.key, false);
    if (text.blanks) {
      attribute->AllowBlanks();
    }
  }
  schema->AddChoiceParm("ExternalAuthentication", false, "LDAP,Radius,No");
  for (const auto& text : kMoreTexts) {
    auto* attribute = schema->AddStringParm(text.key, false);
    if (text.blanks) {
      attribute->AllowBlanks();
    }
  }
  return schema;
}

}  // namespace

CNBGCredFileFactory::~CNBGCredFileFactory() { delete m_stream; }

const CNBGParmsDescriptor& CNBGCredFileFactory::GetDescriptor(int version) {
  if (version == 2) {
    // A function-local static: concurrent first calls build one copy.
    static const CNBGParmsDescriptor* v2 = BuildV2Schema();
    return *v2;
  }
  return SecretFile::GetDescriptor();
}

CNBGCredFileValidationAttributes CNBGCredFileFactory::MakeValidationAttributes(
    const NBGValidationSet& set) {
  CNBGCredFileValidationAttributes attributes;
  attributes.ClientApp.AssignRange(set.ClientApp);
  attributes.AppPath.AssignRange(set.AppPath);
  attributes.OSUser.AssignRange(set.OSUser);
  attributes.AdditionalInformation.AssignRange(set.AdditionalInformation);
  return attributes;
}

void CNBGCredFileFactory::CreateStream(CNBGParmsStreamFile*& out_stream,
                                       const CNBGWinFSFileName& path) {
  out_stream = nullptr;
  try {
    out_stream = NewStream(path, GetDescriptor(3));
  } catch (const CNBGParmsException& e) {
    delete out_stream;
    out_stream = nullptr;
    e.RecordError(true);
    NBG_THROW("STATIC", "NBSPR001E", e.GetSourceFile().c_str(), e.GetLine(), e.GetReason().c_str());
  }
}

void CNBGCredFileFactory::WriteSecretFileHeader(CNBGParmsStreamFile& stream, int kind) {
  try {
    stream.SetStringValue(NBGCredKeyPath(kNBGKeySecretFileType), 1, KindName(kind), true);
    stream.SetStringValue(NBGCredKeyPath(kNBGKeySecretFileVersion), 1, "3", true);
  } catch (...) {
    NBG_THROW("STATIC", "NBSTM029E", MuscleString(stream.GetFileName()).Cstr());
  }
}

void CNBGCredFileFactory::HoldNewStream(const CNBGWinFSFileName& path, int version) {
  delete m_stream;
  m_stream = nullptr;
  m_stream = NewStream(path, GetDescriptor(version));
}

int CNBGCredFileFactory::LoadHeldStream() {
  try {
    m_stream->Load();
    m_stream->Validate();
    return 0;
  } catch (const CNBGParmsException& e) {
    return e.RecordError(true);
  }
}

int CNBGCredFileFactory::LoadCredFile(const CNBGWinFSFileName& path, CNBGCredFile*& out_file,
                                      bool lock_held, CNBGFileLock* held_lock) {
  return LoadCredFileWithAttributes(path, out_file, lock_held, NBGValidationSet(),
                                    NBGValidationSet(), held_lock);
}

int CNBGCredFileFactory::LoadAsVersion3(const CNBGWinFSFileName& path, int& out_error) {
  HoldNewStream(path, 3);
  try {
    m_stream->Load();
    m_stream->Validate();
    return 0;
  } catch (const CNBGParmsException& e) {
    const int recorded = e.RecordError(true);
    if (e.GetCode() == kParmsErrOpenFailed) {
      // A missing or unreadable file is no candidate for conversion; the caller gets the
      // system's error number. The failed open is recorded after the stream's reason; as the
      // same code it adds no second entry to the thread's error (nor a second log line).
      delete m_stream;
      m_stream = nullptr;
      out_error = e.GetCodeEx() > 0 ? e.GetCodeEx() : EIO;
            NBGRecordError("Nimb", kClassName, "CNBGCredFileFactory", __LINE__, "NBSPR001E", "errno: ",
                     out_error, "fopen failed");
      return kCannotOpen;
    }
    if (e.GetCode() == kParmsErrFileTooLarge) {
      // No version of the file reads a file this large: its size is the reason the user sees.
      delete m_stream;
      m_stream = nullptr;
      out_error = recorded;
      return kTooLarge;
    }
    return 1;
  }
}

bool CNBGCredFileFactory::ConversionWrites(const CNBGWinFSFileName& path) {
  std::unique_ptr<CNBGParmsStreamFile> stream(NewStream(path, GetDescriptor(2)));
  try {
    stream->Load();
    stream->Validate();
  } catch (const CNBGParmsException&) {
    return false;  // the conversion fails on its own read, before it writes
  }
  MuscleString type;
  stream->GetStringValue(NBGCredKeyPath(kNBGKeyCredFileType), type);
  const int kind = KindByName(type.Cstr());
  return kind >= 0 && kind != kCredFileTypePKI && kind != kCredFileTypeProxy;
}

int CNBGCredFileFactory::LoadCredFileWithAttributes(const CNBGWinFSFileName& path,
                                                    CNBGCredFile*& out_file, bool lock_held,
                                                    const NBGValidationSet& set,
                                                    const NBGValidationSet& alternate,
                                                    CNBGFileLock* held_lock) {
  out_file = nullptr;
  if (!lock_held) {
    Trace(__LINE__, "%s",
          "Credential file was not locked. If any concurrent changes will be made to this "
          "credential file, behavior is unpredectable.");
  }
  ConversionLock conversion_lock(path, lock_held, held_lock);
  try {
    int version = 0;
    int kind = -1;
    int load_error = 0;
    int outcome = LoadAsVersion3(path, load_error);
    if (outcome == 1 && ConversionWrites(path)) {
      // Read again once the file is ours alone: another process may have converted it while
      // we waited, and two conversions of one file would take each other's backup and new file.
      if (const int rc = conversion_lock.Take(); rc != 0) {
        delete m_stream;
        m_stream = nullptr;
        return Negative(rc);
      }
      outcome = LoadAsVersion3(path, load_error);
    }
    if (outcome == kCannotOpen) {
      return load_error;
    }
    if (outcome == kTooLarge) {
      return Negative(load_error);
    }
    if (outcome != 0) {
      if (ConvertToV3(path, set, alternate, version, kind) != 0) {
        NBG_THROW(kClassName, "NBSTM073E");
      }
      LogInfo(__LINE__, version == 3 ? "NBSTM076I" : "NBSTM073E");
    } else {
      MuscleString type;
      if (m_stream->GetNumericValue(NBGCredKeyPath(kNBGKeySecretFileVersion), version) != 0 ||
          m_stream->GetStringValue(NBGCredKeyPath(kNBGKeySecretFileType), type) != 0) {
        NBG_THROW(kClassName, "NBSTM071E", path.Cstr());
      }
      kind = KindByName(type.Cstr());
      if (kind < 0) {
        NBG_THROW(kClassName, "NBSGS048E", type.Cstr());
      }
    }
    out_file = MakeFileObject(kind, version, set, alternate);
    return 0;
  } catch (...) {
    delete m_stream;
    m_stream = nullptr;
    delete out_file;
    out_file = nullptr;
    return Negative(NBGCatchToStatus());
  }
}

CNBGCredFile* CNBGCredFileFactory::MakeFileObject(int kind, int version,
                                                  const NBGValidationSet& set,
                                                  const NBGValidationSet& alternate) {
  CNBGParmsStreamFile* stream = m_stream;
  if ((kind == kCredFileTypeEnhancedPasswordMachine || kind == kCredFileTypeEnhancedPasswordUser ||
       kind == kCredFileTypeToken) &&
      version != 2) {
    NBG_THROW(kClassName, "NBSTM072E", version, 2);
  }
  // From here the object owns the stream, also when its constructor throws.
  m_stream = nullptr;
  switch (kind) {
    case kCredFileTypePassword:
      if (version == 3) {
        auto* file = new PasswordSecretFile(stream);
        file->SetMaterialInputs(set.ClientApp, set.AppPath, set.OSUser, set.AdditionalInformation);
        file->SetAlternateInformation(alternate.ClientApp);
        return file;
      }
      return new CNBGCredFileRegularPwd(stream, false);
    case kCredFileTypeEnhancedPasswordMachine:
      return new CNBGCredFileEnhancedPwdMachine(stream, false);
    case kCredFileTypeEnhancedPasswordUser:
      return new CNBGCredFileEnhancedPwdUser(stream, false);
    case kCredFileTypePKI:
      return new CNBGCredFilePKI(stream, false);
    case kCredFileTypeToken:
      return new CNBGCredFileToken(stream, false);
    case kCredFileTypeProxy:
      return new CNBGCredFileProxy(stream, false);
    case kCredFileTypeKeyPair: {
      if (version != 3) {
        // A key pair left at version 2 keeps its version-2 layout, which the version-3 class
        // cannot read.
        return new CNBGCredFileKeyPair(stream);
      }
      auto* file = new KeyPairSecretFile(stream);
      file->SetMaterialInputs(set.ClientApp, set.AppPath, set.OSUser, set.AdditionalInformation);
      file->SetAlternateInformation(alternate.ClientApp);
      return file;
    }
    default:
      delete stream;
      NBG_THROW(kClassName, "NBSGS048E", "");
  }
}
