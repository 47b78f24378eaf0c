// The retransmission time-out of a read whose client named no timeout: the
// smoothed round trip and its variation, as TCP keeps them, with no sample
// taken from a block sent more than once (its ACK may answer either sending),
// held between a floor and the configured timeout, and doubled at each expiry
// up to kBackoffCap (or the unbacked time-out, when that is longer). Pure: the
// caller measures and passes the round trips.
#pragma once

#include <chrono>

namespace kelmora::tftp {

class RetransmitTimer {
  public:
    using Duration = std::chrono::steady_clock::duration;
    // A block can wait this long in a full queue on the way: resending sooner
    // only fills the queue further (TCP's least retransmission time-out).
    static constexpr std::chrono::milliseconds kFloor{200};

    // Before the first round trip is measured (the OACK's, or DATA 1's
    // without options): 1 s, as TCP starts, or the ceiling if lower.
    static constexpr std::chrono::seconds kInitial{1};

    // Backing off stops here: the transfer gives up after a fixed time
    // without progress (three configured timeouts), and on a cable that
    // loses one exchange in ten the same block is lost several times in a
    // row now and then; at most 1 s apart, about ten resends fit in 9 s
    // where doubling up to 3 s fits six. A device answers within
    // milliseconds, so one resend a second per transfer is no burden.
    static constexpr std::chrono::seconds kBackoffCap{1};

    explicit RetransmitTimer(Duration ceiling) : ceiling_(ceiling) {}

    // How long to wait for the ACK of a block sent now.
    Duration Timeout() const;
    // The ACK of a block that went out once came `roundTrip` after it;
    // ends any backing off.
    void Sample(Duration roundTrip);
    // The time-out passed without the ACK: the next one is twice as long, up
    // to kBackoffCap (never below the time-out before backing off, never
    // above the ceiling), until a new sample.
    void Backoff();

    bool HasSample() const { return sampled_; }
    Duration Smoothed() const { return smoothed_; }

  private:
    Duration ceiling_;
    Duration smoothed_{};
    Duration variation_{};
    bool sampled_ = false;
    int backoffs_ = 0;
};

}  // namespace kelmora::tftp
