// Keeps the fleet in step with its cabling while the simulator runs: after
// every change of a device's silence (a control line, a reboot, a silence
// window) and at least every 100 ms it works out who is reachable and what the
// ring ports report, sets both in the fleet, and logs what changed:
//   cut_off      devices that lost their path to the PC, and what each was doing
//   reconnected  cut-off devices that have a path again
//   ring         a ring that opened, closed, or broke somewhere else
#pragma once

#include "event_log.h"
#include "fleet.h"
#include "topology.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace kelmora::devsim {

class NetworkMonitor {
  public:
    static constexpr double kIntervalSec = 0.1;
    // What a device is doing, for cut_off: "idle", "downloading", ...
    using Activity = std::function<const char*(size_t device)>;

    NetworkMonitor(Fleet* fleet, Cabling cabling, EventLog* events);

    bool Enabled() const { return cabling_.enabled; }
    // Evaluates when something may have changed since the last time; cheap
    // otherwise, so the loop calls it after every wake-up.
    void Update(double nowSec, const Activity& activity);
    // When Update next has work to do by time alone; infinity when disabled.
    double NextDeadline() const;
    const TopologyView& View() const { return view_; }

  private:
    enum class State : uint8_t { Reachable, CutOff, Out };
    void Evaluate(double nowSec, const Activity& activity);
    void LogRing(size_t ring, double nowSec);

    Fleet* fleet_;
    Cabling cabling_;
    EventLog* events_;
    TopologyView view_;
    std::vector<uint8_t> out_;
    std::vector<State> state_;
    std::vector<RingState> ringsBefore_;
    bool evaluated_ = false;
    uint64_t silenceChanges_ = 0;
    double lastSec_ = 0;
    double nextChangeSec_ = 0;
};

}  // namespace kelmora::devsim
