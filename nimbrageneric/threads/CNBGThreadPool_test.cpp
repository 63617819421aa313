#include "nimbrageneric/threads/CNBGThreadPool.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/core/CNBGTimeStamp.h"
#include "nimbrageneric/core/NBGEventLog.h"
#include "nimbrageneric/threads/CNBGCrashHandlerStore.h"
#include "nimbrageneric/threads/CNBGJob.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Errors recorded while no log file is registered would go to syslog; the
// tests keep them.
std::mutex g_events_lock;
std::vector<std::string> g_events;
void CaptureEvent(int /*type*/, int /*event_id*/, const char* /*source*/, const char* text) {
  std::lock_guard<std::mutex> lock(g_events_lock);
  g_events.emplace_back(text);
}

// Every line the logs manager writes, whether or not a log file takes it.
std::mutex g_lines_lock;
std::vector<std::string> g_lines;
void ObserveLine(uint32_t /*mask*/, const MuscleString& text, const MuscleString& /*context*/) {
  std::lock_guard<std::mutex> lock(g_lines_lock);
  g_lines.emplace_back(text.Cstr());
}
std::vector<std::string> TakeLines() {
  std::lock_guard<std::mutex> lock(g_lines_lock);
  std::vector<std::string> lines;
  lines.swap(g_lines);
  return lines;
}

// Polls `done` for at most `limit`.
template <class Pred>
bool WaitFor(Pred done, milliseconds limit = milliseconds(5000)) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

int NumberOf(const char* code) {
  CNBGError scratch;
  return scratch.SetErrorNoLog(code);
}

class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bOpen = true;
    m_Cond.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(m_Lock);
    m_Cond.wait(lock, [this] { return m_bOpen; });
  }

 private:
  std::mutex m_Lock;
  std::condition_variable m_Cond;
  bool m_bOpen = false;
};

// Appends its name to a shared run log; optionally blocks on a gate first.
class RecordingJob : public CNBGJob {
 public:
  RecordingJob(std::string* log, std::mutex* log_lock, char name, int priority = 0)
      : m_pLog(log), m_pLogLock(log_lock), m_Name(name) {
    m_iPriority = priority;
  }
  void Execute() override {
    m_bStarted = true;
    if (m_pGate != nullptr) {
      m_pGate->Wait();
    }
    std::lock_guard<std::mutex> lock(*m_pLogLock);
    *m_pLog += m_Name;
    ++m_iRuns;
  }
  void BlockOn(Gate* gate) { m_pGate = gate; }
  void SetStartIn(int ms) {
    m_pStartTime = std::make_unique<CNBGTimeStamp>();
    m_pStartTime->SetMicroseconds(CNBGTimeStamp::Now().ToMicroseconds() + ms * 1000LL);
  }
  void SetHold(bool hold) { m_bHold = hold; }
  bool Started() const { return m_bStarted.load(); }
  int Runs() const { return m_iRuns.load(); }

 private:
  std::string* m_pLog;
  std::mutex* m_pLogLock;
  char m_Name;
  Gate* m_pGate = nullptr;
  std::atomic<bool> m_bStarted{false};
  std::atomic<int> m_iRuns{0};
};

class CNBGThreadPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_PreviousSink = nbos_set_report_event_sink(&CaptureEvent);
    std::lock_guard<std::mutex> lock(g_events_lock);
    g_events.clear();
  }
  void TearDown() override {
    if (m_pGate != nullptr) {
      m_pGate->Open();  // a failed test must not leave the blocker waiting
    }
    if (m_pPool != nullptr) {
      m_pPool->End();
      m_pPool.reset();
    }
    nbos_set_report_event_sink(m_PreviousSink);
  }

  CNBGThreadPool& Pool(int size, bool waiting_thread = false, int interval_s = 1,
                       bool track = false) {
    m_pPool = std::make_unique<CNBGThreadPool>();
    EXPECT_EQ(m_pPool->Initialize(size, waiting_thread, interval_s, track), 0);
    return *m_pPool;
  }

  // Occupies the only worker of a pool until Open, so that later jobs queue.
  void Occupy(CNBGThreadPool& pool) {
    m_pBlocker = std::make_unique<RecordingJob>(&m_Log, &m_LogLock, '.');
    m_pGate = std::make_unique<Gate>();
    m_pBlocker->BlockOn(m_pGate.get());
    ASSERT_EQ(pool.Submit(m_pBlocker.get()), 0);
    ASSERT_TRUE(WaitFor([&] { return m_pBlocker->Started(); }));
  }

  std::string Log() {
    std::lock_guard<std::mutex> lock(m_LogLock);
    return m_Log;
  }

  NBGEventSink m_PreviousSink = nullptr;
  std::unique_ptr<CNBGThreadPool> m_pPool;
  std::string m_Log;
  std::mutex m_LogLock;
  std::unique_ptr<Gate> m_pGate;
  std::unique_ptr<RecordingJob> m_pBlocker;
};

