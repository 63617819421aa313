// File, folder and path helpers of the nbos_ layer. Local paths use "/" and
// compare case-sensitively. Functions return non-zero for success and 0 for
// failure unless a comment says otherwise; nothing here logs or throws.
//
//   nbos_handle h = nbos_open_file(path, NBOS_OPEN_READ | NBOS_OPEN_SHARE_READ);
//   if (h && nbos_lock_file_region(h, NBOS_LOCK_EXCLUSIVE, 60000)) { ... }
//   nbos_close_handle(h);
#ifndef PLATFORM_NBOS_FILE_H_
#define PLATFORM_NBOS_FILE_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/nbos_types.h"

// Flag bits of nbos_open_file. The share and attribute bits are accepted for
// the callers' sake; Linux has no mandatory sharing, so they change nothing.
inline constexpr uint32_t NBOS_OPEN_READ = 0x001;
inline constexpr uint32_t NBOS_OPEN_WRITE = 0x002;
inline constexpr uint32_t NBOS_OPEN_CREATE_ALWAYS = 0x004;  // else the file must exist
inline constexpr uint32_t NBOS_OPEN_SEQUENTIAL = 0x010;
inline constexpr uint32_t NBOS_OPEN_TEMPORARY = 0x020;
inline constexpr uint32_t NBOS_OPEN_SHARE_READ = 0x040;
inline constexpr uint32_t NBOS_OPEN_SHARE_WRITE = 0x080;
inline constexpr uint32_t NBOS_OPEN_SHARE_DELETE = 0x100;
inline constexpr uint32_t NBOS_OPEN_DELETE_ON_CLOSE = 0x200;
inline constexpr uint32_t NBOS_OPEN_INHERIT = 0x400;

// Bit 0 of nbos_lock_file_region's flags.
inline constexpr int NBOS_LOCK_EXCLUSIVE = 1;
// The lock byte lies beyond any data the locked files hold, so a lock never
// blocks reading or writing the data itself.
inline constexpr int64_t NBOS_LOCK_OFFSET = 0x100000000LL;

// Opens a file with NBOS_OPEN_* bits (read or write access is needed). A file
// made by NBOS_OPEN_CREATE_ALWAYS gets mode 0600, as the files we write may
// hold secrets. Returns the handle, or null.
nbos_handle nbos_open_file(const char* name, uint32_t flags);

// Returns the bytes transferred, 0 on failure. nbos_read returns 0 at the end
// of the file as well.
size_t nbos_read(nbos_handle h, void* buf, size_t count);
size_t nbos_write(nbos_handle h, const void* buf, size_t count);

// Writes all |count| bytes of |buf| to the descriptor |fd|, going on after a
// short write or an interrupted one. Returns 1, or 0 when a write fails (errno
// says why; part of the bytes may have been written).
int nbos_write_all_fd(int fd, const void* buf, size_t count);

// Stores the size of the open file in *out_size (may be null). Returns 1, or 0.
int nbos_get_handle_size(nbos_handle h, int64_t* out_size);

// Returns the size of the named file, or -1. The name may be a glob pattern;
// the first match in sorted order counts.
int64_t nbos_get_file_size(const char* name);

// Locks the byte at NBOS_LOCK_OFFSET with an open-file-description lock,
// shared or exclusive (flags bit 0), retrying every 10 ms until timeout_ms
// passes (0: one try). Two handles exclude each other also inside one process.
// Returns 1 when held, 0 on failure or time-out.
int nbos_lock_file_region(nbos_handle h, int flags, uint32_t timeout_ms);
// Releases the lock byte. Returns 1, or 0.
int nbos_unlock_file_region(nbos_handle h);

// Lock or unlock the stream's 4 GiB region from NBOS_LOCK_OFFSET without
// waiting (exclusive when the stream is writable). 0 on success, 1 on failure.
int nbos_lock_stream(FILE* stream);
int nbos_unlock_stream(FILE* stream);

// Opens the lock file |path| for reading and writing, first creating it empty with mode 0600
// whatever the umask: a lock file says who works on what, so it is the owner's alone, and a
// stricter umask must not leave one that its own user can no longer open for writing. A link
// at the path is not followed. The descriptor (close-on-exec), or -1 with errno set.
int nbos_open_lock_file(const char* path);

// Whether |path| (not followed when it is a link) names the very file open on |fd|. A lock file
// that its last holder removes while it still holds the lock is no lock any more for one that
// opened it just before: having taken the lock, that one asks this and, when the path names
// another file or none, opens the path again. 1, or 0.
int nbos_path_names_open_file(const char* path, int fd);

