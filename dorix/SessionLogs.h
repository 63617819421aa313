// SessionLogs: the private log folder of one session server. The agent writes the server's log
// files there once the folder is made.
//
//   std::string folder, why;
//   if (SessionLogs::PrepareFolder("42", &folder, &why) != 0) { ...cannot start: why... }
//   settings.LogsFolder.AssignChars(folder.c_str());   // the agent opens the files in it
//
// The folder is $XDG_STATE_HOME/dorix/<session id> when that variable holds an absolute path,
// else $HOME/.local/state/dorix/<session id>; folders it creates get mode 0700. "dorix", the
// session's own folder and every folder it made must be real folders of this user without group
// or other access; every folder above them must belong to this user or root and be writable by
// no one else (unless it is sticky, as /tmp). It receives
// "Nimbra.Error.log" (mask 65) and "Nimbra.Activity.log" (mask 54); rotated files go to its
// "./old".
//
// A session may run for months and a script may run a million statements (the activity log
// takes about 1.2 KB of each): each file is rotated once it holds kSessionLogMaxMiB, and of
// the rotated files the newest kKeptRotatedLogs of each log stay, so a session's logs never
// take more than (1 + kKeptRotatedLogs) * kSessionLogMaxMiB MiB each.
//
//   RotatedLogsWatch watch(folder + "/old");
//   ...after each statement: watch.Check();   // one stat, unless a rotation came
#ifndef DORIX_SESSIONLOGS_H_
#define DORIX_SESSIONLOGS_H_

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr uint32_t kSessionLogMaxMiB = 8;
inline constexpr size_t kKeptRotatedLogs = 4;

class SessionLogs {
 public:
  SessionLogs() = delete;

  // The log folder of |session_id| (not created), or "" when no home folder is known.
  static std::string FolderFor(const char* session_id);

  // Makes the folder (and the missing folders above it) and checks it. 0 with the folder in
  // |out_folder|, or -1 with the reason in |out_error|.
  [[nodiscard]] static int PrepareFolder(const char* session_id, std::string* out_folder,
                                         std::string* out_error);

  // Removes from |old_folder| the rotated files of each log ("<log name>.YYYY-MM-DD__HH-MM-SS.log",
  // as the logs name them when they rotate, and "..._N.log" for the N-th more within the same
  // second) but the newest |keep|; nothing else there is touched. The number of files removed
  // (0 also when the folder cannot be read).
  static size_t PruneRotated(const std::string& old_folder, size_t keep);
};

// Watches the folder of rotated logs: a rotation moves a file into it, which changes the
// folder's modification time. Check prunes (SessionLogs::PruneRotated, kKeptRotatedLogs) when
// the time moved since the last look, so a statement costs one stat of the folder. Two
// rotations within the file system's time step look like one: the second is pruned at the
// next rotation.
class RotatedLogsWatch {
 public:
  explicit RotatedLogsWatch(std::string old_folder) : folder_(std::move(old_folder)) {}
  void Check();

 private:
  std::string folder_;
  timespec seen_{-1, 0};
};

#endif  // DORIX_SESSIONLOGS_H_
