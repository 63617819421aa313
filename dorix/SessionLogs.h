// SessionLogs: the log files of one session server, in a private folder of their own.
//
//   SessionLogs logs;
//   std::string why;
//   if (logs.Open("42", /*debug=*/false, &why) != 0) { ...cannot start: why... }
//   ...                          // CNBGLogsMgr lines reach the files
//   logs.Close();                // also done by the destructor
//
// The folder is $XDG_STATE_HOME/dorix/<session id> when that variable holds an absolute path,
// else $HOME/.local/state/dorix/<session id>; folders it creates get mode 0700, and the session's
// own folder must be a real folder of this user without group or other access. It holds
// "Nimbra.Error.log" (mask 65), "Nimbra.Activity.log" (mask 54) and, when enabled,
// "Nimbra.Debug.log" (every bit); rotated files go to its "./old".
#ifndef DORIX_SESSIONLOGS_H_
#define DORIX_SESSIONLOGS_H_

#include <memory>
#include <string>
#include <vector>

class CNBGLogger;

class SessionLogs {
 public:
  SessionLogs();
  ~SessionLogs();
  SessionLogs(const SessionLogs&) = delete;
  SessionLogs& operator=(const SessionLogs&) = delete;

  // The log folder of |session_id| (not created), or "" when no home folder is known.
  static std::string FolderFor(const char* session_id);

  // Makes the folder and registers the files. 0, or -1 with the reason in |out_error|; nothing
  // stays registered after a failure.
  [[nodiscard]] int Open(const char* session_id, bool debug, std::string* out_error);

  // Unregisters and deletes the files, the last registered first.
  void Close();

  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  std::vector<std::unique_ptr<CNBGLogger>> loggers_;
};

#endif  // DORIX_SESSIONLOGS_H_
