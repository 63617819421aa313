#include "nimbrageneric/threads/CNBGCompletionPort.h"

#include <chrono>

bool CNBGCompletionPort::Post() {
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_bClosed) {
      return false;
    }
    ++m_Pending;
  }
  m_Cond.notify_one();
  return true;
}

bool CNBGCompletionPort::Wait(int timeout_ms) {
  std::unique_lock<std::mutex> lock(m_Mutex);
  auto ready = [this] { return m_bClosed || m_Pending > 0; };
  if (timeout_ms < 0) {
    m_Cond.wait(lock, ready);
  } else if (!m_Cond.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready)) {
    return false;
  }
  if (m_bClosed) {
    return false;
  }
  --m_Pending;
  return true;
}

void CNBGCompletionPort::Close() {
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bClosed = true;
    m_Pending = 0;
  }
  m_Cond.notify_all();
}

bool CNBGCompletionPort::IsClosed() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_bClosed;
}

uint64_t CNBGCompletionPort::GetPendingCount() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Pending;
}
