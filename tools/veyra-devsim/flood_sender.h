// A rogue host for tests and benchmarks: scan answers from ever new forged
// MACs, sent at a steady rate without waiting for any request, as a flood on
// the plant LAN would send them.
#pragma once

#include "sim_device.h"

#include <atomic>
#include <cstddef>
#include <string>

namespace kelmora::devsim {

struct FloodPlan {
    std::string interface;                   // the flooder's end of the link
    size_t devices = 1000;                   // distinct MACs, each answering once
    double perSecond = 1000;                 // answers a second
    Mac macBase{0x06, 0x46, 0x4C, 0, 0, 0};  // first MAC; the low 3 bytes count up
    Mac to{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
};

// Sends plan.devices answers (command 2) at plan.perSecond in small bursts
// every 10 ms, until done or *stop is set. Returns how many were sent; -1 and
// *error when the link cannot be opened.
long SendFlood(const FloodPlan& plan, const std::atomic<bool>* stop, std::string* error);

}  // namespace kelmora::devsim
