// The client side of the session channel: forwarding a statement and the terminate request.
#include "dorix/SessionChannel.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dorix/ChannelSocket.h"
#include "dorix/MessageText.h"
#include "nimbrageneric/core/CNBGMessages.h"

namespace {

constexpr size_t kMaxSessionIdLength = 64;

std::string Quoted(const char* session_id) {
  return std::string("\"") + printable_text(session_id) + "\"";
}

// Closes a descriptor when the client is done with it, whichever way it leaves.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

int Fail(std::string* out_error, std::string text) {
  if (out_error != nullptr) {
    *out_error = std::move(text);
  }
  return -1;
}

// Connects to the channel of |session_id| after the folder check. While no server answers it
// tries again only as long as a server holds the id's lock (one that is still starting); with
// neither a listening socket nor the lock there is no server, and it fails at once.
// |*out_fd| gets the connected descriptor.
int Connect(const char* session_id, const SendOptions& options, int* out_fd,
            std::string* out_error) {
  const std::string folder = channel_folder_path();
  const std::string path = folder + "/" + channel_pipe_name(session_id);
  const int attempts = options.attempts < 1 ? 1 : options.attempts;
  const std::string no_server =
      "No session server answers for session ID " + Quoted(session_id) + " (start one with INIT).";
  for (int attempt = 1;; ++attempt) {
    std::string reason;
    const FolderState state = check_channel_folder(folder, &reason);
    if (state == FolderState::kNotPrivate) {
      // A statement can carry a password: never hand it to a folder others may control.
      return Fail(out_error, "The session channel folder " + folder + " " + reason +
                                 "; the statement was not sent.");
    }
    if (state == FolderState::kPrivate) {
      int why = 0;
      std::string other;
      const ConnectResult result = connect_channel(path, out_fd, &why, &other);
      if (result == ConnectResult::kConnected) {
        return 0;
      }
      if (result == ConnectResult::kNotItsOwn) {
        return Fail(out_error, "Cannot connect to the session server of session ID " +
                                   Quoted(session_id) + ": " +
                                   channel_not_its_own_reason(path, other) +
                                   "; the statement was not sent.");
      }
      if (result == ConnectResult::kFailed) {
        return Fail(out_error, "Cannot connect to the session server of session ID " +
                                   Quoted(session_id) + ": " +
                                   (why == ENAMETOOLONG ? channel_path_too_long_reason(path)
                                                        : std::string(strerror(why))) +
                                   ".");
      }
    }
    // Never started, ended, or killed (the kernel let go of its lock): nothing to wait for.
    if (state == FolderState::kMissing || !channel_lock_held(channel_lock_path(path))) {
      return Fail(out_error, no_server);
    }
    if (attempt >= attempts) {
      return Fail(out_error, no_server);
    }
    usleep(static_cast<useconds_t>(options.retry_delay_ms) * 1000);
  }
}

// Writes all of |count| bytes to a descriptor of any kind (a file, a pipe, a terminal). false
// on an error.
bool write_all_fd(int fd, const void* buf, size_t count) {
  const auto* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < count) {
    const ssize_t w = write(fd, p + done, count - done);
    if (w < 0 && errno == EINTR) {
      continue;
    }
    if (w <= 0) {
      return false;
    }
    done += static_cast<size_t>(w);
  }
  return true;
}

std::string SecondsText(int64_t seconds) {
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace

int64_t reply_timeout_ms(std::string* out_error) {
  const char* text = getenv("DORIX_REPLY_TIMEOUT");
  if (text == nullptr || text[0] == '\0') {
    return kDefaultReplyTimeoutSeconds * 1000;
  }
  int64_t seconds = 0;
  bool valid = true;
  for (const char* p = text; *p != '\0' && valid; ++p) {
    valid = *p >= '0' && *p <= '9' && seconds <= kMaxReplyTimeoutSeconds;
    seconds = seconds * 10 + (*p - '0');
  }
  if (!valid || seconds < 1 || seconds > kMaxReplyTimeoutSeconds) {
    Fail(out_error, "DORIX_REPLY_TIMEOUT must be a number of seconds from 1 to " +
                        std::to_string(kMaxReplyTimeoutSeconds) + ", not \"" +
                        printable_text(text) + "\"; the statement was not sent.");
    return -1;
  }
  return seconds * 1000;
}

bool is_valid_session_id(const char* session_id) {
  if (session_id == nullptr || session_id[0] == '\0' || session_id[0] == '.') {
    return false;
  }
  size_t n = 0;
  for (const char* p = session_id; *p != '\0'; ++p, ++n) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (n >= kMaxSessionIdLength || !(isalnum(c) || c == '_' || c == '-' || c == '.')) {
      return false;
    }
  }
  return true;
}

std::string channel_pipe_name(const char* session_id) {
  return std::string("DORIX_PIPE") + session_id;
}

