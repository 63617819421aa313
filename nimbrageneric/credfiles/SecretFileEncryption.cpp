// The encryption half of SecretFile: key material, protection chains, the alternate
// information, the PIN and the token serial. Nothing is cached: every call builds its
// materials and chain from the object's current fields.
#include <cstring>
#include <string>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/credfiles/CNBGCryptoSvcsOSProtection.h"
#include "nimbrageneric/credfiles/InternalMaterials.h"
#include "nimbrageneric/credfiles/NBGCredFileKeyNames.h"
#include "nimbrageneric/credfiles/SecretFile.h"
#include "nimbrageneric/credfiles/SecretFileMaterialsBuilder.h"
#include "nimbrageneric/credfiles/SecretFileProtectionBuilder.h"

namespace {

constexpr char kClassName[] = "class SecretFile";
constexpr char kSourceName[] = "SecretFile";

bool FlagInRange(uint32_t flag) { return flag >= 1 && flag <= kSecretFlagMax; }

// The stored text of a value as the bytes the chain reads.
void TextToBuffer(const MuscleString& text, CNBGDestructableBuffer& out) {
  out.Assign(text.Cstr(), text.Length());
}

// Plain bytes as a zero-terminated text, in a wiping string.
void BufferToText(const CNBGDestructableBuffer& in, destructablestring& out) {
  out.Wipe();
  if (in.GetSize() != 0) {
    out.AssignChars(reinterpret_cast<const char*>(in.GetData()), in.GetSize());
  }
}

// Why the machine's side failed, when it can say it: a machine or disk identity that cannot be
// read (the key material is built first), else the data protection's own reason; "" otherwise.
const char* MachineFailureReason() {
  const char* identity = InternalMaterial::FailureReason();
  return identity[0] != '\0' ? identity : NBGProtectionFailureReason();
}

int RecordEncryptFailure(int status, int line) {
  // The machine's own reason first: an error number alone gives the user no lead.
  const char* own = MachineFailureReason();
  const char* content = NBGMaterialContentReason();
  const MuscleString reason = own[0] != '\0'       ? MuscleString(own)
                              : content[0] != '\0' ? MuscleString(content)
                                                   : CNBGError::Current().GetLastErrorText();
  return NBGRecordError("Nimb", kClassName, kSourceName, line, "NBSCF005E", status, reason.Cstr());
}

// What this process presents for the bindings of the verifications flag |flag|: the file keeps
// its own values only in protected form, so the text names each binding with this side's value
// where it has one, and says that one of them differs. Never a secret: names and paths only.
std::string BindingNote(uint32_t flag, const MuscleString& app_id, const MuscleString& app_path,
                        const MuscleString& os_user, const MuscleString& path) {
  // The value given for the read, else what this machine presents for it.
  const auto here = [](const MuscleString& value, InternalMaterial&& material) {
    destructablestring own;
    if (value.Length() == 0 && material.GetValue(own) != 0) {
      return std::string();
    }
    return std::string(" (here ") + (value.Length() != 0 ? value.Cstr() : own.Cstr()) + ")";
  };
  const MuscleString none;
  std::string bound;
  int count = 0;
  const auto add = [&bound, &count, flag](uint32_t bit, const std::string& what) {
    if ((flag & bit) != 0) {
      bound += (bound.empty() ? "" : ", ") + what;
      ++count;
    }
  };
  add(kSecretMaterialAppID,
      "the application type" + (app_id.Length() != 0 ? " (here " + std::string(app_id.Cstr()) + ")"
                                                      : std::string()));
  add(kSecretMaterialAppPath, "the executable" + here(app_path, AppPathMaterial()));
  add(kSecretMaterialOSUser, "the OS user" + here(os_user, OSUserMaterial()));
  add(kSecretMaterialClientIP, "this machine's address" + here(none, ClientIPMaterial()));
  add(kSecretMaterialHostname, "this machine's host name" + here(none, ClientHostnameMaterial()));
  add(kSecretMaterialMachine, "this machine's id (/etc/machine-id)");
  add(kSecretMaterialDisk, "this machine's disk signatures");
  add(kSecretMaterialEntropyFile, std::string("the entropy file ") + path.Cstr() + ".entropy");
  add(kSecretProtectOSUser, "the data-protection key of the user who wrote it");
  add(kSecretProtectOSMachine, "this machine's data-protection key");
  add(kSecretProtectHSM, "its HSM token");
  if (bound.empty()) {
    return "";
  }
  return " The file is bound to " + bound +
         (count == 1 ? "; it is not what it was when the file was written."
                     : "; one of them is not what it was when the file was written.");
}

int RecordDecryptFailure(const MuscleString& path, int status, int line,
                         const std::string& note = "") {
  // Without a machine id (missing, or not to be read) no protected file opens: say so rather than
  // suggest that the user is not the file's.
  if (const char* own = MachineFailureReason(); own[0] != '\0') {
    return NBGRecordError("Nimb", kClassName, kSourceName, line, "NBSCF002E", path.Cstr(), own);
  }
  const int number =
      NBGRecordError("Nimb", kClassName, kSourceName, line, "NBSCF034E", path.Cstr(), status);
  if (note.empty()) {
    return number;
  }
  // The catalogue's text as it is, then which bindings could have refused the file.
  CNBGError& error = CNBGError::Current();
  const MuscleString text = error.GetLastErrorText() + MuscleString(note.c_str());
  return error.AddError("NBSCF034E", number, text, "Nimb", false);
}

}  // namespace

