// Following a firmware update from the status reports (code 114) a sibling
// receives: one row per target device, done when the device reports Ready OK
// (or Ready Skip, or Ready after another state), failed on a Fail or on
// silence longer than the time limit; a device that only ever repeats its
// "Ready" from before the job counts as silent. Pure: the caller passes the
// time in.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kelmora::veyractl {

class UpdateTracker {
  public:
    enum class State { Waiting, Running, Done, Failed, Silent };
    struct Row {
        std::string status;  // last status text, empty before the first report
        State state = State::Waiting;
        double lastHeard = 0;
    };

    // Targets as MAC texts ("02-4B-4D-00-00-01"); the update starts at startSec.
    UpdateTracker(const std::vector<std::string>& targets, double silenceLimitSec, double startSec);

    // A report for `mac`; false when the MAC is not a target (or already ended).
    bool OnReport(const std::string& mac, const std::string& status, double nowSec);
    // Marks targets silent for longer than the limit. True when anything changed.
    bool CheckSilence(double nowSec);

    bool Finished() const;   // every target done, failed or silent
    bool Succeeded() const;  // every target done
    const std::map<std::string, Row>& Rows() const { return rows_; }
    static const char* StateName(State state);

  private:
    std::map<std::string, Row> rows_;
    double limit_;
};

}  // namespace kelmora::veyractl
