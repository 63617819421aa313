#include "emulator/auth/NTAuthTestAgent.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "crypto/tscrypto_cipher.h"
#include "crypto/tscrypto_symkey.h"

namespace {

constexpr size_t kMessageSize = 714;
constexpr size_t kRequestBlockSize = 88;
constexpr size_t kInitialKeySize = 80;
constexpr size_t kBlockSize = 16;
constexpr char kMarker[4] = {'5', '1', '2', '\0'};

struct Wiped {
  std::vector<uint8_t> bytes;
  explicit Wiped(size_t n) : bytes(n, 0) {}
  ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct KeyHolder {
  tscrypto_symkey* key = nullptr;
  tscrypto_cipher_ctx* cipher = nullptr;
  ~KeyHolder() {
    tscrypto_cipher_free(&cipher);
    tscrypto_symkey_free(&key);
  }
};

std::string UserNameOf(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  if (getpwuid_r(uid, &entry, buffer, sizeof(buffer), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return "uid-" + std::to_string(uid);
}

}  // namespace

bool NTAuthTestAgent::Start(const std::string& socket_path, const tscrypto_asymkey* private_key,
                            const std::vector<uint8_t>& ticket_key, tscrypto_rng* rng,
                            mode_t mode, std::string* out_why) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (private_key == nullptr || rng == nullptr || ticket_key.size() != kTicketKeySize ||
      socket_path.size() + 1 > sizeof(addr.sun_path)) {
    *out_why = "the agent needs its key, a 32-byte ticket key and a short socket path";
    return false;
  }
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  listen_fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  struct stat info {};
  if (lstat(socket_path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
    unlink(socket_path.c_str());
  }
  if (listen_fd_ < 0 ||
      bind(listen_fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
      chmod(socket_path.c_str(), mode) != 0 || listen(listen_fd_, 8) != 0) {
    *out_why = "cannot listen on " + socket_path + ": " + std::strerror(errno);
    if (listen_fd_ >= 0) {
      close(listen_fd_);
      listen_fd_ = -1;
    }
    return false;
  }
  path_ = socket_path;
  key_ = private_key;
  ticket_key_ = ticket_key;
  rng_ = rng;
  stop_ = false;
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void NTAuthTestAgent::Stop() {
  if (!thread_.joinable()) {
    return;
  }
  stop_ = true;
  thread_.join();
  close(listen_fd_);
  listen_fd_ = -1;
  unlink(path_.c_str());
  OPENSSL_cleanse(ticket_key_.data(), ticket_key_.size());
}

void NTAuthTestAgent::Serve() {
  while (!stop_) {
    pollfd waiter{listen_fd_, POLLIN, 0};
    if (poll(&waiter, 1, 20) != 1) {
      continue;
    }
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred) ||
        cred.uid != geteuid()) {
      // Only the agent's own user is served.
      ++refused_peers_;
      close(fd);
      continue;
    }
    Answer(fd, cred.uid);
    close(fd);
  }
}

void NTAuthTestAgent::Answer(int fd, uid_t peer) {
  pollfd waiter{fd, POLLIN, 0};
  Wiped request(kMessageSize);
  if (poll(&waiter, 1, 5000) != 1) {
    ++bad_requests_;
    return;
  }
  iovec part{request.bytes.data(), request.bytes.size()};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  const ssize_t n = recvmsg(fd, &header, 0);
  uint32_t modulus = 0;
  if (n <= 0 || (header.msg_flags & MSG_TRUNC) != 0 ||
      tscrypto_asymkey_get_size(key_, &modulus) != 0 || static_cast<size_t>(n) <= modulus) {
    ++bad_requests_;
    return;
  }
  // The client's key, then its request block.
  Wiped exported(modulus);
  size_t exported_len = 0;
  KeyHolder client;
  Wiped block(static_cast<size_t>(n) - modulus + kBlockSize);
  size_t block_len = 0;
  if (tscrypto_asym_private_decrypt(key_, TSCRYPTO_PAD_OAEP, modulus, request.bytes.data(),
                                    exported.bytes.size(), &exported_len,
                                    exported.bytes.data()) != 0 ||
      tscrypto_symkey_import(exported_len, exported.bytes.data(), &client.key) != 0 ||
      tscrypto_cipher_init_decrypt_iv(client.key, 1, &client.cipher) != 0 ||
      tscrypto_cipher_decrypt_update(client.cipher, 1, static_cast<size_t>(n) - modulus,
                                     request.bytes.data() + modulus, block.bytes.size(),
                                     &block_len, block.bytes.data()) != 0 ||
      block_len != kRequestBlockSize || std::memcmp(block.bytes.data(), kMarker, 4) != 0) {
    ++bad_requests_;
    return;
  }
  // The ticket: the peer's name and the initial key, under the ticket key.
  Wiped body(kUserNameSize + kInitialKeySize);
  const std::string user = UserNameOf(peer);
  std::memcpy(body.bytes.data(), user.c_str(), std::min(user.size(), kUserNameSize - 1));
  std::memcpy(body.bytes.data() + kUserNameSize, block.bytes.data() + 8, kInitialKeySize);
  KeyHolder ticket;
  uint8_t iv[kBlockSize];
  Wiped answer(kMessageSize);
  size_t answer_len = 0;
  if (tscrypto_rng_generate(rng_, sizeof(iv), iv) != 0 ||
      tscrypto_symkey_create(TSCRYPTO_SYM_AES256, ticket_key_.size(), ticket_key_.data(),
                             &ticket.key) != 0 ||
      tscrypto_cipher_init_encrypt_iv(ticket.key, 1, iv, &ticket.cipher) != 0 ||
      tscrypto_cipher_encrypt_update(ticket.cipher, 1, body.bytes.size(), body.bytes.data(),
                                     answer.bytes.size(), &answer_len, answer.bytes.data()) != 0) {
    ++bad_requests_;
    return;
  }
  ++tickets_;
  (void)!send(fd, answer.bytes.data(), answer_len, MSG_NOSIGNAL);
}

bool NTAuthTestAgent::WriteKeyFile(const tscrypto_asymkey* private_key, const std::string& path,
                                   std::string* out_why) {
  uint32_t size = 0;
  if (tscrypto_asymkey_export_size(private_key, &size) != 0) {
    *out_why = "the agent key cannot be exported";
    return false;
  }
  std::vector<unsigned char> blob(size);
  if (tscrypto_asymkey_export(private_key, blob.size(), blob.data()) != 0) {
    *out_why = "the agent key cannot be exported";
    return false;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool written = fd >= 0 && ::fchmod(fd, 0600) == 0 &&
                 ::write(fd, blob.data(), blob.size()) == static_cast<ssize_t>(blob.size());
  if (fd >= 0 && ::close(fd) != 0) {
    written = false;
  }
  OPENSSL_cleanse(blob.data(), blob.size());
  if (!written) {
    *out_why = "cannot write " + path + ": " + std::strerror(errno);
  }
  return written;
}

bool NTAuthTestAgent::OpenTicket(const std::vector<uint8_t>& ticket_key, const uint8_t* ticket,
                                 size_t length, std::string* out_user,
                                 uint8_t* out_initial_key) {
  KeyHolder holder;
  Wiped body(length + kBlockSize);
  size_t body_len = 0;
  if (ticket == nullptr || ticket_key.size() != kTicketKeySize ||
      tscrypto_symkey_create(TSCRYPTO_SYM_AES256, ticket_key.size(), ticket_key.data(),
                             &holder.key) != 0 ||
      tscrypto_cipher_init_decrypt_iv(holder.key, 1, &holder.cipher) != 0 ||
      tscrypto_cipher_decrypt_update(holder.cipher, 1, length, ticket, body.bytes.size(),
                                     &body_len, body.bytes.data()) != 0 ||
      body_len != kUserNameSize + kInitialKeySize) {
    return false;
  }
  const char* name = reinterpret_cast<const char*>(body.bytes.data());
  out_user->assign(name, strnlen(name, kUserNameSize));
  std::memcpy(out_initial_key, body.bytes.data() + kUserNameSize, kInitialKeySize);
  return true;
}
