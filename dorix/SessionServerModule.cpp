// The session server as a module of its own, which the dorix program loads when it runs
// "STARTSESSION": the server role's libraries (ICU, OpenSSL, Xerces-C...) are loaded then and
// never by a client that only forwards a statement. The module also carries the default crypto
// providers, whose entry points the program forwards here.
#include "dorix/ExecutorRegistry.h"
#include "dorix/SessionChannel.h"
#include "dorix/SessionServer.h"

extern "C" __attribute__((visibility("default"))) int dorix_session_server_main(
    const char* session_id, const char* ctl_file_name) {
  // The server started from this module runs the executors linked into it.
  SessionServer::SetDefaultExecutorLookup(&find_executor);
  return run_session_server(session_id, ctl_file_name);
}
