// The flood row of the refresh benchmark: the real veyra, hidden, scanning a
// veth link in a private pair of network namespaces while a rogue host on the
// other end sends scan answers from ever new MACs, and veyractl sends it a
// command every second. Needs root; prints its figures.
#pragma once

#include <string>

namespace kelmora::bench {

struct FloodFigures {
    bool ran = false;
    std::string why;       // why it did not run
    long sent = 0;         // forged answers sent
    int commands = 0;      // veyractl commands sent
    int failed = 0;        // of them without an answer
    double longestMs = 0;  // the longest veyractl round trip
    double medianMs = 0;
    double peakRssMiB = 0;  // veyra's VmHWM at the end
    double termMs = 0;      // SIGTERM to exit, during the flood
    std::string scanState;  // what veyra's status said (stderr tail)
};

// devices new MACs over seconds; veyra's scan options with the map's limit
// (0: the default).
FloodFigures RunFlood(long devices, int seconds, int limit, const std::string& veyra,
                      const std::string& veyractl);

}  // namespace kelmora::bench
