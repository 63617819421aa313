// A vault defined with a TLS port, through the real dorix: its session travels only inside the
// session server's own TLS tunnel, never in the clear to whatever listens on the local port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/DorixRoadSupport.h"

namespace {

constexpr char kSeed[] =
    "user demo password=Demo-Pw-1 safes-admin\n"
    "safe Demo\n"
    "owner Demo demo permissions=all\n";

// A listening socket on |address| at a free port; the port through |out_port|.
int ListenOn(const char* address, uint16_t* out_port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = inet_addr(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof where;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &len);
  *out_port = ntohs(where.sin_port);
  return fd;
}

uint16_t FreePort(const char* address) {
  uint16_t port = 0;
  const int fd = ListenOn(address, &port);
  ::close(fd);
  return port;
}

// True when a connection waits on the listening socket |fd|.
bool SomeoneConnected(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// The local port is held by a listener that is not the session server's tunnel (here the test's
// own): the tunnel cannot listen there, and the logon fails with a message that says so instead
// of handing the session, in the clear, to that listener.
TEST(TlsTunnelRoadTest, AForeignListenerOnTheLocalPortNeverGetsTheSession) {
  DorixRoad road(kSeed);
  const std::string password = road.Write("password", "Demo-Pw-1\n");
  uint16_t local_port = 0;
  const int foreign = ListenOn("127.0.0.1", &local_port);
  ASSERT_GE(foreign, 0);
  road.Write("vault.ini", "Vault=Demo\nAddress=127.0.0.1\nPort=" + std::to_string(local_port) +
                              "\nTLSPort=" + std::to_string(FreePort("127.0.0.1")) +
                              "\nTimeout=2\n");
  ASSERT_EQ(road.Dorix({"INIT"}).exit_code, 0);
  road.Ok({"DEFINEFROMFILE", "PARMFILE=vault.ini"}, road.dir());
  const RunResult logon = road.Dorix({"LOGON", "VAULT=Demo", "USER=demo"}, road.dir(), password);
  EXPECT_EQ(logon.exit_code, 255);
  EXPECT_NE(logon.err.find("no TLS tunnel of this session listens on 127.0.0.1:" +
                           std::to_string(local_port)),
            std::string::npos)
      << logon.err;
  EXPECT_FALSE(SomeoneConnected(foreign)) << "the session went to a listener not ours";
  ::close(foreign);
}

}  // namespace