// Results of nbos_open_regular_file.
inline constexpr int NBOS_OPEN_REGULAR_OK = 0;
inline constexpr int NBOS_OPEN_REGULAR_FAILED = 1;       // open or fstat failed: errno says why
inline constexpr int NBOS_OPEN_REGULAR_NOT_REGULAR = 2;  // a FIFO, device, socket or folder

// Opens |path| with the open(2) |flags| (and |mode| for O_CREAT) only when it is a regular file
// (a link to one is followed unless |flags| has O_NOFOLLOW): a FIFO, a device, a socket or a
// folder is refused, and never waited on. A FIFO without a writer would hold open(2), and its
// reads, for ever; a device may do anything when opened. So the path is examined before the open
// and the descriptor again after it (the file may have been swapped in between), and the open
// itself does not block. |*out_fd| gets the descriptor (close-on-exec, no controlling terminal,
// blocking again) on NBOS_OPEN_REGULAR_OK, else -1.
int nbos_open_regular_file(const char* path, int flags, mode_t mode, int* out_fd);

// Cuts the stream's file at its current position (after flushing). 1, or 0.
int nbos_truncate_file(FILE* stream);

// Overwrites the file with zeros, flushes it to disk and removes it. A
// read-only file is made writable first and restored when it cannot be opened.
// 0 on success, -1 on failure (also when the overwrite failed; the file is
// removed in that case all the same).
int nbos_wipe_file(const char* name);

// Renames or moves source to target, copying across file systems (and
// syncing the copy); with fail_if_exists an existing target is kept and the
// call fails. Non-zero on success.
int nbos_move_file(const char* source, const char* target, int fail_if_exists);

// How nbos_replace_file sets the mode of the file it writes: a file that holds a secret is
// always 0600, whatever the old one had; another keeps the old file's permission bits (0600
// when it is new).
inline constexpr int NBOS_REPLACE_SECRET = 0;
inline constexpr int NBOS_REPLACE_KEEP_MODE = 1;
// Results of nbos_replace_file.
inline constexpr int NBOS_REPLACE_OK = 0;
inline constexpr int NBOS_REPLACE_NOT_REGULAR = 1;    // a link or other non-file at the path
inline constexpr int NBOS_REPLACE_CREATE_FAILED = 2;  // no temporary file in the folder
inline constexpr int NBOS_REPLACE_WRITE_FAILED = 3;   // writing, syncing or renaming failed

// Replaces the file at path with len bytes of data: they go to a new file (mkstemp) in the same
// folder, which is synced and renamed over path, so a failed save leaves the old file whole and
// no byte of it behind the new data. A symbolic link or anything else but a regular file at
// path is refused and left alone (a link could lend the new file a looser mode or put it
// elsewhere). The mode follows mode_policy; the owner of an old file is kept where the caller
// may give files away (root). Returns NBOS_REPLACE_OK or a failure above, with errno set (for
// NBOS_REPLACE_NOT_REGULAR: EISDIR for a folder, ELOOP for a symbolic link, EINVAL for a FIFO,
// a device or a socket; nbos_path_kind says which); the temporary file never survives a failure.
int nbos_replace_file(const char* path, const void* data, size_t len, int mode_policy);
// The same with the contents written by write_contents into the temporary file's descriptor
// (which it must not close); it returns false, errno set, when it could not write them all.
int nbos_replace_file_with(const char* path, int mode_policy,
                           const std::function<bool(int fd)>& write_contents);

// What lies at a path, the last name not followed when it is a symbolic link.
inline constexpr int NBOS_PATH_MISSING = 0;  // nothing, or lstat failed (errno set)
inline constexpr int NBOS_PATH_REGULAR = 1;
inline constexpr int NBOS_PATH_FOLDER = 2;
inline constexpr int NBOS_PATH_LINK = 3;
inline constexpr int NBOS_PATH_FIFO = 4;
inline constexpr int NBOS_PATH_DEVICE = 5;  // a character or block device
inline constexpr int NBOS_PATH_SOCKET = 6;
int nbos_path_kind(const char* path);

// Why |path| is no regular file to read, in words for a refusal: "" when it is one (a link to one
// counts unless |follow_links| is false), else "it does not exist", "it is a FIFO", "it is a
// folder", "it is a symbolic link", "it is a device", "it is a socket", or the system's reason
// when it cannot be examined. Nothing is opened: a FIFO is never waited on.
std::string nbos_regular_file_problem(const char* path, bool follow_links = true);

// Results of nbos_read_machine_id_file.
inline constexpr int NBOS_MACHINE_ID_OK = 0;
inline constexpr int NBOS_MACHINE_ID_NONE = 1;     // missing, or holds no id
inline constexpr int NBOS_MACHINE_ID_REFUSED = 2;  // cannot be read: |*out_problem| says why