int SecretFile::LoadMaterials(CNBGDestructableBuffer& out_key_material) {
  out_key_material.Clear();
  if (!FlagInRange(Flag())) {
    LogTrace("Error: Materials not set.");
    return -1;
  }
  SecretFileMaterialsBuilder builder;
  const MuscleString path = GetFilePath();
  builder.SetValues(m_appId, m_appPath, m_salt, m_osUser, path.Cstr());
  int status = builder.BuildMaterials(Flag());
  if (status != 0) {
    LogTrace("Error: Failed to retrieve the materials.");
    return status;
  }
  status = builder.ComputeKeyMaterial(out_key_material);
  if (status != 0) {
    LogTrace("Error: Failed to retrieve the entropy.");
    return status;
  }
  // A file without a salt has just been given one; Serialize stores it.
  builder.GetAdditionalInformation(m_salt);
  if (m_salt.Length() == 0) {
    out_key_material.Clear();
    LogTrace("Error: Failed to retrieve the salt.");
    return -1;
  }
  return 0;
}

int SecretFile::GenerateAlternateEntropy(CNBGDestructableBuffer& out_key_material) {
  out_key_material.Clear();
  if (m_alternateAppId.Length() == 0) {
    LogTrace("Error: Failed to generate alternate entropy.");
    return -1;
  }
  destructablestring kept(m_appId);
  m_appId = m_alternateAppId;
  const int status = LoadMaterials(out_key_material);
  m_appId = kept;
  if (status != 0) {
    LogTrace("Error: Failed to generate alternate entropy.");
  }
  return status;
}

int SecretFile::LoadProtections() {
  if (!FlagInRange(Flag())) {
    LogTrace("Error: Failed to load protections.");
    return -1;
  }
  if (IsHSMProtected()) {
    CNBGWinFSFileName module_path;
    CNBGI18NDestructibleString pin;
    GetDllPath(module_path);
    const int serial_status = GetTokenSerial(m_tokenSerial);
    const int pin_status = serial_status == 0 ? GetPin(pin) : serial_status;
    int status = -1;
    if (serial_status == 0 && pin_status == 0 && module_path.Length() != 0) {
      status = m_secretProtections.SetHSMParameters(pin, &m_tokenSerial, module_path, m_initToken);
    }
    pin.Clear();
    if (status != 0) {
      LogTrace("Error: Failed to load protections.");
      return status;
    }
  }
  m_secretProtections.Clear();
  const int status = m_secretProtections.BuildProtections(Flag());
  if (status != 0) {
    LogTrace("Error: Failed to load protections.");
  }
  return status;
}

int SecretFile::LoadHSMProtections() {
  if (!IsHSMProtected() || Flag() > kSecretFlagMax) {
    LogTrace("Error: Failed to load HSM protections.");
    return -1;
  }
  m_pinProtections.Clear();
  // The PIN unlocks the token, so its own chain never uses the token.
  const int status = m_pinProtections.BuildProtections(Flag() & ~kSecretProtectHSM);
  if (status != 0) {
    LogTrace("Error: Failed to load HSM protections.");
  }
  return status;
}

int SecretFile::Encrypt(const CNBGDestructableBuffer& in, CNBGDestructableBuffer& out) {
  out.Clear();
  CNBGDestructableBuffer key_material;
  int status = LoadProtections();
  if (status == 0) {
    status = LoadMaterials(key_material);
  }
  if (status == 0) {
    status = m_secretProtections.Protect(in, key_material, out);
  }
  if (status == 0 && IsHSMProtected()) {
    status = StoreTokenSerial();
  }
  if (status != 0) {
    out.Clear();
    return RecordEncryptFailure(status, __LINE__);
  }
  return 0;
}