TEST_F(CNBGThreadPoolTest, QueuedJobsRunByPriorityAndEqualOnesInHeapOrder) {
  const struct {
    const char* name;
    std::vector<int> priorities;  // of jobs A, B, ... queued while the worker is busy
    const char* expected;
  } kCases[] = {
      {"higher first", {1, 5}, ".BA"},
      {"four equal", {0, 0, 0, 0}, ".ACBD"},
      {"mixed with ties", {1, 5, 5, 1}, ".BCAD"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    m_Log.clear();
    CNBGThreadPool& pool = Pool(1);
    Occupy(pool);
    std::vector<std::unique_ptr<RecordingJob>> jobs;
    for (size_t i = 0; i < c.priorities.size(); ++i) {
      jobs.push_back(std::make_unique<RecordingJob>(&m_Log, &m_LogLock, static_cast<char>('A' + i),
                                                    c.priorities[i]));
      EXPECT_EQ(pool.Submit(jobs.back().get()), 0);
    }
    EXPECT_EQ(pool.GetQueuedJobCount(), static_cast<int>(c.priorities.size()));
    m_pGate->Open();
    EXPECT_EQ(pool.Stop(false), 0);
    EXPECT_EQ(pool.WaitForJobs(5000), 0);
    EXPECT_EQ(Log(), c.expected);
    pool.End();
    m_pPool.reset();
  }
}

// Records an error in its run, and notes what its thread's error object held
// when it started.
class ErrorJob : public CNBGJob {
 public:
  explicit ErrorJob(const char* code) : m_Code(code) {}
  void Execute() override {
    m_CountAtStart = CNBGError::Current().GetCount();
    if (m_Code != nullptr) {
      CNBGError::Current().SetError(m_Code);
    }
  }
  size_t m_CountAtStart = 99;

 private:
  const char* m_Code;
};

TEST_F(CNBGThreadPoolTest, EachJobStartsCleanAndKeepsItsOwnErrors) {
  CNBGThreadPool& pool = Pool(1);
  ErrorJob failing("NBSGE001E");
  ErrorJob clean(nullptr);
  ASSERT_EQ(pool.Submit(&failing), 0);
  ASSERT_EQ(pool.Submit(&clean), 0);
  ASSERT_EQ(pool.Stop(false), 0);
  ASSERT_EQ(pool.WaitForJobs(5000), 0);

  EXPECT_EQ(failing.m_CountAtStart, 0u);
  EXPECT_EQ(failing.GetError().GetCount(), 1u);
  EXPECT_EQ(failing.GetError().GetLastErrorNumber(), NumberOf("NBSGE001E"));
  EXPECT_NE(std::string(failing.GetError().GetLastErrorText().Cstr()).find("NBSGE001E"),
            std::string::npos);
  // Same worker, next job: the previous job's error is gone.
  EXPECT_EQ(clean.m_CountAtStart, 0u);
  EXPECT_EQ(clean.GetError().GetCount(), 0u);
  EXPECT_FALSE(failing.IsRunning());
  EXPECT_FALSE(clean.IsRunning());
}

TEST_F(CNBGThreadPoolTest, StopDrainsTheQueueThenWaitAndEndFinish) {
  CNBGThreadPool& pool = Pool(1);
  Occupy(pool);
  RecordingJob a(&m_Log, &m_LogLock, 'A');
  RecordingJob b(&m_Log, &m_LogLock, 'B');
  RecordingJob late(&m_Log, &m_LogLock, 'L');
  ASSERT_EQ(pool.Submit(&a), 0);
  ASSERT_EQ(pool.Submit(&b), 0);

  EXPECT_EQ(pool.Stop(true), 0);
  EXPECT_EQ(pool.Stop(true), -1) << "a second stop";
  EXPECT_EQ(pool.Submit(&late), -1) << "no job is taken once stopped";
  EXPECT_TRUE(late.IsSubmitted());
  EXPECT_NE(pool.WaitForJobs(0), 0) << "the worker is still busy";

  m_pGate->Open();
  EXPECT_EQ(pool.WaitForJobs(-1), 0);
  pool.End();
  EXPECT_EQ(Log(), ".AB") << "queued jobs still ran after the stop";
  EXPECT_EQ(late.Runs(), 0);
  EXPECT_EQ(pool.GetThreadCount(), 0);
  EXPECT_EQ(pool.Submit(&late), NumberOf("NBSTP003E")) << "an ended pool has no threads";
}

// The lifecycle lines in their order, and nothing from a second Stop.
TEST_F(CNBGThreadPoolTest, TracesTheLifecycleInOrder) {
  CNBGLogsMgr::GetInstance()->SetLineObserver(&ObserveLine);
  TakeLines();
  {
    CNBGThreadPool pool;
    pool.Initialize(2, false, 1, false);
    ASSERT_EQ(pool.Stop(false), 0);
    ASSERT_EQ(pool.WaitForJobs(2000), 0);
    // The workers' lines interleave; the pool's own come in this order.
    const std::vector<std::string> kPoolLines = {
        "Thread Pool is starting (pool size = 2) ...",
        "Thread Pool was started successfully.",
        "Thread Pool is stopping ...",
        "Thread Pool sent stop signal successfully.",
        "Thread Pool is waiting for 2 jobs to end...",
        "Thread Pool jobs were ended.",
    };
    const std::vector<std::string> lines = TakeLines();
    size_t next = 0;
    int breaking = 0;
    for (const std::string& line : lines) {
      if (next < kPoolLines.size() && line == kPoolLines[next]) {
        ++next;
      }
      breaking += line == "breaking..." ? 1 : 0;
    }
    EXPECT_EQ(next, kPoolLines.size()) << "missing or out of order: " << kPoolLines[next];
    EXPECT_EQ(breaking, 2) << "each stopped worker leaves its loop without waiting";
    EXPECT_EQ(pool.Stop(false), -1);
    EXPECT_TRUE(TakeLines().empty()) << "a second stop writes nothing";
    pool.End();
  }
  CNBGLogsMgr::GetInstance()->SetLineObserver(nullptr);
  std::vector<std::string> lines = TakeLines();
  const std::vector<std::string> kExpected = {
      "Thread Pool is ending...",
      "Thread Pool ended successfully.",
      "Thread Pool DTOR",
      "DTOR: sizeof CNBGThreadPool is " + std::to_string(sizeof(CNBGThreadPool)),
      "Thread Pool DTOR done",
  };
  EXPECT_EQ(lines, kExpected);
}

TEST_F(CNBGThreadPoolTest, DetachedWorkerRunsOneJobSilentlyAndDeletesItself) {
  CNBGThreadPool& pool = Pool(1);
  Occupy(pool);  // the registered worker is busy and silent
  CNBGLogsMgr::GetInstance()->SetLineObserver(&ObserveLine);
  TakeLines();
  ASSERT_NE(pool.CreateWorker(true), nullptr);
  RecordingJob first(&m_Log, &m_LogLock, 'A');
  RecordingJob second(&m_Log, &m_LogLock, 'B');
  ASSERT_EQ(pool.Submit(&first), 0);
  ASSERT_TRUE(WaitFor([&] { return first.Runs() == 1 && !first.IsRunning(); }));
  ASSERT_EQ(pool.Submit(&second), 0);
  std::this_thread::sleep_for(milliseconds(50));
  CNBGLogsMgr::GetInstance()->SetLineObserver(nullptr);
  EXPECT_EQ(second.Runs(), 0) << "the detached worker left after one job";
  EXPECT_TRUE(TakeLines().empty()) << "a detached worker writes no trace line";
  m_pGate->Open();
  ASSERT_TRUE(WaitFor([&] { return second.Runs() == 1 && !second.IsRunning(); }));
  ASSERT_EQ(pool.Stop(false), 0);
  ASSERT_EQ(pool.WaitForJobs(2000), 0);
}

TEST_F(CNBGThreadPoolTest, WaitForJobsTimesOutWhileWorkersLive) {
  CNBGThreadPool& pool = Pool(2);
  const int failure = NumberOf("NBSGE001E");
  EXPECT_LT(failure, 0);
  EXPECT_EQ(pool.WaitForJobs(0), failure);
  const auto start = Clock::now();
  EXPECT_EQ(pool.WaitForJobs(60), failure);
  EXPECT_GE(Clock::now() - start, milliseconds(60));

  ASSERT_EQ(pool.Stop(false), 0);
  EXPECT_EQ(pool.WaitForJobs(2000), 0);
}

TEST_F(CNBGThreadPoolTest, PoolWithoutThreadsRefusesJobs) {
  CNBGThreadPool& pool = Pool(0);
  RecordingJob job(&m_Log, &m_LogLock, 'A');
  EXPECT_EQ(pool.GetCompletionPort(), nullptr);
  EXPECT_EQ(pool.Submit(&job), NumberOf("NBSTP003E"));
  EXPECT_FALSE(job.IsSubmitted()) << "a refused job can still be submitted elsewhere";
  EXPECT_EQ(pool.WaitForJobs(0), 0) << "nothing to wait for";
  std::lock_guard<std::mutex> lock(g_events_lock);
  ASSERT_FALSE(g_events.empty());
  EXPECT_EQ(g_events.back().rfind("NBSTP003E", 0), 0u) << g_events.back();
}

TEST_F(CNBGThreadPoolTest, MisusedSubmitRaises) {
  CNBGThreadPool& pool = Pool(1);
  auto expect_raise = [&](RecordingJob& job, const char* reason) {
    try {
      pool.Submit(&job);
      ADD_FAILURE() << "Submit must raise";
    } catch (const CNBGExceptionAssertion& e) {
      EXPECT_STREQ(e.GetReason().Cstr(), reason);
      EXPECT_EQ(e.GetCode(), -1);
    }
  };
  RecordingJob twice(&m_Log, &m_LogLock, 'T');
  ASSERT_EQ(pool.Submit(&twice), 0);
  ASSERT_TRUE(WaitFor([&] { return twice.Runs() == 1 && !twice.IsRunning(); }));
  expect_raise(twice, "Job was already submitted. Please use 'ResubmitJob'.");

  // Without a waiting-jobs thread nothing may wait for a time or a release.
  RecordingJob delayed(&m_Log, &m_LogLock, 'D');
  delayed.SetStartIn(1000);
  expect_raise(delayed, "This thread pool does not enable jobs to pend");
  RecordingJob held(&m_Log, &m_LogLock, 'H');
  held.SetHold(true);
  expect_raise(held, "This thread pool does not enable jobs to pend");

  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(Log(), "T") << "only the first submission ran";
}

TEST_F(CNBGThreadPoolTest, DelayedJobsRunWhenDueAndHeldJobsWait) {
  CNBGThreadPool& pool = Pool(1, true, 1);
  RecordingJob delayed(&m_Log, &m_LogLock, 'D');
  RecordingJob held(&m_Log, &m_LogLock, 'H');
  RecordingJob ready(&m_Log, &m_LogLock, 'R');
  delayed.SetStartIn(300);
  held.SetHold(true);
  const CNBGTimeStamp submitted = CNBGTimeStamp::Now();
  EXPECT_EQ(pool.Submit(&delayed), 1);
  EXPECT_EQ(pool.Submit(&held), 1);
  EXPECT_EQ(pool.Submit(&ready), 0);
  EXPECT_EQ(pool.GetWaitingJobCount(), 2);

  ASSERT_TRUE(WaitFor([&] { return delayed.Runs() == 1; }, milliseconds(4000)));
  EXPECT_GE(CNBGTimeStamp::Now().MillisecondsSince(submitted), 300);
  EXPECT_EQ(delayed.GetStartTime(), nullptr) << "a due job loses its start time";
  EXPECT_EQ(held.Runs(), 0) << "a scan passed the held job over";
  EXPECT_EQ(pool.GetWaitingJobCount(), 1);

  held.SetHold(false);
  ASSERT_TRUE(WaitFor([&] { return held.Runs() == 1; }, milliseconds(4000)));
  EXPECT_EQ(Log(), "RDH");
  EXPECT_EQ(pool.GetWaitingJobCount(), 0);

  ASSERT_EQ(pool.Stop(false), 0);
  const auto start = Clock::now();
  EXPECT_EQ(pool.WaitForJobs(3000), 0) << "the waiting-jobs thread ends too";
  EXPECT_LT(Clock::now() - start, milliseconds(1500));
}

TEST_F(CNBGThreadPoolTest, JobPutOnHoldWhileQueuedIsParked) {
  CNBGThreadPool& pool = Pool(1, true, 1);
  Occupy(pool);
  RecordingJob job(&m_Log, &m_LogLock, 'J');
  ASSERT_EQ(pool.Submit(&job), 0);
  job.SetHold(true);
  m_pGate->Open();
  ASSERT_TRUE(WaitFor([&] { return pool.GetWaitingJobCount() == 1; }));
  EXPECT_EQ(job.Runs(), 0);
  EXPECT_EQ(pool.GetQueuedJobCount(), 0);
  job.SetHold(false);
  ASSERT_TRUE(WaitFor([&] { return job.Runs() == 1; }, milliseconds(4000)));
  ASSERT_EQ(pool.Stop(false), 0);
  ASSERT_EQ(pool.WaitForJobs(3000), 0);
}

class SelfDeletingJob : public CNBGJob {
 public:
  explicit SelfDeletingJob(std::atomic<int>* deleted) : m_pDeleted(deleted) {
    m_bDeleteAfterRun = true;
  }
  ~SelfDeletingJob() override { ++*m_pDeleted; }
  void SetHold() { m_bHold = true; }

 private:
  std::atomic<int>* m_pDeleted;
};

TEST_F(CNBGThreadPoolTest, JobsThatAskAreDeletedAfterTheirRunOrAtEnd) {
  std::atomic<int> deleted{0};
  CNBGThreadPool& pool = Pool(1);
  ASSERT_EQ(pool.Submit(new SelfDeletingJob(&deleted)), 0);
  ASSERT_TRUE(WaitFor([&] { return deleted.load() == 1; }));

  // Still queued when the pool ends: End deletes it, as its worker would have.
  Occupy(pool);
  ASSERT_EQ(pool.Submit(new SelfDeletingJob(&deleted)), 0);
  pool.GetCompletionPort()->Close();  // the worker ends after its job, taking nothing more
  m_pGate->Open();
  ASSERT_EQ(pool.WaitForJobs(2000), 0);
  EXPECT_EQ(deleted.load(), 1);
  m_pPool->End();
  m_pPool.reset();
  EXPECT_EQ(deleted.load(), 2);

  // Parked in the waiting list when the pool ends: deleted as well.
  CNBGThreadPool& waiting_pool = Pool(1, true, 1);
  auto* held = new SelfDeletingJob(&deleted);
  held->SetHold();
  ASSERT_EQ(waiting_pool.Submit(held), 1);
  m_pPool->End();
  EXPECT_EQ(deleted.load(), 3);
}

class CountingJob : public CNBGJob {
 public:
  void Execute() override { ++m_iRuns; }
  std::atomic<int> m_iRuns{0};
};

TEST_F(CNBGThreadPoolTest, NoJobIsLostOrRunTwiceUnderConcurrentSubmitAndStop) {
  constexpr int kSubmitters = 4;
  constexpr int kJobsEach = 400;
  CNBGThreadPool& pool = Pool(4, false, 1, true);
  std::vector<std::unique_ptr<CountingJob>> jobs(kSubmitters * kJobsEach);
  std::vector<int> results(jobs.size(), 99);
  for (auto& job : jobs) {
    job = std::make_unique<CountingJob>();
  }
  std::atomic<int> accepted{0};
  std::vector<std::thread> submitters;
  for (int s = 0; s < kSubmitters; ++s) {
    submitters.emplace_back([&, s] {
      for (int i = 0; i < kJobsEach; ++i) {
        const size_t k = static_cast<size_t>(s * kJobsEach + i);
        results[k] = pool.Submit(jobs[k].get());
        if (results[k] == 0) {
          ++accepted;
        }
      }
    });
  }
  // Stop in the middle of the submissions.
  ASSERT_TRUE(WaitFor([&] { return accepted.load() >= kJobsEach; }));
  ASSERT_EQ(pool.Stop(false), 0);
  for (auto& t : submitters) {
    t.join();
  }
  ASSERT_EQ(pool.WaitForJobs(10000), 0);
  int ran = 0;
  for (size_t k = 0; k < jobs.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(results[k] == 0 || results[k] == -1) << results[k];
    // Accepted exactly once run; refused never.
    ASSERT_EQ(jobs[k]->m_iRuns.load(), results[k] == 0 ? 1 : 0);
    ran += jobs[k]->m_iRuns.load();
  }
  EXPECT_EQ(ran, accepted.load());
  EXPECT_EQ(pool.GetOutstandingJobCount(), 0) << "every queued job was untracked after its run";
}

// Loops like the system's background jobs until its pool stops.
class LoopingJob : public CNBGJob {
 public:
  void Execute() override {
    m_bStarted = true;
    while (!IsPoolStopped()) {
      SleepUnless(60000, 500, this, &CNBGJob::IsPoolStopped);
    }
    m_bEnded = true;
  }
  std::atomic<bool> m_bStarted{false};
  std::atomic<bool> m_bEnded{false};
};

TEST_F(CNBGThreadPoolTest, EndOfARunningPoolStopsItsLoopingJobsWithoutWaitingOutTheirSleep) {
  CNBGThreadPool& pool = Pool(2);
  LoopingJob first;
  LoopingJob second;
  ASSERT_EQ(pool.Submit(&first), 0);
  ASSERT_EQ(pool.Submit(&second), 0);
  ASSERT_TRUE(WaitFor([&] { return first.m_bStarted && second.m_bStarted; }));
  const auto start = Clock::now();
  m_pPool->End();  // never stopped: End stops it with force
  // The jobs look at the pool every half second of their minute's sleep: End must not wait the
  // minute out (a bound that leaves a busy machine room).
  EXPECT_LT(Clock::now() - start, milliseconds(30000));
  EXPECT_TRUE(first.m_bEnded);
  EXPECT_TRUE(second.m_bEnded);
  EXPECT_TRUE(pool.IsStopped());
  m_pPool.reset();
}

// Runs until ForceStopIfShould tells it to end.
class ForceStoppableJob : public CNBGJob {
 public:
  explicit ForceStoppableJob(bool override_it) : m_bOverride(override_it) {
    m_bShouldForceStop = true;
  }
  void Execute() override {
    m_bStarted = true;
    while (!m_bForced && !(m_bOverride ? false : IsPoolStopped())) {
      std::this_thread::sleep_for(milliseconds(5));
    }
  }
  void ForceStopIfShould() override {
    if (!m_bOverride) {
      CNBGJob::ForceStopIfShould();  // raises: the flag is set
    }
    m_bForced = true;
  }
  std::atomic<bool> m_bStarted{false};
  std::atomic<bool> m_bForced{false};

 private:
  bool m_bOverride;
};

TEST_F(CNBGThreadPoolTest, ForcedStopReachesRunningJobs) {
  {
    CNBGThreadPool& pool = Pool(2);
    ForceStoppableJob job(true);
    ASSERT_EQ(pool.Submit(&job), 0);
    ASSERT_TRUE(WaitFor([&] { return job.m_bStarted.load(); }));
    EXPECT_EQ(pool.Stop(true), 0);
    EXPECT_TRUE(job.m_bForced);
    EXPECT_EQ(pool.WaitForJobs(2000), 0);
    m_pPool->End();
  }
  {
    // The base raises in the stopping thread; the workers are woken all the
    // same, so waiting still ends.
    CNBGThreadPool& pool = Pool(2);
    ForceStoppableJob job(false);
    ASSERT_EQ(pool.Submit(&job), 0);
    ASSERT_TRUE(WaitFor([&] { return job.m_bStarted.load(); }));
    EXPECT_THROW(pool.Stop(true), CNBGExceptionAssertion);
    EXPECT_TRUE(pool.IsStopped());
    EXPECT_EQ(pool.WaitForJobs(2000), 0);
  }
}

class ThrowingJob : public CNBGJob {
 public:
  void Execute() override {
    throw CNBGExceptionAssertion(MuscleString("job failed"), -5, 0, MuscleString("class X"),
                                 CNBGWinFSFileName("X"), 1);
  }
};

TEST_F(CNBGThreadPoolTest, AWorkerEndsAfterAnAssertionInItsJob) {
  CNBGThreadPool& pool = Pool(1);
  ThrowingJob bad;
  RecordingJob after(&m_Log, &m_LogLock, 'A');
  ASSERT_EQ(pool.Submit(&bad), 0);
  // The only worker is gone, although the pool was never stopped.
  EXPECT_EQ(pool.WaitForJobs(3000), 0);
  EXPECT_TRUE(bad.IsRunning()) << "the failed run is left marked";
  EXPECT_EQ(pool.Submit(&after), 0);
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(after.Runs(), 0) << "no worker left to run it";
  m_pPool->End();  // while the queued job still exists
  m_pPool.reset();
}

TEST_F(CNBGThreadPoolTest, TerminateThreadsIsRefusedAndEndStillFinishes) {
  CNBGThreadPool& pool = Pool(2);
  const int failure = NumberOf("NBSGE002E");
  EXPECT_EQ(pool.TerminateThreads(), failure);
  // The error says the kill is not supported, and the threads still run jobs.
  const std::string text = CNBGError::Current().GetLastErrorText().Cstr();
  EXPECT_NE(text.find("Error code = " + std::to_string(ENOTSUP)), std::string::npos) << text;
  RecordingJob after(&m_Log, &m_LogLock, 'A');
  ASSERT_EQ(pool.Submit(&after), 0);
  ASSERT_TRUE(WaitFor([&] { return after.Runs() == 1 && !after.IsRunning(); }));
  ASSERT_EQ(pool.Stop(false), 0);
  EXPECT_EQ(pool.WaitForJobs(2000), 0);
}

// Crash path: an exception of no framework type, or a real fault, ends the
// process by SIGSEGV after the job's hook has run.

class CrashingJob : public CNBGJob {
 public:
  explicit CrashingJob(bool null_write) : m_bNullWrite(null_write) {}
  void Execute() override {
    if (m_bNullWrite) {
      *s_null = 1;
    }
    throw std::runtime_error("not one of ours");
  }
  int OnThreadException(nbos_exception_pointers* exception, nbos_text_writer_t) override {
    char text[64];
    const int n = snprintf(text, sizeof text, "job hook %d\n", exception->signal_number);
    (void)!write(2, text, static_cast<size_t>(n));
    return 0;
  }
  static int* volatile s_null;

 private:
  bool m_bNullWrite;
};
int* volatile CrashingJob::s_null = nullptr;

void StoredHandler(int signal_number, siginfo_t*, void*) {
  static const char kText[] = "stored handler\n";
  (void)!write(2, kText, sizeof kText - 1);
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// Shows the child's log lines on its standard error, where the death test
// reads them.
void EchoLine(uint32_t /*mask*/, const MuscleString& text, const MuscleString& /*context*/) {
  std::string line = "LOG: ";
  line += text.Cstr();
  line += "\n";
  (void)!write(2, line.data(), line.size());
}

void RunCrashingJob(bool null_write, bool store_handler) {
  CNBGLogsMgr::GetInstance()->SetLineObserver(&EchoLine);
  CNBGCrashHandlerStore::Set(store_handler ? &StoredHandler : nullptr);
  CNBGThreadPool pool;
  pool.Initialize(1, false, 1, false);
  CrashingJob job(null_write);
  pool.Submit(&job);
  std::this_thread::sleep_for(std::chrono::seconds(10));
  _exit(0);
}

TEST(CNBGThreadPoolDeathTest, UnexpectedExceptionInAJobEndsTheProcessBySigsegv) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunCrashingJob(false, false), ::testing::KilledBySignal(SIGSEGV),
              "job hook 11\n.*LOG: WALKERINFO: .*LOG: STACKINFO: Exception code 0000000B");
}

TEST(CNBGThreadPoolDeathTest, NullWriteInAJobRunsTheJobHookThenTheStoredHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In order: the job's hook, the stack, the pool told, the crash line, and
  // only then the process's handler.
  EXPECT_EXIT(RunCrashingJob(true, true), ::testing::KilledBySignal(SIGSEGV),
              "job hook 11\n.*LOG: WALKERINFO: .*LOG: OnException was called.*"
              "LOG: STACKINFO: Exception code 0000000B at address [0-9A-F]{8} occurred in "
              "CNBGTHREAD component.*stored handler");
}

}  // namespace
