#include "platform/nbos_filesystem.h"

#include <gtest/gtest.h>

namespace {

TEST(NbosFileSystemTest, NetworkFileSystemsAreToldByTheirTypeAndFuseMountsByTheirMountType) {
  const struct {
    const char* name;
    int64_t magic;
    const char* mount_type;
    NbosFileSystemKind kind;
  } kCases[] = {
      {"ext4", 0xEF53, nullptr, NbosFileSystemKind::kLocal},
      {"xfs", 0x58465342, nullptr, NbosFileSystemKind::kLocal},
      {"tmpfs", 0x01021994, nullptr, NbosFileSystemKind::kLocal},
      {"overlay", 0x794C7630, nullptr, NbosFileSystemKind::kLocal},
      {"nfs", 0x6969, nullptr, NbosFileSystemKind::kNetwork},
      {"cifs", 0xFF534D42, nullptr, NbosFileSystemKind::kNetwork},
      {"smb2", 0xFE534D42, nullptr, NbosFileSystemKind::kNetwork},
      {"9p", 0x01021997, nullptr, NbosFileSystemKind::kNetwork},
      {"ceph", 0x00C36400, nullptr, NbosFileSystemKind::kNetwork},
      {"fuse.sshfs", 0x65735546, "fuse.sshfs", NbosFileSystemKind::kNetwork},
      {"fuse.rclone", 0x65735546, "fuse.rclone", NbosFileSystemKind::kNetwork},
      {"fuse.ntfs-3g", 0x65735546, "fuse.ntfs-3g", NbosFileSystemKind::kLocal},
      {"fuse, type not found", 0x65735546, "", NbosFileSystemKind::kLocal},
      {"a mount type alone says nothing", 0xEF53, "fuse.sshfs", NbosFileSystemKind::kLocal},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(nbos_file_system_kind_of(c.magic, c.mount_type), c.kind) << c.name;
  }
}

TEST(NbosFileSystemTest, APathThatCannotBeAskedIsOfUnknownKind) {
  EXPECT_EQ(nbos_file_system_kind(nullptr), NbosFileSystemKind::kUnknown);
  EXPECT_EQ(nbos_file_system_kind(""), NbosFileSystemKind::kUnknown);
  EXPECT_EQ(nbos_file_system_kind("/no/such/folder/here"), NbosFileSystemKind::kUnknown);
  // The process's own folder of kernel files is on this machine.
  EXPECT_EQ(nbos_file_system_kind("/proc/self"), NbosFileSystemKind::kLocal);
}

}  // namespace
