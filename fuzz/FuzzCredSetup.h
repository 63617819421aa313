// Helpers of the credential-file fuzzers: the crypto services and the Unicode layer started once,
// data protection and the machine identity in the scratch folder, the system lookups (program
// path, host, address, user) fixed, and the secrets of a loaded credential file read by the
// name of the key that stores them.
#ifndef FUZZ_FUZZCREDSETUP_H_
#define FUZZ_FUZZCREDSETUP_H_

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "nimbrageneric/credfiles/CNBGCredFileKeyPair.h"
#include "nimbrageneric/credfiles/CNBGCredFilePKI.h"
#include "nimbrageneric/credfiles/CNBGCredFilePassword.h"
#include "nimbrageneric/credfiles/CNBGCredFileProxy.h"
#include "nimbrageneric/credfiles/CNBGCredFileToken.h"
#include "nimbrageneric/credfiles/InternalMaterials.h"
#include "nimbrageneric/credfiles/SecretFile.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NDestructibleString.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "platform/DataProtection.h"

namespace fuzzcred {

// The lookups of the hand-written restricted files of nimbrageneric/credfiles/testdata.
inline constexpr char kExePath[] = "/opt/Dorix/bin/dorix";
inline constexpr char kHostName[] = "VaultHost";
inline constexpr char kLocalIp[] = "10.1.2.3";
inline constexpr char kUserName[] = "corp\\alice";

inline int CopyText(const char* value, char* out, size_t size) {
  const size_t n = std::strlen(value);
  if (n + 1 > size) {
    return 0;
  }
  std::memcpy(out, value, n + 1);
  return 1;
}

// Once per process, before the first input.
inline void Start() {
  SNBGI18NGlobal::Start(SNBGI18NGlobal());
  CNBGCryptoSvcs::EnableFIPSFromEnvironment(false);
  CNBGCryptoSvcs::SetFIPSMode(false);
  if (CNBGCryptoSvcs::GetInstance() == nullptr) {
    fuzzinput::PropertyBroken("the crypto services do not start", __FILE__, __LINE__);
  }
  const std::filesystem::path keys = fuzzinput::ScratchFolder() / "keys";
  std::filesystem::create_directories(keys / "user");
  std::filesystem::create_directories(keys / "machine");
  std::filesystem::create_directories(keys / "udev");
  std::filesystem::permissions(keys / "user", std::filesystem::perms::owner_all);
  fuzzinput::WriteFile(keys / "machine-id", "0f1e2d3c4b5a69788796a5b4c3d2e1f0\n");
  nbos_set_data_protection_paths((keys / "user").c_str(), (keys / "machine").c_str(),
                                 (keys / "machine-id").c_str());
  static InternalMaterialSources sources;
  sources.exe_path = [](char* out, size_t size) { return CopyText(kExePath, out, size); };
  sources.host_name = [](char* out, size_t size) { return CopyText(kHostName, out, size); };
  sources.local_ip = [](char* out, size_t size) { return CopyText(kLocalIp, out, size); };
  sources.user_name = [](char* out, size_t size) { return CopyText(kUserName, out, size); };
  static const std::string machine_id = (keys / "machine-id").string();
  static const std::string udev = (keys / "udev").string();
  sources.identity.machine_id_file = machine_id;
  sources.identity.udev_data_folder = udev;
  InternalMaterial::SetSourcesForTesting(&sources);
}

// A folder for the files of one input, emptied first (the keys stay).
inline std::filesystem::path FreshFileFolder() {
  const std::filesystem::path folder = fuzzinput::ScratchFolder() / "files";
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder);
  return folder;
}

inline std::string BufferText(const CNBGDestructableBuffer& buffer) {
  return buffer.GetSize() == 0
             ? std::string()
             : std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
}

// The keys of a file of |file|'s class that hold a sealed secret.
inline std::vector<std::string> SealedKeys(CNBGCredFile* file) {
  if (dynamic_cast<SecretFile*>(file) != nullptr) {
    return {"Secret", "NewSecret", "TempSecret", "Pin"};
  }
  if (dynamic_cast<CNBGCredFileToken*>(file) != nullptr) {
    return {"Pin"};  // its "Password" is the token's own form, not sealed here
  }
  if (dynamic_cast<CNBGCredFilePassword*>(file) != nullptr) {
    return {"Password", "NewPassword"};
  }
  if (dynamic_cast<CNBGCredFileProxy*>(file) != nullptr) {
    return {"ProxyPassword"};
  }
  if (dynamic_cast<CNBGCredFilePKI*>(file) != nullptr) {
    return {"Pin"};
  }
  if (dynamic_cast<CNBGCredFileKeyPair*>(file) != nullptr) {
    return {"PrivateKey", "NewPrivateKey", "TempPrivateKey"};
  }
  return {};
}

