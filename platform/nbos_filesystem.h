// What kind of file system holds a local path: one on this machine, one reached over the
// network, or one whose kind cannot be told. The file transfers pace their reads of a file that
// is not known to be local, so that a store does not flood a network share with reads.
//
//   if (nbos_file_system_kind(path) != NbosFileSystemKind::kLocal) { ...pace the reads... }
#ifndef PLATFORM_NBOS_FILESYSTEM_H_
#define PLATFORM_NBOS_FILESYSTEM_H_

#include <cstdint>

enum class NbosFileSystemKind { kLocal, kNetwork, kUnknown };

// The kind of the file system of |path| (statfs): NFS, SMB and CIFS, 9P, AFS, Ceph, Coda, NCP,
// GFS2, OCFS2, Lustre and the like are network file systems, and so is a FUSE mount whose type
// in the process's mount table names one (fuse.sshfs, fuse.rclone, fuse.s3fs, ...). kUnknown
// when statfs fails (a null or empty path too).
NbosFileSystemKind nbos_file_system_kind(const char* path);

// The kind of a file system of statfs type |magic|; for a FUSE mount |mount_type| is its type
// in the mount table ("fuse.sshfs"), or null when not known (a FUSE mount then counts as
// local, as most are).
NbosFileSystemKind nbos_file_system_kind_of(int64_t magic, const char* mount_type);

#endif  // PLATFORM_NBOS_FILESYSTEM_H_
