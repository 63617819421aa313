// The client side of the session channel: forwarding a statement and the terminate request.
#include "dorix/SessionChannel.h"

#include <unistd.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "dorix/ChannelSocket.h"

namespace {

constexpr size_t kMaxSessionIdLength = 64;

std::string Quoted(const char* session_id) { return std::string("\"") + session_id + "\""; }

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

// Connects to the channel of |session_id| after the folder check, retrying while no server
// answers. |*out_fd| gets the connected descriptor.
int Connect(const char* session_id, const SendOptions& options, int* out_fd,
            std::string* out_error) {
  const std::string folder = channel_folder_path();
  const std::string path = folder + "/" + channel_pipe_name(session_id);
  const int attempts = options.attempts < 1 ? 1 : options.attempts;
  for (int attempt = 1;; ++attempt) {
    std::string reason;
    const FolderState state = check_channel_folder(folder, &reason);
    if (state == FolderState::kNotPrivate) {
      // A statement can carry a password: never hand it to a folder others may control.
      return Fail(out_error, "The session channel folder " + folder + " " + reason +
                                 "; the statement was not sent.");
    }
    if (state == FolderState::kPrivate) {
      const ConnectResult result = connect_channel(path, out_fd);
      if (result == ConnectResult::kConnected) {
        return 0;
      }
      if (result == ConnectResult::kFailed) {
        return Fail(out_error, "Cannot connect to the session server of session ID " +
                                   Quoted(session_id) + ": " + strerror(errno) + ".");
      }
    }
    if (attempt >= attempts) {
      return Fail(out_error, "No session server answers for session ID " + Quoted(session_id) +
                                 " (start one with INIT).");
    }
    usleep(static_cast<useconds_t>(options.retry_delay_ms) * 1000);
  }
}

}  // namespace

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
  // The length and the header come together: one read where the server wrote them at once.
  unsigned char head[kReplyLengthSize + kReplyHeaderSize];
  if (!read_exact(fd, head, sizeof head)) {
    return Fail(out_error, no_answer);
  }
  uint64_t length = 0;
  for (int i = 7; i >= 0; --i) {
    length = (length << 8) | head[i];
  }
  const std::string malformed =
      "The session server of session ID " + Quoted(session_id) + " sent a malformed reply.";
  // The length comes from outside the process: bound it before anything is allocated.
  ReplyHeader header;
  if (length < kReplyHeaderSize || length - kReplyHeaderSize > kMaxReplyDataLength ||
      !decode_reply_header(head + kReplyLengthSize, &header) ||
      header.data_len != length - kReplyHeaderSize) {
    return Fail(out_error, malformed);
  }
  ServerReply reply;
  reply.type = header.type;
  reply.code = header.code;
  reply.message = header.message;
  reply.data.resize(header.data_len);
  if (header.data_len > 0 && !read_exact(fd, reply.data.data(), reply.data.size())) {
    return Fail(out_error, no_answer);
  }
  *out_reply = std::move(reply);
  return 0;
}

void print_reply_output(const ServerReply& reply) {
  if (reply.type != static_cast<int32_t>(ReplyType::kOutputText)) {
    return;
  }
  fwrite(reply.data.data(), 1, reply.data.size(), stdout);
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
    fprintf(stderr, "%s\n", reply.message.c_str());
  }
  print_reply_output(reply);
  return reply.ok() ? 0 : -1;
}

int run_term(const char* session_id) {
  return forward_statement(session_id, make_control_request(RequestKind::kTerminate));
}
