// The ready-job queue of a CNBGThreadPool. The pool calls every operation
// under its queue lock; an implementation needs no lock of its own.
#pragma once

class CNBGJob;
class CNBGThreadPool;

class INBGTPSchedulingDiscipline {
 public:
  explicit INBGTPSchedulingDiscipline(CNBGThreadPool* pool) : m_pPool(pool) {}
  INBGTPSchedulingDiscipline(const INBGTPSchedulingDiscipline&) = delete;
  INBGTPSchedulingDiscipline& operator=(const INBGTPSchedulingDiscipline&) = delete;
  virtual ~INBGTPSchedulingDiscipline() = default;

  // Queues a job (not owned). Returns 0.
  virtual int AddJob(CNBGJob* job) = 0;
  // Removes and returns the next job to run, or nullptr when there is none.
  virtual CNBGJob* GetNextJob() = 0;
  // Removes every job, deleting those that ask to be deleted after their run.
  virtual void Clear() = 0;
  virtual void Cleanup() = 0;
  virtual int GetJobCount() const = 0;

 protected:
  CNBGThreadPool* m_pPool;
};
