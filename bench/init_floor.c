/* The floor of starting a session server: one process that loads the libraries the session
 * server's module loads and opens a channel. A C program with the C library alone.
 *
 *   init_floor --list MODULE      prints, one a line, the libraries that loading MODULE loads
 *                                 (neither MODULE itself nor the C library and its loader)
 *   init_floor SOCKET LIBRARY...  loads each LIBRARY as the module is loaded (lazy binding, local
 *                                 symbols), listens on the Unix socket SOCKET, closes its
 *                                 standard error to say so, answers one connection and ends
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static const char* g_module = NULL;

static int PrintLibrary(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size;
  (void)data;
  const char* name = info->dlpi_name;
  if (name == NULL || name[0] != '/' || strcmp(name, g_module) == 0 ||
      strstr(name, "/libc.so") != NULL || strstr(name, "/ld-linux") != NULL) {
    return 0;
  }
  printf("%s\n", name);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "--list") == 0) {
    g_module = argv[2];
    if (dlopen(g_module, RTLD_LAZY | RTLD_LOCAL) == NULL) {
      fprintf(stderr, "%s\n", dlerror());
      return 1;
    }
    dl_iterate_phdr(PrintLibrary, NULL);
    return 0;
  }
  if (argc < 2) {
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    if (dlopen(argv[i], RTLD_LAZY | RTLD_LOCAL) == NULL) {
      return 1;
    }
  }
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, argv[1], sizeof addr.sun_path - 1);
  unlink(argv[1]);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, (struct sockaddr*)&addr, sizeof addr) != 0 || listen(fd, 16) != 0) {
    return 1;
  }
  close(STDERR_FILENO);
  const int conn = accept(fd, NULL, NULL);
  if (conn >= 0) {
    close(conn);
  }
  close(fd);
  unlink(argv[1]);
  return 0;
}
