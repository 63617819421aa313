#include "emulator/faults/EmuControl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/CryptoLibraryFixture.h"
#include "emulator/process/VaultEmulator.h"
#include "emulator/process/VaultemuProcess.h"
#include "testsupport/LoopbackPort.h"

namespace {

int Connect(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends |lines| at once and reads one answer line per request.
std::vector<std::string> Talk(uint16_t port, const std::string& lines, size_t answers) {
  std::vector<std::string> out;
  const int fd = Connect(port);
  if (fd < 0) {
    return out;
  }
  (void)!send(fd, lines.data(), lines.size(), MSG_NOSIGNAL);
  std::string pending;
  while (out.size() < answers) {
    pollfd p{fd, POLLIN, 0};
    char buffer[256];
    if (poll(&p, 1, 5000) <= 0) {
      break;
    }
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got <= 0) {
      break;
    }
    pending.append(buffer, static_cast<size_t>(got));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      out.push_back(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  }
  close(fd);
  return out;
}

uint16_t FreePort() { return testsupport::UnusedLoopbackPort(); }

class EmuControlTest : public CryptoLibraryFixture {
 protected:
  void SetUp() override {
    CryptoLibraryFixture::SetUp();
    std::string why;
    ASSERT_TRUE(vault_.Start(&why)) << why;
  }
  int32_t OpenSession(const std::string& user) {
    SessionTerms terms;
    terms.user_name = user;
    terms.key_material.assign(80, 0x33);
    std::string why;
    return vault_.OpenSession(terms, &why);
  }
  VaultEmulator vault_;
};

// Each request sets the switches it names and answers OK; a malformed one changes nothing.
TEST_F(EmuControlTest, RequestsSetTheirSwitches) {
  struct Case {
    const char* request;
    const char* answer;
    std::function<bool(const FaultSwitches&)> holds;
  };
  const Case cases[] = {
      {"drop before-reply", "OK",
       [](const FaultSwitches& f) { return f.drop_at == DropPoint::kAfterRequest; }},
      {"drop after-reply reset", "OK",
       [](const FaultSwitches& f) { return f.drop_at == DropPoint::kAfterReply && f.drop_with_reset; }},
      {"drop header PutFile 2", "OK",
       [](const FaultSwitches& f) {
         return f.drop_at == DropPoint::kAfterHeader && f.drop_service == "PutFile" &&
                f.drop_times == 2 && !f.drop_with_reset;
       }},
      {"drop body reset AddGroupServ", "OK",
       [](const FaultSwitches& f) {
         return f.drop_at == DropPoint::kInBody && f.drop_with_reset &&
                f.drop_service == "AddGroupServ" && f.drop_times == -1;
       }},
      {"stall 3 50", "OK",
       [](const FaultSwitches& f) { return f.stall_replies == 3 && f.stall_interval_ms == 50; }},
      {"fail QELTS023E SafesList", "OK",
       [](const FaultSwitches& f) {
         return f.fail_code == "QELTS023E" && f.fail_service == "SafesList" && f.fail_times == 1 &&
                f.fail_rc == -1;
       }},
      {"fail QELCM012S * 0 -12", "OK",
       [](const FaultSwitches& f) {
         return f.fail_service == "*" && f.fail_times == -1 && f.fail_rc == -12;
       }},
      {"fail QELTS805E Logon 1 -1 1", "OK",
       [](const FaultSwitches& f) {
         return f.fail_service == "Logon" && f.fail_times == 1 && f.fail_rc == -1 &&
                f.fail_after == 1;
       }},
      {"break-seal 2", "OK",
       [](const FaultSwitches& f) {
         return f.break_seal_times == 2 && f.break_seal_service == "*";
       }},
      {"break-seal 1 PutFile", "OK",
       [](const FaultSwitches& f) {
         return f.break_seal_times == 1 && f.break_seal_service == "PutFile";
       }},
      {"flip-confirmation", "OK",
       [](const FaultSwitches& f) { return f.flip_confirmation_times == 1; }},
      {"role satellite", "OK", [](const FaultSwitches& f) { return f.vault_role == 2; }},
      {"role master 3", "OK",
       [](const FaultSwitches& f) {
         return f.vault_role == 0 && f.pending_role == 1 && f.pending_role_after == 3;
       }},
      {"master up", "OK",
       [](const FaultSwitches& f) { return f.vault_state == 12 && f.master_startup_time > 0; }},
      {"master gone", "OK", [](const FaultSwitches& f) { return f.vault_state == 4; }},
      {"master sideways", "ERR", [](const FaultSwitches& f) { return f.vault_state == 0; }},
      {"writes refuse", "OK", [](const FaultSwitches& f) { return f.refuse_writes; }},
      {"writes forward", "OK", [](const FaultSwitches& f) { return !f.refuse_writes; }},
      {"writes sideways", "ERR", [](const FaultSwitches& f) { return !f.refuse_writes; }},
      {"replication lag", "OK", [](const FaultSwitches& f) { return f.replication_lag; }},
      {"replication now", "OK", [](const FaultSwitches& f) { return !f.replication_lag; }},
      {"replication live", "OK", [](const FaultSwitches& f) { return !f.replication_lag; }},
      {"replication never", "ERR", [](const FaultSwitches& f) { return !f.replication_lag; }},
      {"role master 0", "ERR", [](const FaultSwitches& f) { return f.pending_role == -1; }},
      {"vault-state 1", "OK", [](const FaultSwitches& f) { return f.vault_state == 1u; }},
      {"fail QELTS023", "ERR", [](const FaultSwitches& f) { return f.fail_code.empty(); }},
      {"fail QELTS023E x 1 0", "ERR", [](const FaultSwitches& f) { return f.fail_code.empty(); }},
      {"fail QELTS023E x 1 -1 later", "ERR",
       [](const FaultSwitches& f) { return f.fail_code.empty(); }},
      {"drop sideways", "ERR", [](const FaultSwitches& f) { return f.drop_at == DropPoint::kNone; }},
      {"drop header PutFile twice", "ERR",
       [](const FaultSwitches& f) { return f.drop_at == DropPoint::kNone; }},
      {"drop header reset PutFile 1 more", "ERR",
       [](const FaultSwitches& f) { return f.drop_at == DropPoint::kNone; }},
      {"stall -1", "ERR", [](const FaultSwitches& f) { return f.stall_replies == 0; }},
      {"role king", "ERR", [](const FaultSwitches& f) { return f.vault_role == 0; }},
      {"vault-state readonly", "ERR", [](const FaultSwitches& f) { return f.vault_state == 0u; }},
      {"replica DR1 sideways", "ERR", [](const FaultSwitches&) { return true; }},
      {"replica DR1", "ERR", [](const FaultSwitches&) { return true; }},
      {"", "ERR", [](const FaultSwitches&) { return true; }},
      {"explode", "ERR", [](const FaultSwitches&) { return true; }},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(RunControlRequest(vault_, "clear"), "OK");
    const std::string answer = RunControlRequest(vault_, c.request);
    EXPECT_EQ(answer.substr(0, std::string(c.answer).size()), c.answer) << c.request;
    EXPECT_TRUE(c.holds(vault_.faults())) << c.request;
  }
}

// A counted failure serves its count and then clears the fail switch; -1 serves for ever.
TEST_F(EmuControlTest, CountedFaultsRunOut) {
  ASSERT_EQ(RunControlRequest(vault_, "fail QELTS093E * 2"), "OK");
  EXPECT_TRUE(vault_.TakeCountedFault(&FaultSwitches::fail_times));
  EXPECT_TRUE(vault_.TakeCountedFault(&FaultSwitches::fail_times));
  EXPECT_FALSE(vault_.TakeCountedFault(&FaultSwitches::fail_times));
  EXPECT_TRUE(vault_.faults().fail_service.empty());
  ASSERT_EQ(RunControlRequest(vault_, "fail QELTS093E * 0"), "OK");
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(vault_.TakeCountedFault(&FaultSwitches::fail_times));
  }
  EXPECT_FALSE(vault_.TakeCountedFault(&FaultSwitches::break_seal_times));
  // A counted drop ends the drop itself once it ran out.
  ASSERT_EQ(RunControlRequest(vault_, "drop header DelFile 1"), "OK");
  EXPECT_TRUE(vault_.TakeCountedFault(&FaultSwitches::drop_times));
  EXPECT_EQ(vault_.faults().drop_at, DropPoint::kNone);
  EXPECT_EQ(vault_.faults().drop_service, "*");
}

// A satellite's report of its master: the end blocks carry the availability and the master's
// start-up time, which a restart makes later; a pending role is taken after that many replies.
TEST_F(EmuControlTest, MasterReportsAndAPendingPromotion) {
  ASSERT_EQ(RunControlRequest(vault_, "master up"), "OK");
  const int64_t first = vault_.faults().master_startup_time;
  // The master started again knows none of the sessions routed to it: those end, the
  // satellite's own stays.
  const int32_t own = OpenSession("alice");
  const int32_t routed = OpenSession("alice");
  vault_.FindSession(routed)->set_routed(true);
  ASSERT_EQ(RunControlRequest(vault_, "master restarted"), "OK");
  EXPECT_NE(vault_.FindSession(own), nullptr);
  EXPECT_EQ(vault_.FindSession(routed), nullptr);
  EXPECT_GT(vault_.faults().master_startup_time, first);
  EXPECT_EQ(vault_.faults().vault_state, 12u);
  ASSERT_EQ(RunControlRequest(vault_, "master gone"), "OK");
  EXPECT_EQ(vault_.faults().vault_state, 4u);
  EXPECT_GT(vault_.faults().master_startup_time, first) << "a master gone keeps its time";
}

// Sessions end by user (names without regard to case) or all at once; a restart also drops
// every connection.
TEST_F(EmuControlTest, SessionsEndAndRestart) {
  const int32_t alice = OpenSession("alice");
  OpenSession("bob");
  OpenSession("Bob");
  ASSERT_EQ(RunControlRequest(vault_, "status"), "OK sessions=3 connections=0 replies=0 routed=0");
  EXPECT_EQ(RunControlRequest(vault_, "end-session BOB"), "OK 2");
  EXPECT_NE(vault_.FindSession(alice), nullptr);
  EXPECT_EQ(RunControlRequest(vault_, "rekey alice"), "OK 1");
  EXPECT_EQ(RunControlRequest(vault_, "rekey nobody"), "OK 0");
  const int fd = Connect(vault_.port());
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 500 && vault_.OpenConnections() == 0; ++i) {
    usleep(2000);  // until the vault has taken the connection
  }
  EXPECT_EQ(RunControlRequest(vault_, "restart"), "OK 1");
  EXPECT_EQ(vault_.SessionCount(), 0u);
  pollfd p{fd, POLLIN, 0};
  char byte = 0;
  ASSERT_GT(poll(&p, 1, 5000), 0);
  EXPECT_EQ(read(fd, &byte, 1), 0) << "the vault closed the connection";
  close(fd);
}