// The machine id that the file |path| holds (machine-id(5): a first line of 32 hexadecimal
// digits, not all zero). A missing file, a device (/dev/null bound over the file hides the id)
// and a file that holds anything else (empty, "uninitialized" before a first boot completes,
// zeros) hold none; a FIFO, a folder or a socket is refused without being waited on, as is a
// file that cannot be read, with |*out_problem| saying why ("it is a FIFO"). The id is key
// material: the caller wipes |*out_id|; the read's own buffer is wiped here.
int nbos_read_machine_id_file(const char* path, std::string* out_id, std::string* out_problem);

// Why the folder of the file |path| cannot hold it ("the folder F does not exist", "F is not a
// folder", "F: <the system's reason>", also when |writable| asks and the caller may not make a
// file in it), or "" when it can.
std::string nbos_folder_problem(const std::string& path, bool writable = false);

// Removes a file. 0, or the errno value.
int nbos_delete_file(const char* name);

// Creates every missing folder of a "/"-separated path with the given mode
// (the user's alone unless the caller says otherwise). Returns whether the
// path exists afterwards.
int nbos_make_dirs(const char* path, mode_t mode = 0700);

// Appends "/" unless path (a buffer of size bytes) ends with one; a path with
// no room for it is left unchanged. Returns whether the path is a folder.
int nbos_ensure_trailing_backslash(char* path, size_t size);

// The per-user private folder for temporary files: ${TMPDIR:-/tmp}/dorix-<uid>/,
// mode 0700, created when missing and refused when it exists with another
// owner, a looser mode or as a link. Writes it with its trailing "/"; 1, or 0.
int nbos_get_private_temp_dir(char* dst, size_t size);
// The same folder when it exists and passes those checks, without making it; 1, or 0.
int nbos_find_private_temp_dir(char* dst, size_t size);
// The name of that folder, with its trailing "/", whether or not it exists or passes the checks
// (for a message that says which folder was refused); 1, or 0 when it does not fit.
int nbos_private_temp_dir_name(char* dst, size_t size);

// Builds "<folder>/ts<pid %05d><tid %05d><counter %016" PRId64 "><n %06d>.tmp"
// in folder, or in the private temporary folder when folder is null. Returns
// dst, or null when folder is empty or longer than 259 characters, the private
// folder is unusable, or the name does not fit size.
char* nbos_make_temp_file_name(char* dst, const char* folder, size_t size);

// Creates a new, empty workspace file exclusively (mkstemp, mode 0600, never
// through a link) as "<base>/dorix-<uid>/tsXXXXXX.tmp", the folder made with
// mode 0700 and refused when it exists with another owner, a looser mode or
// as a link; with base null the file lies in the private temporary folder.
// Writes its name to dst and returns 1, or 0 when base is empty or longer than
// 259 characters, the folder is unusable, the name does not fit size or the
// file cannot be created.
int nbos_create_workspace_file(char* dst, const char* base, size_t size);

// Creates a new temporary file (mkstemp, mode 0600) in folder or in the
// private temporary folder, writing its name to dst. Returns its handle
// (read and write), or null.
nbos_handle nbos_create_temp_file(char* dst, const char* folder, size_t size);

// Finds the PATH entry (":"-separated) that holds file; with flags bit 0 the
// current folder is tried first. The entry is copied as written (cut to size
// - 1); an empty entry means the current folder. Returns 0 (*out_found 1 when
// found), or -1 when PATH is missing, empty, 4096 bytes or longer, or holds an
// entry of 4096 bytes or more.
int nbos_find_in_path(const char* file, char* dst, size_t size, int flags, int* out_found);

// Thin wrappers. Results: 1/0 unless stated.
int nbos_copy_file(const char* source, const char* target, int fail_if_exists);
int nbos_create_directory(const char* path, mode_t mode = 0777);
int nbos_path_exists(const char* path);
// First match of a glob pattern (sorted) into dst. 1 when found.
int nbos_find_first_file(const char* pattern, char* dst, size_t size);
// The current folder; returns its length, or 0.
size_t nbos_get_current_directory(char* dst, size_t size);
// Length of the file behind a file descriptor, or -1.
int64_t nbos_file_length(int fd);
// Pointer to the "." of the last part's extension, or to the terminating zero.
const char* nbos_path_find_extension(const char* path);
// Pointer to the last part of a path.
const char* nbos_path_find_file_name(const char* path);
int nbos_path_is_directory(const char* path);
// Cuts the last part (and its "/") off path. 1 when something was removed.
int nbos_path_remove_file_spec(char* path);
// fsetpos; 0 on success as the C library gives it.
int nbos_fsetpos(FILE* stream, const fpos_t* pos);

#endif  // PLATFORM_NBOS_FILE_H_