// The plain secret stored under |key| of a loaded |file|, or nothing when it does not open (or
// the file's class keeps no such secret).
inline std::optional<std::string> ReadSecret(CNBGCredFile* file, const std::string& key) {
  file->LoadVerificationAttributes();
  int rc = -1;
  std::string plain;
  if (auto* v3 = dynamic_cast<SecretFile*>(file)) {
    CNBGDestructableBuffer out;
    if (key == "Secret") {
      rc = v3->GetSecret(out);
    } else if (key == "NewSecret") {
      rc = v3->GetNewSecret(out);
    } else if (key == "TempSecret") {
      rc = v3->GetTempSecret(out);
    } else if (key == "Pin") {
      CNBGI18NDestructibleString pin;
      rc = v3->GetPin(pin);
      plain = rc == 0 && !pin.IsEmpty() ? pin.GetUTF8() : "";
      return rc == 0 ? std::optional<std::string>(plain) : std::nullopt;
    }
    plain = BufferText(out);
  } else if (auto* token = dynamic_cast<CNBGCredFileToken*>(file)) {
    MuscleString pin;
    if (key == "Pin") {
      rc = token->GetPin(pin);
      plain.assign(pin.Cstr(), pin.Length());
    }
  } else if (auto* v2 = dynamic_cast<CNBGCredFilePassword*>(file)) {
    CNBGI18NDestructibleString password;
    if (key == "Password") {
      rc = v2->GetPassword(password);
    } else if (key == "NewPassword") {
      rc = v2->GetNewPassword(password);
    }
    plain = rc == 0 && !password.IsEmpty() ? password.GetUTF8() : "";
  } else if (auto* proxy = dynamic_cast<CNBGCredFileProxy*>(file)) {
    MuscleString password;
    if (key == "ProxyPassword") {
      rc = proxy->GetProxyPassword(password);
      plain.assign(password.Cstr(), password.Length());
    }
  } else if (auto* pki = dynamic_cast<CNBGCredFilePKI*>(file)) {
    CERT_INFO* info = nullptr;
    const char* pin = nullptr;
    if (key == "Pin") {
      rc = pki->GetCertificateInfo(&info, &pin);
      plain = pin != nullptr ? pin : "";
    }
  } else if (auto* pair = dynamic_cast<CNBGCredFileKeyPair*>(file)) {
    CNBGDestructableBuffer out;
    if (key == "PrivateKey") {
      rc = pair->GetPrivateKey(out);
    } else if (key == "NewPrivateKey") {
      rc = pair->GetNewPrivateKey(out);
    } else if (key == "TempPrivateKey") {
      rc = pair->GetTempPrivateKey(out);
    }
    plain = BufferText(out);
  }
  if (rc != 0) {
    return std::nullopt;
  }
  return plain;
}

// The start and length of the value of the first line "<key>=" of |text|, or false.
inline bool FindValue(const std::string& text, const std::string& key, size_t* out_start,
                      size_t* out_len) {
  size_t line = 0;
  while (line < text.size()) {
    size_t end = text.find('\n', line);
    if (end == std::string::npos) {
      end = text.size();
    }
    if (text.compare(line, key.size() + 1, key + "=") == 0) {
      size_t value_end = end;
      while (value_end > line && (text[value_end - 1] == '\r' || text[value_end - 1] == '\n')) {
        --value_end;
      }
      *out_start = line + key.size() + 1;
      *out_len = value_end - *out_start;
      return true;
    }
    line = end + 1;
  }
  return false;
}

// Changes the hexadecimal digit at |position| of the value (|start|, |len|) of |text| to another
// digit; false when the value holds no hexadecimal digit there.
inline bool ChangeHexDigit(std::string& text, size_t start, size_t len, uint32_t position,
                           uint32_t step) {
  if (len == 0) {
    return false;
  }
  char& c = text[start + position % len];
  static const char kDigits[] = "0123456789ABCDEF";
  int value = -1;
  if (c >= '0' && c <= '9') {
    value = c - '0';
  } else if (c >= 'A' && c <= 'F') {
    value = c - 'A' + 10;
  } else if (c >= 'a' && c <= 'f') {
    value = c - 'a' + 10;
  }
  if (value < 0) {
    return false;
  }
  c = kDigits[(value + 1 + step % 15) % 16];
  return true;
}

}  // namespace fuzzcred

#endif  // FUZZ_FUZZCREDSETUP_H_
