#include "nimbrageneric/crypto/SequenceNumberHandler.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "crypto/tscrypto_errors.h"
#include "nimbrageneric/crypto/SequenceNumberHandlerPermissive.h"

namespace {

struct Step {
  int64_t number;
  int64_t previous;
  int result;
};

void RunSteps(SequenceNumberHandler& handler, const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "(" << s.number << ", " << s.previous << ")");
    EXPECT_EQ(handler.AcceptSequenceNumber(s.number, s.previous), s.result);
  }
}

TEST(SequenceNumberHandlerTest, RefusesReplaysAndUnknownPredecessors) {
  SequenceNumberHandler handler;
  RunSteps(handler, {
                        {0, -1, 0},
                        {1, 0, 0},
                        {2, 1, 0},
                        {1, 0, TSCRYPTO_E_REPLAY_SEEN},      // replayed
                        {2, 1, TSCRYPTO_E_REPLAY_SEEN},      // replayed
                        {3, 1, 0},                           // 1 was received
                        {5, 4, TSCRYPTO_E_REPLAY_PREVIOUS},  // 4 never arrived
                        {4, 4, TSCRYPTO_E_REPLAY_ORDER},     // not above its previous
                        {4, 3, 0},
                        {5, 4, 0},
                    });
}

TEST(SequenceNumberHandlerTest, WindowMovesAndLateArrivalsAreTakenOnce) {
  SequenceNumberHandler fresh;
  RunSteps(fresh, {{2000, 1999, TSCRYPTO_E_REPLAY_PREVIOUS}, {3000, -1, TSCRYPTO_E_REPLAY_WINDOW}});

  SequenceNumberHandler handler;
  RunSteps(handler, {
                        {1500, -1, 0},                        // base 477; 0..476 missing
                        {10, 9, TSCRYPTO_E_REPLAY_PREVIOUS},  // both missing
                        {10, -1, 0},                          // late arrival
                        {10, -1, TSCRYPTO_E_REPLAY_ORDER},    // below the base, no longer missing
                        {476, 10, 0},                         // late, and 10 is known now
                        {1500, -1, TSCRYPTO_E_REPLAY_SEEN},
                        {477, 476, 0},                           // the base itself
                        {1501, 1500, 0},                         // window moves by one
                        {477, 476, TSCRYPTO_E_REPLAY_ORDER},     // left the window received
                        {2526, 1501, TSCRYPTO_E_REPLAY_WINDOW},  // 2048 above base 478
                    });
}

TEST(SequenceNumberHandlerTest, RefusalChangesNothing) {
  SequenceNumberHandler handler;
  RunSteps(handler, {{1500, -1, 0}});  // base 477, 0..476 missing
  // Moving the base by 1024 would put 1023 more numbers into the missing set: over 1024.
  EXPECT_EQ(handler.AcceptSequenceNumber(2524, 1500), TSCRYPTO_E_REPLAY_WINDOW);
  // The window is where it was: 1501 follows 1500 as before.
  EXPECT_EQ(handler.AcceptSequenceNumber(1501, 1500), 0);
  EXPECT_EQ(handler.AcceptSequenceNumber(20, -1), 0);
}

// Messages that never came stay unreceived: whatever follows them must name a message that
// did come as its previous one (the sender's way on after a broken exchange), and the lost ones
// may still come once, late, until the window leaves them behind.
TEST(SequenceNumberHandlerTest, AfterLostMessagesOnlyAReceivedPreviousOneIsTaken) {
  SequenceNumberHandler handler;
  RunSteps(handler, {
                        {0, -1, 0},
                        {1, 0, 0},
                        {4, 3, TSCRYPTO_E_REPLAY_PREVIOUS},  // 2 and 3 were lost
                        {5, 4, TSCRYPTO_E_REPLAY_PREVIOUS},  // and so is every next one
                        {4, 1, 0},                           // 1 came: taken
                        {1, 0, TSCRYPTO_E_REPLAY_SEEN},      // a replay, whatever was lost
                        {6, 5, TSCRYPTO_E_REPLAY_PREVIOUS},
                        {5, 4, 0},
                        {6, 5, 0},
                        {3, 2, TSCRYPTO_E_REPLAY_PREVIOUS},  // 2 still missing
                        {3, 1, 0},                           // a lost one, late: taken once
                        {3, 1, TSCRYPTO_E_REPLAY_SEEN},
                        {2000, 1999, TSCRYPTO_E_REPLAY_PREVIOUS},
                        {2000, 6, 0},                     // base 977: 2 and 7..976 missing
                        {2, 1, 0},                        // late, from the missing set
                        {2, 1, TSCRYPTO_E_REPLAY_ORDER},  // below the base, taken already
                    });
}

TEST(SequenceNumberHandlerTest, CountersAreSharedAcrossThreads) {
  SequenceNumberHandler handler;
  EXPECT_EQ(handler.GetNextSequenceNumber(), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&handler] {
      for (int i = 0; i < 1000; ++i) {
        handler.GetNextSequenceNumber();
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(handler.GetNextSequenceNumber(), 4001);
  EXPECT_EQ(handler.AddRef(), 2);
  EXPECT_EQ(handler.Release(), 1);
  EXPECT_EQ(handler.Release(), 0);
}

TEST(SequenceNumberHandlerTest, PermissiveAcceptsEverything) {
  SequenceNumberHandlerPermissive handler;
  RunSteps(handler, {{0, -1, 0}, {0, -1, 0}, {3000, -1, 0}, {5, 4, 0}});
}

}  // namespace
