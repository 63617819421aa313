#include "nimbrageneric/credfiles/InternalMaterials.h"

#include <openssl/crypto.h>

#include <cctype>
#include <string>
#include <vector>

#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"
#include "platform/ScopedString.h"
#include "platform/TssoImplWin.h"
#include "platform/nbos_file.h"
#include "platform/nbos_system.h"

namespace {

// Buffer sizes of the lookups (characters, with the terminating zero).
constexpr size_t kExePathSize = 261;
constexpr size_t kHostNameSize = 256;
constexpr size_t kLocalIpSize = 50;
constexpr size_t kUserNameSize = 129;
constexpr int kSaltBytes = 64;

const InternalMaterialSources* g_testSources = nullptr;

// What the user is told when the identity of |kind| cannot be read from |sources|.
std::string IdentityFailure(int kind, const TsosIdentitySources& sources) {
  if (kind == InternalMaterial::kDiskIdentity) {
    return "no disk signature can be read: udev's database " + sources.udev_data_folder +
           " names no disk with a serial number or a partition-table id (a container's root "
           "often has none)";
  }
  // The files in the order the identity reads them: the first that holds an id is the id, and
  // one that cannot be read ends the search.
  for (const std::string* file : {&sources.machine_id_file, &sources.dbus_machine_id_file}) {
    std::string id;
    std::string problem;
    const int result = nbos_read_machine_id_file(file->c_str(), &id, &problem);
    OPENSSL_cleanse(id.data(), id.size());
    if (result == NBOS_MACHINE_ID_OK) {
      return "the machine identity cannot be read: the processor gives no signature (cpuid)";
    }
    if (result == NBOS_MACHINE_ID_REFUSED) {
      return "the machine id " + *file + " cannot be read: " + problem;
    }
  }
  return "this machine has no machine id: neither " + sources.machine_id_file + " nor " +
         sources.dbus_machine_id_file +
         " holds one (a container's root often has none). Make one as root with "
         "systemd-machine-id-setup or dbus-uuidgen --ensure=/etc/machine-id";
}

const InternalMaterialSources& RealSources() {
  static const InternalMaterialSources sources = [] {
    InternalMaterialSources real;
    real.exe_path = [](char* out, size_t size) { return nbos_get_exe_path(out, size); };
    real.host_name = [](char* out, size_t size) { return nbos_get_host_name(out, size); };
    real.local_ip = [](char* out, size_t size) { return nbos_get_local_ip(out, size); };
    real.user_name = [](char* out, size_t size) { return nbos_get_user_name(1, out, size); };
    return real;
  }();
  return sources;
}

void LogMaterial(const char* format, const char* name, const char* text, int number) {
  CNBGLogsMgr* logs = CNBGLogsMgr::GetInstance();
  logs->SetLineInfo("IntM", "class InternalMaterial", "InternalMaterial", __LINE__);
  if (text == nullptr) {
    logs->Log(8, format, name, number);
  } else {
    logs->Log(8, format, name, text, number);
  }
}

}  // namespace

void InternalMaterial::SetSourcesForTesting(const InternalMaterialSources* sources) {
  g_testSources = sources;
}

const char* InternalMaterial::FailureReason() { return NBGMaterialFailureReason(); }

void InternalMaterial::ClearFailureReason() { NBGClearMaterialFailureReason(); }

const InternalMaterialSources& InternalMaterial::Sources() {
  return g_testSources != nullptr ? *g_testSources : RealSources();
}

int InternalMaterial::GetValue(destructablestring& out_value) {
  const int status = FetchValue(out_value);
  if (status != 0) {
    out_value.Wipe();
    LogMaterial("InternalMaterial failed %s %d", GetName().Cstr(), nullptr, status);
    return status;
  }
  return 0;
}

int InternalMaterial::RunQuery(const InternalMaterialSources::Query& query, size_t size,
                               bool lower_case, destructablestring& out_value) {
  out_value.Wipe();
  if (!query) {
    return -1;
  }
  std::vector<char> buffer(size, '\0');
  int status = -1;
  if (query(buffer.data(), buffer.size()) != 0) {
    buffer.back() = '\0';
    for (char* c = buffer.data(); *c != '\0'; ++c) {
      if (lower_case) {
        *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
      }
    }
    status = out_value.AssignChars(buffer.data()) == 0 ? 0 : -1;
  }
  OPENSSL_cleanse(buffer.data(), buffer.size());
  return status;
}

int InternalMaterial::QueryIdentity(int kind, destructablestring& out_value) {
  TssoImplWin os(Sources().identity);
  ScopedString identity;
  const int status = os.GetMachineIdentity(kind, identity);
  if (status != 0 || identity.str().empty()) {
    LogMaterial("InternalMaterial %s failed %s %d", GetName().Cstr(), os.GetErrorText().c_str(),
                static_cast<int>(identity.str().size()));
    if (status != 0) {
      NBGSetMaterialFailureReason(IdentityFailure(kind, Sources().identity));
    }
    return status;
  }
  return out_value.AssignChars(identity.str().data(), static_cast<uint32_t>(identity.str().size()));
}

int AppPathMaterial::FetchValue(destructablestring& out_value) {
  return RunQuery(Sources().exe_path, kExePathSize, true, out_value);
}

int ClientHostnameMaterial::FetchValue(destructablestring& out_value) {
  return RunQuery(Sources().host_name, kHostNameSize, true, out_value);
}

int ClientIPMaterial::FetchValue(destructablestring& out_value) {
  return RunQuery(Sources().local_ip, kLocalIpSize, false, out_value);
}

int OSUserMaterial::FetchValue(destructablestring& out_value) {
  return RunQuery(Sources().user_name, kUserNameSize, true, out_value);
}

int RandomMaterial::FetchValue(destructablestring& out_value) {
  out_value.Wipe();
  unsigned char bytes[kSaltBytes];
  char hex[2 * kSaltBytes + 1];
  CNBGCryptoSvcs* svcs = CNBGCryptoSvcs::GetInstance();
  int status = svcs == nullptr ? -1 : svcs->GetRandomBytes(bytes, &kSaltBytes);
  if (status == 0) {
    int hex_len = sizeof(hex);
    status = svcs->HexEncode(bytes, kSaltBytes, hex, &hex_len);
    if (status == 0) {
      status = out_value.AssignChars(hex, 2 * kSaltBytes);
    }
  }
  OPENSSL_cleanse(bytes, sizeof(bytes));
  OPENSSL_cleanse(hex, sizeof(hex));
  return status;
}
