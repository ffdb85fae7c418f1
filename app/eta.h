// The time left of a byte-counted piece of work (a sweep phase, a save, an image copy), from a
// smoothed rate. The first seconds of a phase are not sampled (reads start slow and caches warm
// up), and an interval in which the bad-sector count grew is skipped, so a stretch of failing
// sectors (each read retried and timed out) does not drag the estimate out to days. Not
// thread-safe: the task layer updates it under its own lock.
#pragma once
#include <cstdint>
#include <string>

namespace kv {

class EtaMeter {
 public:
  // Seconds left, or -1 while unknown. phase names the piece of work: a new name (or done going
  // backwards) starts over. t is a monotonic time in seconds.
  int64_t update(const std::string& phase, int64_t done, int64_t total, int64_t bad, double t);
  void reset() { *this = EtaMeter{}; }

  static constexpr double kWarmup = 3.0;  // seconds of a phase that are not sampled
  static constexpr double kTau = 10.0;    // smoothing time constant, seconds

 private:
  int64_t estimate(int64_t done, int64_t total) const;
  bool started_ = false;
  std::string phase_;
  double t0_ = 0, lastT_ = 0;
  int64_t lastDone_ = 0, lastBad_ = 0;
  double rate_ = 0;  // bytes per second; 0 = no sample yet
};

}  // namespace kv
