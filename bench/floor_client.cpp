// The client of the statement path's floor: linked as dorix is (the C++ runtime inside, only
// libc loaded), it sends one request record of the session channel's size over a Unix socket,
// reads the reply's 8-byte length, then the reply, and writes the reply's bytes after its
// header to standard output, as a forwarded statement prints its text.
//
//   floor_client SOCKET REQUEST_BYTES HEADER_BYTES
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool WriteAll(int fd, const void* data, size_t length) {
  const auto* p = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t n = write(fd, p, length);
    if (n <= 0) {
      return false;
    }
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, void* data, size_t length) {
  auto* p = static_cast<char*>(data);
  while (length > 0) {
    const ssize_t n = read(fd, p, length);
    if (n <= 0) {
      return false;
    }
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    return 2;
  }
  const size_t request_bytes = std::strtoul(argv[2], nullptr, 10);
  const size_t header_bytes = std::strtoul(argv[3], nullptr, 10);
  constexpr size_t kReplyLengthSize = 8;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, argv[1], sizeof addr.sun_path - 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return 1;
  }
  std::vector<char> request(request_bytes, 's');
  unsigned char length_bytes[kReplyLengthSize];
  if (!WriteAll(fd, request.data(), request.size()) ||
      !ReadAll(fd, length_bytes, sizeof length_bytes)) {
    return 1;
  }
  uint64_t length = 0;
  for (int i = static_cast<int>(kReplyLengthSize) - 1; i >= 0; --i) {
    length = (length << 8) | length_bytes[i];
  }
  if (length < header_bytes) {
    return 1;
  }
  std::vector<char> reply(length);
  if (!ReadAll(fd, reply.data(), reply.size()) ||
      !WriteAll(STDOUT_FILENO, reply.data() + header_bytes, reply.size() - header_bytes)) {
    return 1;
  }
  close(fd);
  return 0;
}
