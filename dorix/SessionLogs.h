// SessionLogs: the private log folder of one session server. The agent writes the server's log
// files there once the folder is made.
//
//   std::string folder, why;
//   if (SessionLogs::PrepareFolder("42", &folder, &why) != 0) { ...cannot start: why... }
//   settings.LogsFolder.AssignChars(folder.c_str());   // the agent opens the files in it
//
// The folder is $XDG_STATE_HOME/dorix/<session id> when that variable holds an absolute path,
// else $HOME/.local/state/dorix/<session id>; folders it creates get mode 0700, and the session's
// own folder must be a real folder of this user without group or other access. It receives
// "Nimbra.Error.log" (mask 65) and "Nimbra.Activity.log" (mask 54); rotated files go to its
// "./old".
#ifndef DORIX_SESSIONLOGS_H_
#define DORIX_SESSIONLOGS_H_

#include <string>

class SessionLogs {
 public:
  SessionLogs() = delete;

  // The log folder of |session_id| (not created), or "" when no home folder is known.
  static std::string FolderFor(const char* session_id);

  // Makes the folder (and the missing folders above it) and checks it. 0 with the folder in
  // |out_folder|, or -1 with the reason in |out_error|.
  [[nodiscard]] static int PrepareFolder(const char* session_id, std::string* out_folder,
                                         std::string* out_error);
};

#endif  // DORIX_SESSIONLOGS_H_
