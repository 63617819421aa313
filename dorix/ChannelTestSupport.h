// Test support for the session channel: a private temporary environment per test, and reading a
// reply straight off a socket. Test code only.
#ifndef DORIX_CHANNELTESTSUPPORT_H_
#define DORIX_CHANNELTESTSUPPORT_H_

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dorix/ChannelSocket.h"
#include "dorix/ServerRecords.h"

namespace channeltest {

// Points XDG_RUNTIME_DIR, XDG_STATE_HOME and HOME into a fresh temporary folder for the life of
// the object, so that channels and logs of a test never meet the user's or another test's.
class ScopedChannelEnv {
 public:
  ScopedChannelEnv() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dorixch-XXXXXX").string();
    const char* made = mkdtemp(pattern.data());
    root_ = made != nullptr ? made : "";
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_STATE_HOME", "HOME"}) {
      const char* old = getenv(name);
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    }
    mkdir((root_ + "/run").c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
    setenv("XDG_STATE_HOME", (root_ + "/state").c_str(), 1);
    setenv("HOME", (root_ + "/home").c_str(), 1);
  }
  ~ScopedChannelEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  ScopedChannelEnv(const ScopedChannelEnv&) = delete;
  ScopedChannelEnv& operator=(const ScopedChannelEnv&) = delete;

  const std::string& Root() const { return root_; }
  std::string ChannelFolder() const { return root_ + "/run/dorix"; }

 private:
  std::string root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Reads one whole reply from |fd|. false when it is short or malformed.
inline bool ReadReply(int fd, ServerReply* out_reply) {
  unsigned char length[kReplyLengthSize];
  unsigned char header_bytes[kReplyHeaderSize];
  ReplyHeader header;
  if (!read_exact(fd, length, sizeof length) ||
      !read_exact(fd, header_bytes, sizeof header_bytes) ||
      !decode_reply_header(header_bytes, &header) || header.data_len > kMaxReplyDataLength) {
    return false;
  }
  out_reply->type = header.type;
  out_reply->code = header.code;
  out_reply->message = header.message;
  out_reply->data.Resize(static_cast<uint32_t>(header.data_len), true);
  return header.data_len == 0 || read_exact(fd, out_reply->data.GetData(), header.data_len);
}

}  // namespace channeltest

#endif  // DORIX_CHANNELTESTSUPPORT_H_