// The vault's address goes down and comes back: down, the connection being served closes and
// new ones are refused while the sessions stay; up, the same port takes connections again. Each
// request may come twice in a row.
TEST_F(EmuControlTest, TheAddressGoesDownAndComesBack) {
  OpenSession("alice");
  const int served = Connect(vault_.port());
  ASSERT_GE(served, 0);
  for (int i = 0; i < 500 && vault_.OpenConnections() == 0; ++i) {
    usleep(2000);  // until the vault has taken the connection
  }
  const struct {
    const char* request;
    bool connects;
  } steps[] = {{"address down", false}, {"address down", false}, {"address up", true},
               {"address up", true},    {"address down", false}, {"address up", true}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.request);
    ASSERT_EQ(RunControlRequest(vault_, step.request), "OK");
    const int fd = Connect(vault_.port());
    EXPECT_EQ(fd >= 0, step.connects);
    if (fd >= 0) {
      close(fd);
    }
    EXPECT_EQ(vault_.SessionCount(), 1u) << "the sessions stay";
  }
  pollfd p{served, POLLIN, 0};
  char byte = 0;
  ASSERT_GT(poll(&p, 1, 5000), 0);
  EXPECT_EQ(read(served, &byte, 1), 0) << "the vault closed the served connection";
  close(served);
  EXPECT_EQ(RunControlRequest(vault_, "address sideways").substr(0, 3), "ERR");
}

