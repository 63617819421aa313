// The client build's side of "STARTSESSION": the client is linked statically where it can be,
// and a static program cannot load the session server's module, so the statement executes the
// server's program (the build that loads it, beside this one) in this process's place, with
// the same command line. Whoever started it (INIT, a script, a test) keeps the same process.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dorix/SessionChannel.h"

int run_session_server(const char* session_id, const char* ctl_file_name) {
  const SessionServerCommand server(session_id, ctl_file_name);
  if (server.program().empty()) {
    std::fprintf(stderr,
                 "The session server cannot start: the program's own path cannot be read.\n");
    return -1;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  execv(server.program().c_str(), server.argv());
  std::fprintf(stderr, "The session server cannot start: %s: %s.\n", server.program().c_str(),
               std::strerror(errno));
  return -1;
}
