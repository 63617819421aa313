#include "platform/TssoImplWin.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/WinAnonymousPipe.h"
#include "platform/WmiWrapperLinux.h"
#include "platform/tsos_exception.h"

extern char** environ;

namespace {

// Splits a command line into its program and arguments, without a shell:
// blanks separate words, double quotes group blanks into a word, and \" is a
// literal quote. Nothing in the text is ever interpreted as shell syntax.
std::vector<ScopedString> SplitCommandLine(const std::string& command_line) {
  std::vector<ScopedString> words;
  ScopedString word;
  bool in_word = false;
  bool quoted = false;
  for (size_t i = 0; i < command_line.size(); ++i) {
    const char c = command_line[i];
    if (c == '\\' && i + 1 < command_line.size() && command_line[i + 1] == '"') {
      word.Append('"');
      in_word = true;
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_word) {
        words.push_back(std::move(word));
        word.Wipe();
        in_word = false;
      }
    } else {
      word.Append(c);
      in_word = true;
    }
  }
  if (in_word) {
    words.push_back(std::move(word));
  }
  return words;
}

// Makes `fd` the child's descriptor `target` (async-signal-safe).
bool MoveToStream(int fd, int target) {
  if (fd < 0) {
    return true;
  }
  if (fd == target) {
    return ::fcntl(fd, F_SETFD, 0) == 0;  // keep it across exec
  }
  return ::dup2(fd, target) == target;
}

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecChild(char* const* argv, const char* const* environment, const char* folder,
                            int stderr_fd, int stdout_fd, int status_fd) {
  int error = 0;
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // A child whose reader went away should end, as it would from a shell.
  signal(SIGPIPE, SIG_DFL);
  if (!MoveToStream(stdout_fd, STDOUT_FILENO) || !MoveToStream(stderr_fd, STDERR_FILENO)) {
    error = errno;
  } else if (folder != nullptr && ::chdir(folder) != 0) {
    error = errno;
  } else {
    char* const* env = environment ? const_cast<char* const*>(environment) : environ;
    ::execvpe(argv[0], argv, env);
    error = errno;
  }
  ssize_t ignored = ::write(status_fd, &error, sizeof(error));
  (void)ignored;
  _exit(127);
}

void WaitForChild(pid_t pid, int* out_status) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return;
    }
  }
  if (out_status != nullptr) {
    *out_status = WIFEXITED(status)     ? WEXITSTATUS(status)
                  : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                        : -1;
  }
}

}  // namespace

TssoImplWin::TssoImplWin(TsosIdentitySources sources) : m_sources(std::move(sources)) {}

int TssoImplWin::GetSystemIdentity(ScopedString& out_identity) {
  return QueryWmiValues(SystemRequests(), out_identity);
}

int TssoImplWin::GetDiskIdentity(ScopedString& out_identity) {
  return QueryWmiValues(DiskRequests(), out_identity);
}

std::unique_ptr<IWmiWrapper> TssoImplWin::CreateWmiWrapper() {
  return std::unique_ptr<IWmiWrapper>(new (std::nothrow) WmiWrapperLinux(m_sources));
}

void TssoImplWin::CreateProcessRaw(const std::string& command_line, const char* const* environment,
                                   const char* folder, int stderr_fd, int stdout_fd,
                                   pid_t* out_pid) {
  std::vector<ScopedString> words = SplitCommandLine(command_line);
  if (words.empty()) {
    throw tsos_exception("Process creation failed", EINVAL);
  }
  // Everything the child needs is built before fork: after fork in a threaded
  // process only async-signal-safe calls are allowed.
  std::vector<char*> argv;
  for (ScopedString& word : words) {
    argv.push_back(const_cast<char*>(word.c_str()));
  }
  argv.push_back(nullptr);

  // Tells the parent whether exec succeeded: closed by exec (close-on-exec),
  // or carrying the child's errno.
  int status_pipe[2];
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) {
    throw tsos_exception("Process creation failed", errno);
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    ::close(status_pipe[0]);
    ::close(status_pipe[1]);
    throw tsos_exception("Process creation failed", error);
  }
  if (pid == 0) {
    ::close(status_pipe[0]);
    if (out_pid == nullptr) {
      // Nobody will wait for the child: hand it to init so that it leaves
      // no zombie behind.
      const pid_t grandchild = ::fork();
      if (grandchild < 0) {
        const int error = errno;
        ssize_t ignored = ::write(status_pipe[1], &error, sizeof(error));
        (void)ignored;
        _exit(127);
      }
      if (grandchild > 0) {
        _exit(0);
      }
    }
    ExecChild(argv.data(), environment, folder, stderr_fd, stdout_fd, status_pipe[1]);
  }
  ::close(status_pipe[1]);
  if (out_pid == nullptr) {
    WaitForChild(pid, nullptr);  // the intermediate child ends at once
  }
  int child_error = 0;
  ssize_t count;
  do {
    count = ::read(status_pipe[0], &child_error, sizeof(child_error));
  } while (count < 0 && errno == EINTR);
  ::close(status_pipe[0]);
  if (count > 0) {
    if (out_pid != nullptr) {
      WaitForChild(pid, nullptr);
    }
    throw tsos_exception("Process creation failed", child_error);
  }
  if (out_pid != nullptr) {
    *out_pid = pid;
  }
}

void TssoImplWin::RunCommandCaptured(ScopedString& command, ScopedString& out_output,
                                     ScopedString& out_error_output, int* out_exit_code) {
  WinAnonymousPipe output_pipe(0);
  WinAnonymousPipe error_pipe(0);
  output_pipe.Create();
  error_pipe.Create();
  pid_t pid = -1;
  try {
    CreateProcessRaw(command.str(), nullptr, nullptr, error_pipe.WriteEnd(), output_pipe.WriteEnd(),
                     &pid);
  } catch (const std::exception& e) {
    command.Wipe();
    throw tsos_exception("Process create failed", std::string(e.what()));
  }
  command.Wipe();
  output_pipe.CloseWriteEnd();
  error_pipe.CloseWriteEnd();

  // Both pipes are drained as data arrives: a child blocked on a full error
  // pipe while we wait on its output would never finish.
  struct Stream {
    WinAnonymousPipe* pipe;
    ScopedString* text;
    bool open;
  } streams[2] = {{&output_pipe, &out_output, true}, {&error_pipe, &out_error_output, true}};
  try {
    while (streams[0].open || streams[1].open) {
      pollfd fds[2];
      int count = 0;
      Stream* polled[2];
      for (Stream& stream : streams) {
        if (stream.open) {
          fds[count] = {stream.pipe->ReadEnd(), POLLIN, 0};
          polled[count++] = &stream;
        }
      }
      if (::poll(fds, static_cast<nfds_t>(count), -1) < 0) {
        if (errno == EINTR) {
          continue;
        }
        throw tsos_exception("Pipe read unexpected error", errno);
      }
      for (int i = 0; i < count; ++i) {
        if (fds[i].revents != 0 && !polled[i]->pipe->ReadChunk(*polled[i]->text)) {
          // At the end, or past the limit: closing makes a child that still
          // writes end with SIGPIPE instead of blocking forever.
          polled[i]->pipe->CloseReadEnd();
          polled[i]->open = false;
        }
      }
    }
  } catch (...) {
    output_pipe.Close();
    error_pipe.Close();
    ::kill(pid, SIGKILL);
    WaitForChild(pid, nullptr);
    throw;
  }
  WaitForChild(pid, out_exit_code);
}
