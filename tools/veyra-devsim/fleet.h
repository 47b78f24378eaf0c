// The simulated fleet's behaviour, apart from any socket: which devices answer
// a received frame, with what, and when. Time is passed in as seconds since
// the simulator started, so tests drive it directly.
#pragma once

#include "answer_builder.h"
#include "sim_device.h"

#include <cstddef>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelmora::devsim {

struct Outgoing {
    double dueSec = 0;  // when to send, seconds since start
    size_t device = 0;
    Frame frame;
};

// What one received frame did, for the event log.
struct HandleResult {
    std::optional<Request> request;  // nullopt: not a request of the protocol
    size_t addressed = 0;            // devices the request was for
    size_t silent = 0;               // of those, how many stayed silent
    size_t unreachable = 0;          // of the others, how many the request could not reach
    std::vector<size_t> changed;     // devices whose settings changed (IP_SET_REQ)
};

class Fleet {
  public:
    static constexpr double kForever = std::numeric_limits<double>::infinity();

    Fleet(std::vector<SimDevice> devices, int globalDelayMs, int spreadMs);

    // Appends the answers to *out (not sorted) and applies IP_SET_REQ.
    HandleResult HandleFrame(const uint8_t* frame, size_t length, double nowSec,
                             std::vector<Outgoing>* out);

    // Silent devices answer nothing and ignore IP_SET_REQ: to the network they
    // are switched off.
    bool IsSilent(size_t index, double nowSec) const;
    // Silences a device from now until `untilSec` (kForever: until Wake).
    void Silence(size_t index, double untilSec) {
        manualUntil_[index] = untilSec;
        ++silenceChanges_;
    }
    void Wake(size_t index) {
        manualUntil_[index] = 0;
        ++silenceChanges_;
    }
    // Counts Silence and Wake calls, so a watcher sees that silence changed.
    uint64_t SilenceChanges() const { return silenceChanges_; }
    // The first time after nowSec at which the device's silence may begin or
    // end by itself; kForever when never.
    double NextSilenceChange(size_t index, double nowSec) const;

    // A device the cabling cuts off from the PC hears nothing and answers
    // nothing, as a silent one; every device is reachable unless set here.
    bool IsReachable(size_t index) const { return reachable_[index] != 0; }
    void SetReachable(size_t index, bool reachable) { reachable_[index] = reachable; }

    // Index of the device with this MAC, or -1.
    long Find(const Mac& mac) const;
    size_t Size() const { return devices_.size(); }
    const SimDevice& Device(size_t index) const { return devices_[index]; }
    SimDevice& MutableDevice(size_t index) { return devices_[index]; }
    // The status word this device answers to the next poll; advances its list.
    uint32_t NextStatusWord(size_t index);
    void ResetStatusWords(size_t index) { statusPos_[index] = 0; }

  private:
    double DueTime(size_t index, double nowSec) const;

    std::vector<SimDevice> devices_;
    std::vector<double> manualUntil_;
    std::vector<size_t> statusPos_;
    std::vector<uint8_t> reachable_;
    uint64_t silenceChanges_ = 0;
    std::unordered_map<uint64_t, size_t> byMac_;
    int globalDelayMs_;
    int spreadMs_;
};

// Runs one control line ("silence MAC [SECONDS]", "wake MAC", "status MAC
// WORDS", "malform MAC MODE", "delay MAC MS", "show MAC"; MAC may be "all")
// and returns the reply line: "ok ..." or "error ...".
std::string ApplyControlLine(Fleet& fleet, std::string_view line, double nowSec);

}  // namespace kelmora::devsim
