// "INIT": starting the detached session server ("STARTSESSION" of this program's server build)
// and waiting until it answers. Part of the client role: it links none of the server.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dorix/ChannelSocket.h"
#include "dorix/MessageText.h"
#include "dorix/SessionChannel.h"

namespace {

// INIT watches the new server this many times, this far apart, for an early exit; and on, up
// to kMaxStartChecks times, while it is still starting (its start-up stream open). A server
// that holds its id's claim may still fail: it waits for a server of the id that answered TERM
// to end, and gives up when that one takes too long, so only an answer on the channel is a
// started session.
constexpr int kStartChecks = 8;
constexpr int kMaxStartChecks = 100;
constexpr int kStartCheckIntervalMs = 100;
// What INIT keeps of the server's start-up messages.
constexpr size_t kMaxStartMessages = 4096;

std::string ProgramPath() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) {
    return "";
  }
  path[n] = '\0';
  return path;
}

// The server program of the dorix at |running|: beside it, as the build lays them out, or else
// in the installation's folder of the session server and its modules (DORIX_SERVER_INSTALL_DIR,
// relative to the folder of the installed dorix). When neither is there, the path beside it,
// which the failure then names.
std::string ServerProgramFor(const std::string& running) {
  const std::string folder = running.substr(0, running.rfind('/') + 1);
  const std::string beside = folder + DORIX_SERVER_PROGRAM;
  if (access(beside.c_str(), X_OK) == 0) {
    return beside;
  }
  std::string base = folder;
  std::string relative = DORIX_SERVER_INSTALL_DIR "/" DORIX_SERVER_PROGRAM;
  while (relative.rfind("../", 0) == 0 && base.size() > 1) {
    base.erase(base.rfind('/', base.size() - 2) + 1);
    relative.erase(0, 3);
  }
  const std::string installed = base + relative;
  return access(installed.c_str(), X_OK) == 0 ? installed : beside;
}

// Whether a server of |session_id| answers on its channel; with |server| only that process
// counts: a server of the id started by another INIT at the same moment is not the one this
// INIT started (which may have failed because of it).
bool ServerAnswers(const char* session_id, pid_t server = -1) {
  const std::string folder = channel_folder_path();
  if (check_channel_folder(folder, nullptr) != FolderState::kPrivate) {
    return false;
  }
  int fd = -1;
  if (connect_channel(folder + "/" + channel_pipe_name(session_id), &fd) !=
      ConnectResult::kConnected) {
    return false;
  }
  ucred peer{};
  socklen_t len = sizeof peer;
  const bool ours = server < 0 || (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 &&
                                   len == sizeof peer && peer.pid == server);
  close(fd);  // the server sees a connection without a request and drops it
  return ours;
}

}  // namespace

SessionServerCommand::SessionServerCommand(const char* session_id, const char* ctl_file_name) {
  const std::string running = ProgramPath();
  if (!running.empty()) {
    program_ = ServerProgramFor(running);
  }
  args_ = {running.empty() ? std::string("dorix") : running, "STARTSESSION",
           std::string("SESSIONID=") + session_id};
  if (ctl_file_name != nullptr && ctl_file_name[0] != '\0') {
    args_.push_back(std::string("CTLFILENAME=") + ctl_file_name);
  }
  args_.push_back(";");
  for (std::string& arg : args_) {
    argv_.push_back(arg.data());
  }
  argv_.push_back(nullptr);
}

int run_init(const char* session_id, const char* ctl_file_name) {
  if (!is_valid_session_id(session_id)) {
    fprintf(stderr,
            "The session ID \"%s\" is not valid: use 1 to 64 letters, digits, \"_\", "
            "\"-\" or \".\", not starting with \".\".\n",
            printable_text(session_id == nullptr ? "" : session_id).c_str());
    return -1;
  }
  std::string folder_reason;
  const std::string folder = channel_folder_path();
  if (check_channel_folder(folder, &folder_reason) == FolderState::kNotPrivate) {
    fprintf(stderr, "The session channel folder %s %s; no session was started.\n", folder.c_str(),
            folder_reason.c_str());
    return -1;
  }
  if (ServerAnswers(session_id)) {
    fprintf(stderr, "The session ID \"%s\" is already in use by a running session.\n", session_id);
    return -1;
  }
  // The server is spawned, not forked: the client's pages are neither copied nor marked for
  // copying, and the child runs only the steps below before it executes the server's program.
  const SessionServerCommand server(session_id, ctl_file_name);
  if (server.program().empty()) {
    fprintf(stderr, "Cannot start the session server: the program's own path cannot be read.\n");
    return -1;
  }
  int messages[2];
  if (pipe2(messages, O_CLOEXEC) != 0) {
    fprintf(stderr, "Cannot start the session server: %s.\n", strerror(errno));
    return -1;
  }
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // A session of its own, detached from the caller's terminal.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  if (null_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, null_fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, null_fd, STDOUT_FILENO);
  }
  posix_spawn_file_actions_adddup2(&actions, messages[1], STDERR_FILENO);
  // The server must not keep the caller's other descriptors (a test's pipes, for one).
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  fflush(stdout);
  fflush(stderr);
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, server.program().c_str(), &actions, &attributes, server.argv(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    fprintf(stderr, "Cannot start the session server %s: %s.\n", server.program().c_str(),
            strerror(spawned));
    close(messages[0]);
    close(messages[1]);
    if (null_fd >= 0) {
      close(null_fd);
    }
    return -1;
  }
  close(messages[1]);
  if (null_fd >= 0) {
    close(null_fd);
  }
  std::string start_messages;
  bool up = false;
  bool stream_closed = false;
  for (int check = 0; !up && (check < kStartChecks || (!stream_closed && check < kMaxStartChecks));
       ++check) {
    pollfd pfd{messages[0], POLLIN, 0};
    if (poll(&pfd, 1, kStartCheckIntervalMs) > 0) {
      char buf[512];
      const ssize_t n = read(messages[0], buf, sizeof buf);
      if (n > 0 && start_messages.size() < kMaxStartMessages) {
        start_messages.append(buf, static_cast<size_t>(n));
      }
      // End of data: the server let go of its start-up stream, because its channel is open
      // or because it is ending (its stream closes a moment before it can be reaped). Only
      // an answer on the channel tells the two apart.
      stream_closed = n == 0;
      up = stream_closed && ServerAnswers(session_id, pid);
    }
    int status = 0;
    // A server whose stream closed without a channel is ending: give it a moment to be reaped.
    const int waits = stream_closed && !up ? 50 : 1;
    bool ended = false;
    for (int wait = 0; wait < waits && !ended; ++wait) {
      ended = waitpid(pid, &status, WNOHANG) == pid;
      if (!ended && wait + 1 < waits) {
        usleep(20 * 1000);
      }
    }
    if (ended) {
      // Drain what it said before it ended.
      ssize_t n;
      char buf[512];
      while (start_messages.size() < kMaxStartMessages &&
             (n = read(messages[0], buf, sizeof buf)) > 0) {
        start_messages.append(buf, static_cast<size_t>(n));
      }
      close(messages[0]);
      fputs(start_messages.c_str(), stderr);
      fprintf(stderr,
              "The session server of session ID \"%s\" ended while starting (exit status %d).\n",
              session_id, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
      return -1;
    }
  }
  close(messages[0]);
  return 0;
}
