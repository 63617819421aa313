// The client thread's CPU time beside the wall time of a timed loop, for benchmarks whose other
// end (a vault emulator) runs in the same process: its work shows in the wall time, not in the
// client thread's CPU time.
//
//   for (auto _ : state) { ...one exchange... }   // after: ClientClock clock;
//   clock.Report(state);                          // counters client_cpu_us and wall_us
#ifndef BENCH_CLIENTCLOCK_H_
#define BENCH_CLIENTCLOCK_H_

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>

namespace benchclock {

inline double Seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Started at construction; Report gives both times per iteration.
class ClientClock {
 public:
  ClientClock() : cpu_(Seconds(CLOCK_THREAD_CPUTIME_ID)), wall_(Seconds(CLOCK_MONOTONIC)) {}
  void Report(benchmark::State& state) const {
    const double n =
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["client_cpu_us"] = (Seconds(CLOCK_THREAD_CPUTIME_ID) - cpu_) / n * 1e6;
    state.counters["wall_us"] = (Seconds(CLOCK_MONOTONIC) - wall_) / n * 1e6;
  }

 private:
  double cpu_;
  double wall_;
};

}  // namespace benchclock

#endif  // BENCH_CLIENTCLOCK_H_
