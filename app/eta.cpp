/*
 * Estimates the seconds left from a smoothed byte rate: update restarts for each new phase, skips
 * the warm-up and any interval in which bad sectors grew, and estimate divides the bytes left by
 * the rate.
 */
#include "app/eta.h"

#include <cmath>

namespace kv {

int64_t EtaMeter::estimate(int64_t done, int64_t total) const {
  if (done >= total) return 0;
  if (rate_ <= 0) return -1;
  double left = double(total - done) / rate_;
  return left > 1e9 ? -1 : int64_t(std::ceil(left));
}

int64_t EtaMeter::update(const std::string& phase, int64_t done, int64_t total, int64_t bad, double t) {
  if (total <= 0) return -1;
  if (!started_ || phase != phase_ || done < lastDone_) {
    *this = EtaMeter{};
    started_ = true;
    phase_ = phase;
    t0_ = lastT_ = t;
    lastDone_ = done;
    lastBad_ = bad;
    return -1;
  }
  if (t - t0_ < kWarmup) {
    lastT_ = t, lastDone_ = done, lastBad_ = bad;
    return -1;
  }
  double dt = t - lastT_;
  // Polls closer together than this say more about timer jitter than about the rate.
  if (dt < 0.5) return estimate(done, total);
  if (bad == lastBad_) {
    double inst = double(done - lastDone_) / dt;
    // The smoothing weight grows with the interval: dt 1 s with kTau 10 gives a ≈ 0.095, so one
    // sample moves the rate about a tenth of the way toward the new reading.
    double a = 1 - std::exp(-dt / kTau);
    rate_ = rate_ <= 0 ? inst : rate_ + a * (inst - rate_);
  }
  lastT_ = t, lastDone_ = done, lastBad_ = bad;
  return estimate(done, total);
}

}  // namespace kv
