// The tunnel's small logger: numeric levels against a threshold, one finished line per Write.
// Level 0 is the end of a relay and the failures of a connection, level 1 everything else.
//
//   StubLogger out;            // prints "%s\n" on standard output
//   out.SetThreshold(1);
//   out.LogFormat(1, "accepted on port (%d)", port);
#ifndef NIMBRASERVER_AGENT_TUNNEL_ITUNNELLOGGER_H_
#define NIMBRASERVER_AGENT_TUNNEL_ITUNNELLOGGER_H_

#include <atomic>
#include <cstdint>

class ITunnelLogger {
 public:
  explicit ITunnelLogger(int32_t threshold = 0) : threshold_(threshold) {}
  // The sink of one finished line; |text| is never a format.
  virtual void Write(const char* text) = 0;
  virtual ~ITunnelLogger() = default;
  // Writes |text| when |level| is at most the threshold.
  virtual void Log(int32_t level, const char* text);
  // Formats into at most 1024 characters (longer output is cut) and logs it.
  virtual void LogFormat(int32_t level, const char* format, ...)
      __attribute__((format(printf, 3, 4)));

  int32_t Threshold() const { return threshold_.load(std::memory_order_relaxed); }
  // Written by every connection thread of a shared logger.
  void SetThreshold(int32_t threshold) { threshold_.store(threshold, std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> threshold_;
};

class StubLogger : public ITunnelLogger {
 public:
  void Write(const char* text) override;
};

#endif  // NIMBRASERVER_AGENT_TUNNEL_ITUNNELLOGGER_H_
