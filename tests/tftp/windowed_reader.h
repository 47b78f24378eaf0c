// A reading client for windowed transfers that loses what a test tells it
// to, and the test pattern its files are made of.
#pragma once

#include <set>
#include <string>

#include "test_util.h"

namespace kelmora::tftp::test {

inline std::string Pattern(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (auto& c : s) {
        x = x * 1103515245 + 12345;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

// A reading client that acknowledges each window once: after `window`
// datagrams, or at the short last block. The sequences in `lose` are dropped
// the first time they arrive; with loseLastAck the first ACK of the last
// block is never sent.
struct WindowedReader {
    uint16_t window = 4;
    size_t blksize = 512;
    // Blocks (by sequence) to drop on arrival, once for each time named.
    std::multiset<uint32_t> lose;
    // Blocks that never arrive at all, as a queue that drops them would:
    // unlike a lost one, such a block does not count towards the window.
    std::multiset<uint32_t> vanish;
    bool loseLastAck = false;

    std::string received;
    int restarts = 0;  // ACKs sent that named a block before the window's end
    bool lastRetransmitted = false;

    // Each datagram must come within `patience`: a block that the server
    // thinks sent but never arrived shows as a wait for its deadline.
    std::chrono::milliseconds patience = std::chrono::seconds(5);

    bool Run(RawClient& c) {
        uint16_t expected = 1;
        uint32_t seq = 1;  // sequence of the expected block
        int inWindow = 0;
        bool lostInWindow = false, done = false;
        while (!done) {
            auto d = c.Receive(patience);
            if (!d || d->opcode() != kData)
                return false;
            if (d->number() == expected && !lostInWindow) {
                if (auto it = vanish.find(seq); it != vanish.end()) {
                    vanish.erase(it);
                    continue;
                }
            }
            ++inWindow;
            const bool shortBlock = d->bytes.size() - 4 < blksize;
            if (d->number() == expected && !lostInWindow) {
                if (auto it = lose.find(seq); it != lose.end()) {
                    lose.erase(it);
                    lostInWindow = true;
                } else {
                    received.append(d->bytes, 4, std::string::npos);
                    ++expected;
                    ++seq;
                }
            } else if (shortBlock && d->number() == static_cast<uint16_t>(expected - 1)) {
                lastRetransmitted = true;
            }
            const bool finished = shortBlock && d->number() == static_cast<uint16_t>(expected - 1);
            // The short last block ends its window, also after a gap.
            if (inWindow < window && !shortBlock)
                continue;
            if (finished && loseLastAck) {
                loseLastAck = false;
                inWindow = 0;
                continue;  // the server must send the last window again
            }
            restarts += lostInWindow ? 1 : 0;
            c.Ack(static_cast<uint16_t>(expected - 1));
            inWindow = 0;
            lostInWindow = false;
            done = finished;
        }
        return true;
    }
};

}  // namespace kelmora::tftp::test