int SecretFile::Decrypt(const CNBGDestructableBuffer& in, CNBGDestructableBuffer& out) {
  out.Clear();
  int status = LoadProtections();
  if (status == 0) {
    CNBGDestructableBuffer key_material;
    status = LoadMaterials(key_material);
    if (status == 0) {
      status = m_secretProtections.Unprotect(in, key_material, out);
    }
    if (status != 0 && m_alternateAppId.Length() != 0) {
      LogTrace("Get Secret from file %s using alternate information", GetFilePath().Cstr());
      status = GenerateAlternateEntropy(key_material);
      if (status == 0) {
        status = m_secretProtections.Unprotect(in, key_material, out);
      }
    }
  }
  if (status != 0) {
    out.Clear();
    return RecordDecryptFailure(GetFilePath(), status, __LINE__,
                                BindingNote(Flag(), m_appId, m_appPath, m_osUser, GetFilePath()));
  }
  return 0;
}

int SecretFile::EncryptPin(const CNBGDestructableBuffer& in, CNBGDestructableBuffer& out) {
  out.Clear();
  CNBGDestructableBuffer key_material;
  int status = LoadHSMProtections();
  if (status == 0) {
    status = LoadMaterials(key_material);
  }
  if (status == 0) {
    status = m_pinProtections.Protect(in, key_material, out);
  }
  return status;
}

int SecretFile::DecryptPin(const CNBGDestructableBuffer& in, CNBGDestructableBuffer& out) {
  out.Clear();
  int status = LoadHSMProtections();
  if (status != 0) {
    return status;
  }
  CNBGDestructableBuffer key_material;
  status = LoadMaterials(key_material);
  if (status == 0) {
    status = m_pinProtections.Unprotect(in, key_material, out);
  }
  if (status != 0 && m_alternateAppId.Length() != 0) {
    LogTrace("Get HSMPin from file %s using alternate information", GetFilePath().Cstr());
    status = GenerateAlternateEntropy(key_material);
    if (status == 0) {
      status = m_pinProtections.Unprotect(in, key_material, out);
    }
  }
  return status;
}

int SecretFile::GetPin(CNBGI18NDestructibleString& out_pin) {
  out_pin.Clear();
  destructablestring text;
  int status = GetAttribute(kNBGKeyPin, text);
  if (status != 0) {
    return status;
  }
  if (text.Length() == 0) {
    return 0;
  }
  CNBGDestructableBuffer stored;
  TextToBuffer(text, stored);
  CNBGDestructableBuffer plain;
  status = DecryptPin(stored, plain);
  if (status != 0) {
    return RecordDecryptFailure(GetFilePath(), status, __LINE__);
  }
  destructablestring pin;
  BufferToText(plain, pin);
  try {
    out_pin.AssignUTF8(pin.Cstr());
  } catch (...) {
    out_pin.Clear();
    return NBGCatchToStatus();
  }
  return 0;
}

int SecretFile::SetPin(const CNBGI18NDestructibleString& pin) {
  CNBGI18NDestructibleString copy(pin);
  const char* utf8 = copy.GetUTF8();
  CNBGDestructableBuffer plain(utf8, static_cast<uint32_t>(std::strlen(utf8)));
  copy.Clear();
  CNBGDestructableBuffer stored;
  const int status = EncryptPin(plain, stored);
  if (status != 0) {
    return RecordEncryptFailure(status, __LINE__);
  }
  destructablestring text;
  BufferToText(stored, text);
  return SetAttribute(kNBGKeyPin, text);
}

int SecretFile::SetValue(const CNBGDestructableBuffer& in, const char* key) {
  CNBGDestructableBuffer stored;
  const int status = Encrypt(in, stored);
  if (status != 0) {
    return status;
  }
  destructablestring text;
  BufferToText(stored, text);
  return SetAttribute(key, text);
}

int SecretFile::GetValue(CNBGDestructableBuffer& out, const char* key) {
  out.Clear();
  LogTrace("Getting %s from secret file %s", key, GetFilePath().Cstr());
  destructablestring text;
  int status = GetAttribute(key, text);
  if (status != 0) {
    return status;
  }
  CNBGDestructableBuffer stored;
  TextToBuffer(text, stored);
  status = Decrypt(stored, out);
  if (status != 0) {
    out.Clear();
  }
  return status;
}

int SecretFile::GetTokenSerial(MuscleString& out_serial) {
  MuscleString serial;
  const int status = GetAttribute(kNBGKeyTokenSerial, serial);
  if (status == 0) {
    out_serial.AssignRange(serial);
  }
  return status;
}

int SecretFile::StoreTokenSerial() {
  MuscleString stored;
  const int status = GetAttribute(kNBGKeyTokenSerial, stored);
  if (status != 0) {
    return status;
  }
  if (stored.Length() != 0) {
    return 0;
  }
  if (m_tokenSerial.Length() == 0) {
    return -1;
  }
  return SetAttribute(kNBGKeyTokenSerial, m_tokenSerial);
}