// The side channel answers its lines in order, over one connection or several.
TEST_F(EmuControlTest, SideChannelAnswersEachLine) {
  EmuControlServer control(vault_);
  std::string why;
  ASSERT_TRUE(control.Start(0, &why)) << why;
  const std::vector<std::string> answers =
      Talk(control.port(), "lock-user alice\r\nfail QELTS023E\nnonsense\n", 3);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0], "OK");
  EXPECT_EQ(answers[1], "OK");
  EXPECT_EQ(answers[2].substr(0, 3), "ERR");
  EXPECT_EQ(vault_.faults().fail_code, "QELTS023E");
  EXPECT_EQ(Talk(control.port(), "clear\n", 1), std::vector<std::string>{"OK"});
  EXPECT_TRUE(vault_.faults().fail_code.empty());
  control.Stop();
  EXPECT_LT(Connect(control.port()), 0) << "stopped: nothing listens";
}

// The program takes requests on --control-port.
TEST(EmuControlProgramTest, ControlPortOfTheProgram) {
  const uint16_t port = FreePort();
  VaultemuProcess emu(VAULTEMU_BINARY, {"--control-port", std::to_string(port)});
  ASSERT_EQ(emu.line().rfind("vaultemu listening on 127.0.0.1:", 0), 0u) << emu.line();
  EXPECT_EQ(Talk(port, "status\n", 1),
            std::vector<std::string>{"OK sessions=0 connections=0 replies=0 routed=0"});
  int status = 0;
  ASSERT_TRUE(emu.Stop(&status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
