#include "nimbraserver/agent/CNBSSocketPooling.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/core/CNBGMessages.h"

namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A connected pair: the first end goes into the pool, the second plays the vault.
std::pair<int, int> NewPair() {
  int fds[2] = {-1, -1};
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return {fds[0], fds[1]};
}

TEST(CNBSSocketPoolingTest, HandsOutFreeSlotsPreferringOpenConnections) {
  CNBSSocketPooling pool(4);
  for (int32_t expected = 0; expected < 4; ++expected) {
    int32_t position = -1;
    QelSocket socket = 99;
    ASSERT_EQ(pool.GetFreeSocket(position, socket), 0);
    EXPECT_EQ(position, expected);
    EXPECT_EQ(socket, 0);
  }

  // Every slot is in use: the taker waits about a second, then gives up.
  CNBGError::Current().Clear();
  int32_t position = 7;
  QelSocket socket = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pool.GetFreeSocket(position, socket), CNBGMessages::CodeToNumber("NBSGN002E"));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_EQ(position, -1);
  EXPECT_STREQ(CNBGError::Current().GetLastErrorText().Cstr(),
               "NBSGN002E No free socket in the Sockets Pool.");

  // Positions 0 and 1 come back empty, position 2 with a connection: that one is reused.
  const auto [connected, peer] = NewPair();
  QelSocket none = 0;
  ASSERT_EQ(pool.ReleaseSocket(0, none), 0);
  ASSERT_EQ(pool.ReleaseSocket(1, none), 0);
  QelSocket handle = connected;
  ASSERT_EQ(pool.ReleaseSocket(2, handle), 0);
  EXPECT_EQ(handle, 0) << "the caller's handle is cleared";
  ASSERT_EQ(pool.GetFreeSocket(position, socket), 0);
  EXPECT_EQ(position, 2);
  EXPECT_EQ(socket, connected);
  ASSERT_EQ(pool.GetFreeSocket(position, socket), 0);
  EXPECT_EQ(position, 0);
  EXPECT_EQ(socket, 0);
  ::close(peer);
}

TEST(CNBSSocketPoolingTest, ReleaseOfAForeignSlotThrowsAndChangesNothing) {
  CNBSSocketPooling pool(4);
  int32_t position = -1;
  QelSocket socket = 0;
  ASSERT_EQ(pool.GetFreeSocket(position, socket), 0);
  const struct {
    int32_t position;
    const char* reason;
  } cases[] = {
      {4, "Assertion: SocketID out of the pool."},
      {-1, "Assertion: SocketID out of the pool."},
      {1, "Assertion: Socket in use is marked as free."},  // never taken
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    QelSocket handle = 42;
    try {
      pool.ReleaseSocket(c.position, handle);
      ADD_FAILURE() << "no assertion";
    } catch (const CNBGExceptionAssertion& e) {
      EXPECT_STREQ(e.GetReason().Cstr(), c.reason);
    }
    EXPECT_EQ(handle, 42);
  }
  // Slot 1 was not given the foreign handle: the next taker gets it empty.
  ASSERT_EQ(pool.GetFreeSocket(position, socket), 0);
  EXPECT_EQ(position, 1);
  EXPECT_EQ(socket, 0);
}

TEST(CNBSSocketPoolingTest, ClosingIdleConnectionsLeavesSlotsInUseAlone) {
  CNBSSocketPooling pool(3);
  const auto [idle, idle_peer] = NewPair();
  const auto [busy, busy_peer] = NewPair();
  int32_t first = -1;
  int32_t second = -1;
  QelSocket socket = 0;
  ASSERT_EQ(pool.GetFreeSocket(first, socket), 0);
  ASSERT_EQ(pool.GetFreeSocket(second, socket), 0);
  QelSocket handle = idle;
  ASSERT_EQ(pool.ReleaseSocket(first, handle), 0);

  pool.CloseAllUnusedSockets();
  EXPECT_FALSE(IsOpen(idle));
  EXPECT_TRUE(IsOpen(busy)) << "held by its user";
  // The user of the busy slot gives back what it holds, and it is kept.
  handle = busy;
  ASSERT_EQ(pool.ReleaseSocket(second, handle), 0);
  int32_t position = -1;
  ASSERT_EQ(pool.GetFreeSocket(position, socket), 0);
  EXPECT_EQ(position, second);
  EXPECT_EQ(socket, busy);
  ASSERT_EQ(pool.ReleaseSocket(position, socket), 0);
  ::close(idle_peer);
  ::close(busy_peer);
}

