#include "nimbraserver/agent/CNBSSocketPooling.h"

#include <mutex>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbraserver/agent/NBSAgentLog.h"
#include "platform/nbos_sync.h"
#include "qelglbl/transport/tcputil.h"

namespace {

constexpr const char* kClassName = "class CNBSSocketPooling";

[[noreturn]] void ThrowAssertion(const char* reason, int line) {
  throw CNBGExceptionAssertion(reason, -1, 0, kClassName, "Nimb", "CNBSSocketPooling", line);
}

}  // namespace

CNBSSocketPooling::CNBSSocketPooling(uint32_t pool_size) : m_poolSize(pool_size) {
  m_slots.reserve(pool_size);
  for (uint32_t i = 0; i < pool_size; ++i) {
    m_slots.push_back(std::make_unique<Slot>());
  }
  NBS_LOG(kClassName, 8, "Socket Pooling was created (pool size = %d).",
          static_cast<int>(pool_size));
}

CNBSSocketPooling::~CNBSSocketPooling() {
  NBS_LOG(kClassName, 8, "Socket Pooling is ending...");
  // The pool is the last holder of the connections its free slots keep.
  for (const auto& slot : m_slots) {
    CloseSocketHandle(slot->socket);
  }
  m_slots.clear();
  NBS_LOG(kClassName, 8, "Socket Pooling was ended successfully.");
}

int32_t CNBSSocketPooling::TakeFirstFree(bool connected_only, QelSocket& out_socket) {
  for (size_t i = 0; i < m_slots.size(); ++i) {
    Slot& slot = *m_slots[i];
    if (slot.in_use || (connected_only && slot.socket == 0)) {
      continue;
    }
    slot.in_use = true;
    out_socket = slot.socket;
    return static_cast<int32_t>(i);
  }
  return -1;
}

int CNBSSocketPooling::GetFreeSocket(int32_t& out_position, QelSocket& out_socket) {
  out_position = -1;
  {
    std::lock_guard<CNBGRWLock> hold(m_lock);
    // An open connection first, so that connections are reused and their number stays that of
    // the concurrent demand.
    out_position = TakeFirstFree(true, out_socket);
    if (out_position < 0) {
      out_position = TakeFirstFree(false, out_socket);
    }
  }
  for (int attempt = 0; out_position < 0 && attempt < kRetries; ++attempt) {
    {
      std::lock_guard<CNBGRWLock> hold(m_lock);
      out_position = TakeFirstFree(false, out_socket);
    }
    if (out_position < 0) {
      nbos_sleep(kRetryWaitMs);
    }
  }
  if (out_position < 0) {
    return NBG_RECORD(kClassName, "NBSGN002E");
  }
  return 0;
}

int CNBSSocketPooling::ReleaseSocket(int32_t position, QelSocket& inout_socket) {
  std::lock_guard<CNBGRWLock> hold(m_lock);
  if (position < 0 || static_cast<size_t>(position) >= m_slots.size()) {
    ThrowAssertion("Assertion: SocketID out of the pool.", __LINE__);
  }
  Slot& slot = *m_slots[static_cast<size_t>(position)];
  if (!slot.in_use) {
    ThrowAssertion("Assertion: Socket in use is marked as free.", __LINE__);
  }
  slot.socket = inout_socket;
  slot.in_use = false;
  inout_socket = 0;
  return 0;
}

void CNBSSocketPooling::CloseAllUnusedSockets() {
  std::lock_guard<CNBGRWLock> hold(m_lock);
  NBS_LOG(kClassName, 8, "In CloseAllUnusedSockets");
  for (const auto& slot : m_slots) {
    if (slot->in_use || slot->socket == 0) {
      continue;
    }
    NBS_LOG(kClassName, 8, "closing socket [%d]", static_cast<int>(slot->socket));
    CloseSocketHandle(slot->socket);
    slot->socket = 0;
  }
}

int CNBSSocketPooling::SetPoolSize(uint32_t new_size) {
  NBS_LOG(kClassName, 8, "SetPoolSize is called. SocketsInPool=%d.", static_cast<int>(new_size));
  std::unique_lock<CNBGRWLock> hold(m_lock);
  if (new_size == m_poolSize) {
    return 0;
  }
  auto any_in_use = [this] {
    for (const auto& slot : m_slots) {
      if (slot->in_use) {
        return true;
      }
    }
    return false;
  };
  while (any_in_use()) {
    hold.unlock();
    nbos_sleep(kResizeWaitMs);
    hold.lock();
  }
  if (new_size > m_slots.size()) {
    while (m_slots.size() < new_size) {
      m_slots.push_back(std::make_unique<Slot>());
    }
  } else {
    NBS_LOG(kClassName, 8, "SetPoolSize reducing pool!!!");
    NBS_LOG(kClassName, 8, "SetPoolSize: FirstIter=%d.", static_cast<int>(new_size + 1));
    // A dropped slot's connection has no other holder: close it rather than leak it.
    for (size_t i = new_size; i < m_slots.size(); ++i) {
      CloseSocketHandle(m_slots[i]->socket);
    }
    NBS_LOG(kClassName, 8, "SetPoolSize erase vector from FirstIter to the end.");
    m_slots.resize(new_size);
  }
  m_poolSize = new_size;
  return 0;
}

uint32_t CNBSSocketPooling::GetPoolSize() {
  std::lock_guard<CNBGRWLock> hold(m_lock);
  return m_poolSize;
}
