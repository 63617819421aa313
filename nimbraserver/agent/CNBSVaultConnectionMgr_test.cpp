#include "nimbraserver/agent/CNBSVaultConnectionMgr.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/agent/AgentTestFiles.h"
#include "nimbraserver/agent/CNBSVault.h"
#include "testsupport/LoopbackPort.h"

namespace {

std::unique_ptr<CNBSVault> VaultWith(const std::vector<std::string>& addresses) {
  SNBGVaultDetails details;
  details.VaultName = Stringic("Prod");
  auto vault = std::make_unique<CNBSVault>(details);
  for (const std::string& text : addresses) {
    EXPECT_EQ(vault->GetConnectionMgr()->AddAddress(CNBGIP(Stringic(text.c_str()), true)), 0);
  }
  return vault;
}

std::string Text(const CNBGIP& address) { return address.GetAddress().Cstr(); }

class CNBSVaultConnectionMgrTest : public ::testing::Test {
 protected:
  void SetUp() override { CNBGError::Current().Clear(); }
  AgentTestFiles quiet;  // for the event log only
};

TEST_F(CNBSVaultConnectionMgrTest, AFixedListWalksInACircleFromTheAddressInUse) {
  auto vault = VaultWith({"A", "B", "C"});
  ICNBSVaultConnectionMgr& mgr = *vault->GetConnectionMgr();
  CNBGIP address;
  EXPECT_EQ(mgr.GetCurrentAddress(address), 0);
  EXPECT_EQ(Text(address), "A");
  EXPECT_EQ(mgr.Init(), 0);
  const struct {
    const char* address;
    int result;
  } first_pass[] = {{"B", 0}, {"C", 0}, {"A", 1}};
  for (const auto& step : first_pass) {
    EXPECT_EQ(mgr.SwitchAddress(address, 0), step.result);
    EXPECT_EQ(Text(address), step.address);
  }
  EXPECT_EQ(mgr.GetAlternateAddress(address), 0);
  EXPECT_EQ(Text(address), "A");

  // After an earlier failover to B a new pass starts at B and comes round to it last.
  mgr.SwitchAddress(address, 0);
  EXPECT_EQ(mgr.GetCurrentAddress(address), 0);
  EXPECT_EQ(Text(address), "B");
  const struct {
    const char* address;
    int result;
  } second_pass[] = {{"C", 0}, {"A", 0}, {"B", 1}};
  for (const auto& step : second_pass) {
    EXPECT_EQ(mgr.SwitchAddress(address, 1), step.result) << "the flag changes nothing";
    EXPECT_EQ(Text(address), step.address);
  }
}

TEST_F(CNBSVaultConnectionMgrTest, ShortListsAndTheirLimits) {
  auto single = VaultWith({"10.0.0.1"});
  ICNBSVaultConnectionMgr& one = *single->GetConnectionMgr();
  CNBGIP address;
  EXPECT_EQ(one.GetCurrentAddress(address), -1);
  EXPECT_EQ(Text(address), "10.0.0.1");
  EXPECT_EQ(one.SwitchAddress(address, 0), -1);
  EXPECT_EQ(Text(address), "10.0.0.1");
  EXPECT_EQ(one.SetAddress(CNBGIP(Stringic("10.0.0.9"), true)), 0);
  EXPECT_EQ(one.GetConnectAddress(address), 0);
  EXPECT_EQ(Text(address), "10.0.0.9");

  auto two = VaultWith({"A", "B"});
  EXPECT_EQ(two->GetConnectionMgr()->SetAddress(CNBGIP(Stringic("C"), true)),
            CNBGMessages::CodeToNumber("NBSVM040E"));
  EXPECT_STREQ(CNBGError::Current().GetLastErrorText().Cstr(),
               "NBSVM040E Address cannot be set for this Vault. (Code 2)");

  std::vector<std::string> many;
  for (int i = 1; i <= CNBSVault::kMaxAddresses; ++i) {
    many.push_back("10.0.1." + std::to_string(i));
  }
  auto full = VaultWith(many);
  EXPECT_EQ(full->GetConnectionMgr()->AddAddress(CNBGIP(Stringic("10.0.2.1"), true)),
            CNBGMessages::CodeToNumber("NBSVM034E"));
  EXPECT_STREQ(CNBGError::Current().GetLastErrorText().Cstr(),
               "NBSVM034E Vault [Prod] number of specified addresses exceeds the maximum (32).");
  EXPECT_EQ(full->GetAddressCount(), CNBSVault::kMaxAddresses);

  auto none = VaultWith({});
  EXPECT_EQ(none->GetConnectAddress(address), CNBGMessages::CodeToNumber("NBSVM033E"));
  EXPECT_EQ(none->GetConnectionMgr()->GetCurrentAddress(address), -1);
}

// A vault on loopback: one listener per address, all on one port. A listener that does not
// answer accepts and closes at once, as a vault that drops the connection.
class LoopbackListener {
 public:
  LoopbackListener(const char* address, uint16_t port, bool answers) : m_answers(answers) {
    m_fd = testsupport::ListenOn(address, port, &m_port);
    m_bound = m_fd >= 0;
    if (m_bound) {
      m_thread = std::thread([this] { Serve(); });
    }
  }
  ~LoopbackListener() {
    m_stop = true;
    if (m_thread.joinable()) {
      m_thread.join();
    }
    if (m_fd >= 0) {
      ::close(m_fd);
    }
  }