TEST(CNBSSocketPoolingTest, ResizingKeepsSlotsAndClosesTheDroppedConnections) {
  CNBSSocketPooling pool(2);
  EXPECT_EQ(pool.SetPoolSize(4), 0);
  EXPECT_EQ(pool.GetPoolSize(), 4u);
  std::vector<int32_t> positions;
  for (int i = 0; i < 4; ++i) {
    int32_t position = -1;
    QelSocket socket = 0;
    ASSERT_EQ(pool.GetFreeSocket(position, socket), 0);
    positions.push_back(position);
  }
  EXPECT_EQ(positions, (std::vector<int32_t>{0, 1, 2, 3}));
  const auto [kept, kept_peer] = NewPair();
  const auto [dropped, dropped_peer] = NewPair();
  QelSocket handle = kept;
  ASSERT_EQ(pool.ReleaseSocket(0, handle), 0);
  handle = dropped;
  ASSERT_EQ(pool.ReleaseSocket(3, handle), 0);
  QelSocket none = 0;
  ASSERT_EQ(pool.ReleaseSocket(1, none), 0);
  ASSERT_EQ(pool.ReleaseSocket(2, none), 0);

  EXPECT_EQ(pool.SetPoolSize(2), 0);
  EXPECT_EQ(pool.GetPoolSize(), 2u);
  EXPECT_FALSE(IsOpen(dropped)) << "a dropped slot's connection has no other holder";
  EXPECT_TRUE(IsOpen(kept));
  int32_t position = -1;
  QelSocket socket = 0;
  ASSERT_EQ(pool.GetFreeSocket(position, socket), 0);
  EXPECT_EQ(socket, kept);
  ASSERT_EQ(pool.ReleaseSocket(position, socket), 0);
  ::close(kept_peer);
  ::close(dropped_peer);
}

// Eight users share four slots, each taking a slot, connecting when it is empty, exchanging a
// byte and giving the slot back. Half-way through, one connection's peer goes away: its user
// sees the exchange fail, closes the socket and gives the slot back empty. No user may ever be
// handed a socket that was closed or that another user holds.
TEST(CNBSSocketPoolingTest, EightUsersShareThePoolAndAFailedSocketIsNeverHandedOutAgain) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 150;
  constexpr int kFailAt = kThreads * kRounds / 2;
  CNBSSocketPooling pool(4);

  std::mutex mutex;
  std::map<QelSocket, int> peers;  // the open sockets, pooled or held, and their peers
  std::set<QelSocket> held;
  std::atomic<int> rounds{0};
  std::atomic<bool> failed_once{false};
  std::atomic<int> failures{0};
  std::atomic<int> errors{0};

  auto user = [&] {
    for (int round = 0; round < kRounds; ++round) {
      int32_t position = -1;
      QelSocket socket = 0;
      if (pool.GetFreeSocket(position, socket) != 0) {
        ++errors;
        continue;
      }
      int peer = -1;
      {
        std::lock_guard<std::mutex> hold(mutex);
        if (socket != 0) {
          const auto found = peers.find(socket);
          if (found == peers.end() || !held.insert(socket).second) {
            ++errors;  // closed, or handed to two users at once
            continue;
          }
          peer = found->second;
        }
      }
      if (socket == 0) {
        const auto [end, vault_end] = NewPair();
        socket = end;
        peer = vault_end;
        std::lock_guard<std::mutex> hold(mutex);
        peers[socket] = peer;
        held.insert(socket);
      }
      if (++rounds >= kFailAt && !failed_once.exchange(true)) {
        ::close(peer);  // the vault drops this connection
      }
      char byte = 'x';
      const bool ok = ::send(static_cast<int>(socket), &byte, 1, MSG_NOSIGNAL) == 1 &&
                      ::recv(peer, &byte, 1, 0) == 1 && ::send(peer, &byte, 1, MSG_NOSIGNAL) == 1 &&
                      ::recv(static_cast<int>(socket), &byte, 1, 0) == 1;
      {
        std::lock_guard<std::mutex> hold(mutex);
        held.erase(socket);
        if (!ok) {
          ++failures;
          peers.erase(socket);
          ::close(static_cast<int>(socket));
          socket = 0;
        }
      }
      pool.ReleaseSocket(position, socket);
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back(user);
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(errors.load(), 0);
  EXPECT_EQ(failures.load(), 1);
  // Four slots, four users at a time at most: no more connections than slots stay open.
  EXPECT_LE(peers.size(), 4u);

  // Every connection left is pooled and idle: closing the idle ones closes them all.
  pool.CloseAllUnusedSockets();
  for (const auto& [socket, peer] : peers) {
    EXPECT_FALSE(IsOpen(static_cast<int>(socket)));
    ::close(peer);
  }
}

}  // namespace
