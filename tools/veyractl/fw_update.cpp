#include "tools/veyractl/fw_update.h"

namespace kelmora::veyractl {

namespace {

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

UpdateTracker::UpdateTracker(const std::vector<std::string>& targets, double silenceLimitSec,
                             double startSec)
    : limit_(silenceLimitSec) {
    for (const auto& mac : targets)
        rows_[mac].lastHeard = startSec;
}

bool UpdateTracker::OnReport(const std::string& mac, const std::string& status, double nowSec) {
    auto it = rows_.find(mac);
    if (it == rows_.end())
        return false;
    Row& row = it->second;
    if (row.state == State::Done || row.state == State::Failed || row.state == State::Silent)
        return false;
    // A device that keeps saying the "Ready" it said before the job has not
    // taken the job: that is no sign of progress, and it falls silent in
    // the update's sense.
    if (!(row.state == State::Waiting && status == "Ready"))
        row.lastHeard = nowSec;
    row.status = status;
    if (EndsWith(status, " Fail")) {
        row.state = State::Failed;
    } else if (status == "Ready OK" || status == "Ready Skip") {
        row.state = State::Done;
    } else if (status == "Ready") {
        // A device reports a plain Ready before it takes the job too; only a
        // Ready that follows another state ends its update.
        if (row.state == State::Running)
            row.state = State::Done;
    } else {
        row.state = State::Running;
    }
    return true;
}

bool UpdateTracker::CheckSilence(double nowSec) {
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

bool UpdateTracker::Finished() const {
    for (const auto& [mac, row] : rows_) {
        if (row.state == State::Waiting || row.state == State::Running)
            return false;
    }
    return true;
}

bool UpdateTracker::Succeeded() const {
    for (const auto& [mac, row] : rows_) {
        if (row.state != State::Done)
            return false;
    }
    return true;
}

const char* UpdateTracker::StateName(State state) {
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

}  // namespace kelmora::veyractl
