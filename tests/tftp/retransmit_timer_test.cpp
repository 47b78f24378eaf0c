// The lock-step read's retransmission time-out as pure logic: what it waits
// before the first round trip is known, how samples move it, the floor and
// the ceiling, and the backing off at each expiry up to its cap.
#include <gtest/gtest.h>

#include "tftp/retransmit_timer.h"

namespace kelmora::tftp {
namespace {

using namespace std::chrono_literals;
using Duration = RetransmitTimer::Duration;

TEST(RetransmitTimer, FollowsTheRoundTripBetweenItsFloorAndCeiling) {
    const struct {
        const char* name;
        std::vector<Duration> samples;
        int backoffs;
        Duration timeout;
    } cases[] = {
        {"no sample yet: 1 s", {}, 0, 1s},
        {"no sample, backed off: 1 s at most", {}, 3, 1s},
        {"a fast link: the floor", {1ms, 1ms, 1ms}, 0, 200ms},
        // The first sample counts with half of itself as its variation.
        {"one slow round trip", {100ms}, 0, 300ms},
        {"a steady 150 ms", std::vector<Duration>(40, 150ms), 0, 150ms},
        {"slower than the ceiling", {5s}, 0, 3s},
        {"backed off twice from the floor", {1ms}, 2, 800ms},
        {"backing off stops at 1 s", {1ms}, 10, 1s},
        // 600 ms with 300 ms of variation: 1.8 s, longer than the cap.
        {"a time-out above 1 s is not backed off", {600ms}, 3, 1800ms},
        {"nor above the ceiling", {5s}, 3, 3s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RetransmitTimer t(3s);
        for (Duration s : c.samples)
            t.Sample(s);
        for (int i = 0; i < c.backoffs; ++i)
            t.Backoff();
        // A steady round trip leaves a variation that fades by a quarter per
        // sample: within a millisecond of the round trip itself.
        EXPECT_NEAR(std::chrono::duration<double>(t.Timeout()).count(),
                    std::chrono::duration<double>(std::max<Duration>(c.timeout, 200ms)).count(),
                    0.001);
    }
}

TEST(RetransmitTimer, ANewSampleEndsTheBackingOff) {
    RetransmitTimer t(3s);
    t.Sample(10ms);
    t.Backoff();
    t.Backoff();
    EXPECT_EQ(t.Timeout(), 800ms);
    // Karn's rule is the caller's: only a block sent once gives a sample,
    // and until one does the backed-off time-out stays.
    t.Sample(10ms);
    EXPECT_EQ(t.Timeout(), 200ms);
}

TEST(RetransmitTimer, ACeilingBelowTheFloorOrTheFirstGuessIsTheTimeout) {
    RetransmitTimer t(100ms);
    EXPECT_EQ(t.Timeout(), 100ms);
    t.Sample(1ms);
    EXPECT_EQ(t.Timeout(), 100ms);
}

}  // namespace
}  // namespace kelmora::tftp
