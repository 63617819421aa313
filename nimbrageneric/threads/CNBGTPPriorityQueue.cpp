#include "nimbrageneric/threads/CNBGTPPriorityQueue.h"

#include <cstdarg>
#include <cstdint>

#include "nimbrageneric/threads/CNBGJob.h"
#include "nimbrageneric/threads/CNBGThreadPool.h"
#include "nimbrageneric/threads/NBGThreadsSupport.h"

namespace {

constexpr const char* kClassName = "class CNBGTPPriorityQueue";
constexpr const char* kSourceFile = "CNBGTPPriorityQueue";

void Message(int line, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Message(int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  nbg_threads_component_message_v(kClassName, kSourceFile, line, format, args);
  va_end(args);
}

// The job's address as the traces print it (its low 32 bits).
unsigned int Address(const CNBGJob* job) {
  return static_cast<unsigned int>(reinterpret_cast<uintptr_t>(job));
}

int32_t Priority(const CNBGTPPriorityQueue::JobItem& item) { return item.job->GetPriority(); }

}  // namespace

CNBGTPPriorityQueue::CNBGTPPriorityQueue(CNBGThreadPool* pool) : INBGTPSchedulingDiscipline(pool) {}

CNBGTPPriorityQueue::~CNBGTPPriorityQueue() { Clear(); }

// Moves `item` up from `hole` past every parent of strictly lower priority.
void CNBGTPPriorityQueue::SiftUp(size_t hole, JobItem item) {
  while (hole > 0) {
    const size_t parent = (hole - 1) / 2;
    if (!(Priority(m_Jobs[parent]) < Priority(item))) {
      break;
    }
    m_Jobs[hole] = m_Jobs[parent];
    hole = parent;
  }
  m_Jobs[hole] = item;
}

int CNBGTPPriorityQueue::AddJob(CNBGJob* job) {
  m_Jobs.push_back(JobItem{job});
  SiftUp(m_Jobs.size() - 1, JobItem{job});
  Message(__LINE__, "m_Jobs.push(JobItem); - 0x%08x size= %d", Address(job),
          static_cast<int>(m_Jobs.size()));
  return 0;
}

// Removes the top. The hole walks down to the bottom along the child of higher
// priority, taking the right child on a tie; the last item then fills the hole
// and moves up. The tie rule is what orders jobs of equal priority.
CNBGJob* CNBGTPPriorityQueue::PopTop() {
  CNBGJob* top = m_Jobs.front().job;
  const size_t bottom = m_Jobs.size() - 1;  // index of the last item, which moves
  const JobItem last = m_Jobs[bottom];
  if (bottom > 0) {
    size_t hole = 0;
    const size_t max_non_leaf = (bottom - 1) / 2;
    while (hole < max_non_leaf) {
      size_t child = 2 * hole + 2;
      if (Priority(m_Jobs[child]) < Priority(m_Jobs[child - 1])) {
        --child;
      }
      m_Jobs[hole] = m_Jobs[child];
      hole = child;
    }
    if (hole == max_non_leaf && bottom % 2 == 0) {
      // The hole has a left child only.
      m_Jobs[hole] = m_Jobs[bottom - 1];
      hole = bottom - 1;
    }
    m_Jobs.pop_back();
    SiftUp(hole, last);
  } else {
    m_Jobs.pop_back();
  }
  return top;
}

CNBGJob* CNBGTPPriorityQueue::GetNextJob() {
  if (m_Jobs.empty()) {
    return nullptr;
  }
  CNBGJob* job = PopTop();
  Message(__LINE__, "m_Jobs.top(); - 0x%08x, size=%d", Address(job),
          static_cast<int>(m_Jobs.size()));
  while (job->IsOnHold()) {
    if (m_pPool != nullptr) {
      m_pPool->HandBackHeldJob(job);
    }
    if (m_Jobs.empty()) {
      return nullptr;
    }
    job = PopTop();
  }
  return job;
}

void CNBGTPPriorityQueue::Clear() {
  while (!m_Jobs.empty()) {
    CNBGJob* job = PopTop();
    if (job->ShouldDeleteAfterRun()) {
      delete job;
    }
  }
}

void CNBGTPPriorityQueue::Cleanup() {
  nbg_threads_assert("Cleanup is not implemented in this discipline type. Please complete it.", -1,
                     -1, kClassName, kSourceFile, __LINE__);
}

int CNBGTPPriorityQueue::GetJobCount() const { return static_cast<int>(m_Jobs.size()); }
