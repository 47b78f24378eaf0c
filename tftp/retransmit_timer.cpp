/*
 * Turns measured round trips and expiries into the next waiting time. With 20 ms smoothed, 10 ms
 * variation and a 3 s ceiling, 60 ms is raised to 200 ms, and expiries then give 400, 800 and 1000
 * ms.
 */
#include "tftp/retransmit_timer.h"

#include <algorithm>

namespace kelmora::tftp {

RetransmitTimer::Duration RetransmitTimer::Timeout() const {
    const Duration floor = std::min<Duration>(kFloor, ceiling_);
    Duration t = sampled_ ? std::clamp<Duration>(smoothed_ + 4 * variation_, floor, ceiling_)
                          : std::min<Duration>(kInitial, ceiling_);
    // An unbacked time-out above the cap stays as it is.
    const Duration cap = std::max(t, std::min<Duration>(kBackoffCap, ceiling_));
    for (int i = 0; i < backoffs_ && t < cap; ++i)
        t *= 2;
    return std::min(t, cap);
}

void RetransmitTimer::Sample(Duration roundTrip) {
    roundTrip = std::max(roundTrip, Duration::zero());
    if (!sampled_) {
        smoothed_ = roundTrip;
        variation_ = roundTrip / 2;
        sampled_ = true;
    } else {
        const Duration error =
            smoothed_ > roundTrip ? smoothed_ - roundTrip : roundTrip - smoothed_;
        // Updated before smoothed_, because error was measured against the old average.
        variation_ = (variation_ * 3 + error) / 4;
        smoothed_ = (smoothed_ * 7 + roundTrip) / 8;
    }
    backoffs_ = 0;
}

void RetransmitTimer::Backoff() {
    // Enough doublings to reach any ceiling from the floor; more change nothing.
    backoffs_ = std::min(backoffs_ + 1, 16);
}

}  // namespace kelmora::tftp
