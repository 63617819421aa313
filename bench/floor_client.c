/* The client of the statement path's floor: a C program with the C library alone. It sends one
 * request record of the session channel's size over a Unix socket, reads the reply's length and
 * header in one read (as dorix does), then the reply's data, and writes that data and a line end
 * to standard output in two writes, as a forwarded statement prints its text.
 *
 *   floor_client SOCKET REQUEST_BYTES HEADER_BYTES
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

enum { kReplyLengthSize = 8, kMaxHeaderBytes = 4096 };

static int WriteAll(int fd, const char* p, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, p, length);
    if (n <= 0) {
      return 0;
    }
    p += n;
    length -= (size_t)n;
  }
  return 1;
}

static int ReadAll(int fd, char* p, size_t length) {
  while (length > 0) {
    const ssize_t n = read(fd, p, length);
    if (n <= 0) {
      return 0;
    }
    p += n;
    length -= (size_t)n;
  }
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    return 2;
  }
  const size_t request_bytes = strtoul(argv[2], NULL, 10);
  const size_t header_bytes = strtoul(argv[3], NULL, 10);
  if (header_bytes > kMaxHeaderBytes) {
    return 2;
  }
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, argv[1], sizeof addr.sun_path - 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, (struct sockaddr*)&addr, sizeof addr) != 0) {
    return 1;
  }
  char* request = malloc(request_bytes);
  if (request == NULL) {
    return 1;
  }
  memset(request, 's', request_bytes);
  char head[kReplyLengthSize + kMaxHeaderBytes];
  if (!WriteAll(fd, request, request_bytes) ||
      !ReadAll(fd, head, kReplyLengthSize + header_bytes)) {
    return 1;
  }
  free(request);
  uint64_t length = 0;
  for (int i = kReplyLengthSize - 1; i >= 0; --i) {
    length = (length << 8) | (unsigned char)head[i];
  }
  if (length < header_bytes) {
    return 1;
  }
  const size_t data_bytes = (size_t)(length - header_bytes);
  char* data = malloc(data_bytes + 1);
  if (data == NULL || !ReadAll(fd, data, data_bytes) ||
      !WriteAll(STDOUT_FILENO, data, data_bytes) || !WriteAll(STDOUT_FILENO, "\n", 1)) {
    return 1;
  }
  free(data);
  close(fd);
  return 0;
}