  bool IsBound() const { return m_bound; }
  uint16_t Port() const { return m_port; }
  int Accepted() const { return m_accepted.load(); }
  void SetAnswers(bool answers) { m_answers = answers; }

 private:
  void Serve() {
    while (!m_stop) {
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) {
        continue;
      }
      const int client = ::accept(m_fd, nullptr, nullptr);
      if (client < 0) {
        continue;
      }
      ++m_accepted;
      if (m_answers) {
        ::send(client, "V", 1, MSG_NOSIGNAL);
      }
      ::close(client);
    }
  }

  int m_fd = -1;
  bool m_bound = false;
  uint16_t m_port = 0;
  std::atomic<bool> m_answers;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_accepted{0};
  std::thread m_thread;
};

// One logon attempt: connect and wait for the vault's first byte.
bool Attempt(const CNBGIP& address, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  ::inet_pton(AF_INET, address.GetAddress().Cstr(), &sa.sin_addr);
  timeval timeout{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  char byte = 0;
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
                  ::recv(fd, &byte, 1, 0) == 1 && byte == 'V';
  ::close(fd);
  return ok;
}

// The logon's pass: from the current address, switching after each failed attempt while the
// manager answers 0. Returns the addresses attempted, in order.
std::vector<std::string> Logon(ICNBSVaultConnectionMgr& mgr, uint16_t port, bool& out_ok) {
  std::vector<std::string> attempted;
  CNBGIP address;
  int last = mgr.GetCurrentAddress(address);
  EXPECT_EQ(mgr.Init(), 0);
  bool moved = false;
  while (true) {
    attempted.push_back(Text(address));
    out_ok = Attempt(address, port);
    if (out_ok || last != 0) {
      break;
    }
    last = mgr.SwitchAddress(address, 0);
    moved = true;
  }
  if (out_ok) {
    mgr.SetLastVaultAddress();
    if (moved) {
      mgr.SetState(1);
    }
  } else if (moved) {
    mgr.GetAlternateAddress(address);
  }
  return attempted;
}

TEST_F(CNBSVaultConnectionMgrTest, FailoverReachesTheThirdAddressWhenTheFirstTwoDropTheLogon) {
  // All three on one port, which must be free on each loopback address.
  std::unique_ptr<LoopbackListener> listeners[3];
  for (int attempt = 0; attempt < 20; ++attempt) {
    listeners[0] = std::make_unique<LoopbackListener>("127.0.0.1", 0, false);
    const uint16_t port = listeners[0]->Port();
    listeners[1] = std::make_unique<LoopbackListener>("127.0.0.2", port, false);
    listeners[2] = std::make_unique<LoopbackListener>("127.0.0.3", port, true);
    if (listeners[0]->IsBound() && listeners[1]->IsBound() && listeners[2]->IsBound()) {
      break;
    }
  }
  ASSERT_TRUE(listeners[0]->IsBound() && listeners[1]->IsBound() && listeners[2]->IsBound());
  const uint16_t port = listeners[0]->Port();
  auto vault = VaultWith({"127.0.0.1", "127.0.0.2", "127.0.0.3"});
  ICNBSVaultConnectionMgr& mgr = *vault->GetConnectionMgr();

  bool ok = false;
  EXPECT_EQ(Logon(mgr, port, ok),
            (std::vector<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3"}));
  EXPECT_TRUE(ok);
  for (const auto& listener : listeners) {
    EXPECT_EQ(listener->Accepted(), 1);
  }
  // New connections now go to the address that answered.
  CNBGIP connect;
  ASSERT_EQ(vault->GetConnectAddress(connect), 0);
  EXPECT_EQ(Text(connect), "127.0.0.3");
  bool again = false;
  EXPECT_EQ(Logon(mgr, port, again), (std::vector<std::string>{"127.0.0.3"}));
  EXPECT_TRUE(again);

  // When the third drops too, a pass starts at it, tries the two that failed before once each,
  // comes round to it and ends there; the logon then stays on its starting address.
  listeners[2]->SetAnswers(false);
  EXPECT_EQ(Logon(mgr, port, ok),
            (std::vector<std::string>{"127.0.0.3", "127.0.0.1", "127.0.0.2", "127.0.0.3"}));
  EXPECT_FALSE(ok);
  ASSERT_EQ(vault->GetConnectAddress(connect), 0);
  EXPECT_EQ(Text(connect), "127.0.0.3");
  EXPECT_EQ(listeners[0]->Accepted(), 2);
  EXPECT_EQ(listeners[1]->Accepted(), 2);
  EXPECT_EQ(listeners[2]->Accepted(), 4);
}

}  // namespace