int send_request(const char* session_id, const ServerRequest& request, ServerReply* out_reply,
                 std::string* out_error, const SendOptions& options) {
  if (!is_valid_session_id(session_id)) {
    return Fail(out_error, std::string("The session ID ") +
                               Quoted(session_id == nullptr ? "" : session_id) +
                               " is not valid: use 1 to 64 letters, digits, \"_\", \"-\" or "
                               "\".\", not starting with \".\".");
  }
  const int64_t timeout_ms =
      options.reply_timeout_ms >= 0 ? options.reply_timeout_ms : reply_timeout_ms(out_error);
  if (timeout_ms < 0) {
    return -1;
  }
  int fd = -1;
  if (Connect(session_id, options, &fd, out_error) != 0) {
    return -1;
  }
  FdCloser closer(fd);
  const uid_t expected =
      options.server_uid < 0 ? geteuid() : static_cast<uid_t>(options.server_uid);
  uid_t peer = 0;
  if (!socket_peer_uid(fd, &peer) || peer != expected) {
    return Fail(out_error, "The session server of session ID " + Quoted(session_id) +
                               " does not run as this user; the statement was not sent.");
  }
  if (!write_all(fd, &request, sizeof request)) {
    return Fail(out_error, "Cannot send the request to the session server of session ID " +
                               Quoted(session_id) + ".");
  }
  const std::string no_answer =
      "The session server of session ID " + Quoted(session_id) + " did not answer.";
  // A server that hangs must not hold the client for ever: the whole reply has one deadline.
  const ChannelClock::time_point deadline =
      ChannelClock::now() + std::chrono::milliseconds(timeout_ms);
  const auto failed_read = [&](TimedRead result) {
    if (result != TimedRead::kTimedOut) {
      return Fail(out_error, no_answer);
    }
    return Fail(out_error, std::string(CNBGMessages::GetInstance().GetText("NBSCH001E").Cstr()) +
                               " The session server of session ID " + Quoted(session_id) +
                               " sent no whole reply within " +
                               SecondsText((timeout_ms + 999) / 1000) +
                               " (DORIX_REPLY_TIMEOUT); the statement may still be running there.");
  };
  // The length and the header come together: one read where the server wrote them at once.
  unsigned char head[kReplyLengthSize + kReplyHeaderSize];
  if (const TimedRead result = read_exact_until(fd, head, sizeof head, deadline);
      result != TimedRead::kDone) {
    return failed_read(result);
  }
  // The length comes from outside the process: bound it before anything is allocated.
  ReplyHeader header;
  if (!decode_reply_start(head, &header)) {
    return Fail(out_error, "The session server of session ID " + Quoted(session_id) +
                               " sent a malformed reply.");
  }
  // The data may be a printed password: it goes straight into the reply's wiping buffer.
  ServerReply reply;
  reply.type = header.type;
  reply.code = header.code;
  reply.message = header.message;
  reply.data.Resize(static_cast<uint32_t>(header.data_len), /*exact_fit=*/true);
  if (header.data_len > 0) {
    if (const TimedRead result =
            read_exact_until(fd, reply.data.GetData(), reply.data.GetSize(), deadline);
        result != TimedRead::kDone) {
      return failed_read(result);
    }
  }
  if (reply.type == static_cast<int32_t>(ReplyType::kStatus) && reply.code < 0) {
    // A long failure message came whole as the data: it is the message, not output.
    reply.message = whole_message(header, reply);
    reply.data.Resize(0, /*exact_fit=*/true);
  }
  *out_reply = std::move(reply);
  return 0;
}

void print_reply_output(const ServerReply& reply) {
  if (reply.type != static_cast<int32_t>(ReplyType::kOutputText)) {
    return;
  }
  // Written past stdio: its buffer is never wiped, and the text may be a password.
  fflush(stdout);
  const std::string_view text = reply.text();
  // On a terminal a value from the vault must not carry an escape sequence there: control bytes
  // are shown as in messages (as ls does), with no copy of the text. Into a pipe or a file every
  // byte stays as the vault sent it, since scripts read it.
  if (isatty(STDOUT_FILENO) == 1) {
    write_printable(text, /*keep_line_ends=*/true, [](std::string_view piece) {
      (void)write_all_fd(STDOUT_FILENO, piece.data(), piece.size());
    });
  } else {
    (void)write_all_fd(STDOUT_FILENO, text.data(), text.size());
  }
  fputc('\n', stdout);
  fflush(stdout);
}

int forward_statement(const char* session_id, const ServerRequest& request) {
  ServerReply reply;
  std::string error;
  if (send_request(session_id, request, &reply, &error) != 0) {
    fprintf(stderr, "%s\n", error.c_str());
    return -1;
  }
  if (!reply.message.empty()) {
    // The message may quote what a vault sent: no control byte of it reaches the terminal.
    fprintf(stderr, "%s\n", printable_text(reply.message, /*keep_line_ends=*/true).c_str());
  }
  print_reply_output(reply);
  return reply.ok() ? 0 : -1;
}

int run_term(const char* session_id) {
  return forward_statement(session_id, make_control_request(RequestKind::kTerminate));
}
