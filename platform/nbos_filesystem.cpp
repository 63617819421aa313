#include "platform/nbos_filesystem.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// statfs types of the file systems reached over the network (linux/magic.h and the file
// systems' own headers).
constexpr int64_t kNetworkMagics[] = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFE534D42,  // SMB2
    0xFF534D42,  // CIFS
    0x01021997,  // 9P (v9fs)
    0x5346414F,  // AFS (OpenAFS)
    0x6B414653,  // AFS (kAFS)
    0x00C36400,  // Ceph
    0x73757245,  // Coda
    0x564C,      // NCP
    0x01161970,  // GFS2
    0x7461636F,  // OCFS2
    0x0BD00BD0,  // Lustre
    0x013111A8,  // IBRIX
    0x47504653,  // GPFS
    0x19830326,  // FhGFS / BeeGFS
};
constexpr int64_t kFuseMagic = 0x65735546;

// FUSE file systems that reach another machine, by their mount-table type.
constexpr std::string_view kNetworkFuseTypes[] = {
    "fuse.sshfs",     "fuse.rclone",    "fuse.s3fs",    "fuse.gcsfuse",  "fuse.davfs",
    "fuse.curlftpfs", "fuse.glusterfs", "fuse.cephfs",  "fuse.smbnetfs", "fuse.afpfs",
    "fuse.goofys",    "fuse.blobfuse",  "fuse.juicefs", "fuse.lizardfs", "fuse.moosefs",
};
template <size_t N>
bool IsOneOf(std::string_view value, const std::string_view (&list)[N]) {
  for (std::string_view item : list) {
    if (value == item) {
      return true;
    }
  }
  return false;
}

// The type in the process's mount table of the mount that holds the device |device|: the
// last entry of that device (a later mount hides an earlier one), or "" when none is found.
std::string MountTypeOf(dev_t device) {
  FILE* table = std::fopen("/proc/self/mountinfo", "re");
  if (table == nullptr) {
    return {};
  }
  std::string found;
  char line[4096];
  while (std::fgets(line, sizeof line, table) != nullptr) {
    // "id parent major:minor root mount-point options [optional...] - type source ..."
    unsigned major = 0;
    unsigned minor = 0;
    if (std::sscanf(line, "%*u %*u %u:%u", &major, &minor) != 2 ||
        makedev(major, minor) != device) {
      continue;
    }
    const char* dash = std::strstr(line, " - ");
    if (dash == nullptr) {
      continue;
    }
    const char* type = dash + 3;
    const size_t length = std::strcspn(type, " \n");
    found.assign(type, length);
  }
  std::fclose(table);
  return found;
}

}  // namespace

NbosFileSystemKind nbos_file_system_kind_of(int64_t magic, const char* mount_type) {
  for (int64_t network : kNetworkMagics) {
    if (magic == network) {
      return NbosFileSystemKind::kNetwork;
    }
  }
  if (magic == kFuseMagic && mount_type != nullptr && IsOneOf(mount_type, kNetworkFuseTypes)) {
    return NbosFileSystemKind::kNetwork;
  }
  return NbosFileSystemKind::kLocal;
}

NbosFileSystemKind nbos_file_system_kind(const char* path) {
  struct statfs fs {};
  if (path == nullptr || *path == '\0' || ::statfs(path, &fs) != 0) {
    return NbosFileSystemKind::kUnknown;
  }
  const int64_t magic = static_cast<int64_t>(static_cast<uint32_t>(fs.f_type));
  if (magic != kFuseMagic) {
    return nbos_file_system_kind_of(magic, nullptr);
  }
  // Every FUSE file system has the one type: its mount-table entry tells which it is.
  struct stat st {};
  const std::string type = ::stat(path, &st) == 0 ? MountTypeOf(st.st_dev) : std::string();
  return nbos_file_system_kind_of(magic, type.c_str());
}
