#include "core/firmware_update_tracker.h"

namespace kelmora::core {

namespace {

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

FirmwareUpdateTracker::FirmwareUpdateTracker(const std::vector<std::string>& targets,
                                             double silenceLimitSec, double startSec)
    : limit_(silenceLimitSec) {
    for (const auto& mac : targets)
        rows_[mac].lastHeard = startSec;
}

bool FirmwareUpdateTracker::OnReport(const std::string& mac, const std::string& status,
                                     double nowSec) {
    auto it = rows_.find(mac);
    if (it == rows_.end())
        return false;
    Row& row = it->second;
    if (row.state == State::Done || row.state == State::Failed)
        return false;
    // A device that keeps saying the "Ready" it said before the job has not
    // taken the job: that is no sign of progress, and it falls silent in
    // the update's sense.
    const bool staleReady = !row.progressed && status == "Ready";
    if (row.state == State::Silent && staleReady)
        return false;
    if (!staleReady)
        row.lastHeard = nowSec;
    row.status = status;
    if (EndsWith(status, " Fail")) {
        row.state = State::Failed;
    } else if (status == "Ready OK" || status == "Ready Skip") {
        row.state = State::Done;
    } else if (status == "Ready") {
        // A device reports a plain Ready before it takes the job too; only a
        // Ready that follows another state ends its update.
        if (row.progressed)
            row.state = State::Done;
    } else {
        row.state = State::Running;
        row.progressed = true;
    }
    return true;
}

bool FirmwareUpdateTracker::CheckSilence(double nowSec) {
    bool changed = false;
    for (auto& [mac, row] : rows_) {
        if ((row.state == State::Waiting || row.state == State::Running) &&
            nowSec - row.lastHeard > limit_) {
            row.state = State::Silent;
            changed = true;
        }
    }
    return changed;
}

bool FirmwareUpdateTracker::Finished() const {
    return Count(State::Waiting) == 0 && Count(State::Running) == 0;
}

bool FirmwareUpdateTracker::Succeeded() const {
    return Count(State::Done) == rows_.size();
}

size_t FirmwareUpdateTracker::Count(State state) const {
    size_t n = 0;
    for (const auto& [mac, row] : rows_)
        n += row.state == state ? 1 : 0;
    return n;
}

const char* FirmwareUpdateTracker::StateName(State state) {
    switch (state) {
        case State::Waiting:
            return "waiting";
        case State::Running:
            return "running";
        case State::Done:
            return "done";
        case State::Failed:
            return "failed";
        case State::Silent:
            return "silent";
    }
    return "waiting";
}

}  // namespace kelmora::core
