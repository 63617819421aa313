// CNBSSocketPooling: the TCP connections to one vault, kept for reuse between vault operations.
//
// A fixed table of slots; each slot holds a socket handle (0: no connection) and an in-use
// flag. The pool never connects, sends or receives: a user takes a slot, connects itself when
// the handle is 0, and gives the slot back with the socket it ends up with (0 once it closed a
// socket that failed), so that a failed connection is never handed out again:
//
//   int32_t slot = -1;
//   QelSocket socket = 0;
//   if (pool.GetFreeSocket(slot, socket) != 0) { ...NBSGN002E is the thread's error... }
//   if (socket == 0) { socket = ...connect... }
//   ...use it; on a failure close it and set socket = 0...
//   pool.ReleaseSocket(slot, socket);   // socket is 0 afterwards
//
// Thread-safe: every operation runs under the pool's lock, held exclusive; the waits of
// GetFreeSocket and SetPoolSize sleep with the lock released, so a waiting taker never blocks a
// returning user. The slot's position is the user's only claim on it: the pool does not know
// who holds a slot.
#ifndef NIMBRASERVER_AGENT_CNBSSOCKETPOOLING_H_
#define NIMBRASERVER_AGENT_CNBSSOCKETPOOLING_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "nimbrageneric/core/CNBGRWLock.h"
#include "qelglbl/transport/Comm_server_block.h"

class CNBSSocketPooling {
 public:
  // A taker that finds every slot in use tries this many more times, kRetryWaitMs apart, so it
  // waits about one second before NBSGN002E.
  static constexpr int kRetries = 20;
  static constexpr uint32_t kRetryWaitMs = 50;
  // SetPoolSize waits this long between its looks for a pool with no slot in use.
  static constexpr uint32_t kResizeWaitMs = 1000;

  // |pool_size| empty, free slots.
  explicit CNBSSocketPooling(uint32_t pool_size);
  CNBSSocketPooling(const CNBSSocketPooling&) = delete;
  CNBSSocketPooling& operator=(const CNBSSocketPooling&) = delete;
  // Closes the connections still held by slots; the users of slots in use must be gone.
  virtual ~CNBSSocketPooling();

  // Marks the first free slot in use, preferring one that holds a connection, and gives its
  // position and handle (possibly 0: the caller then connects). 0, or the number of NBSGN002E
  // (recorded) when no slot came free within the retries; |out_position| is -1 then.
  int GetFreeSocket(int32_t& out_position, QelSocket& out_socket);
  // Stores |inout_socket| in the slot at |position|, frees the slot and sets |inout_socket| to
  // 0; returns 0. Throws CNBGExceptionAssertion "Assertion: SocketID out of the pool." for a
  // position outside the table and "Assertion: Socket in use is marked as free." for a slot that
  // is not in use; the pool is unchanged then.
  int ReleaseSocket(int32_t position, QelSocket& inout_socket);
  // Closes the connection of every free slot (slots in use keep theirs): after an address
  // change no pooled connection to the old address is reused.
  void CloseAllUnusedSockets();
  // Grows or shrinks the table to |new_size| slots once no slot is in use (waiting without
  // limit until then); the connections of dropped slots are closed. Returns 0. The current size
  // returns at once.
  int SetPoolSize(uint32_t new_size);

  uint32_t GetPoolSize();

 private:
  struct Slot {
    QelSocket socket = 0;
    bool in_use = false;
  };

  // The first free slot, holding a connection when |connected_only|; -1 when none.
  // REQUIRES: m_lock held.
  int32_t TakeFirstFree(bool connected_only, QelSocket& out_socket);

  CNBGRWLock m_lock;
  uint32_t m_poolSize;
  std::vector<std::unique_ptr<Slot>> m_slots;
};

#endif  // NIMBRASERVER_AGENT_CNBSSOCKETPOOLING_H_
