// Following a firmware update from the devices' status texts (the code-114
// reports, or the window's own status answers): one row per target device,
// done when the device reports Ready OK (or Ready Skip, or Ready after
// another state), failed on a Fail, silent after no progress for longer than
// the time limit. A device that only ever repeats its "Ready" from before the
// job counts as silent. A silent device that reports progress later is
// followed again: silence is never taken for success. Pure: the caller passes
// the time in. Used by veyractl fw-update and the window's firmware dialog.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kelmora::core {

class FirmwareUpdateTracker {
  public:
    enum class State { Waiting, Running, Done, Failed, Silent };
    struct Row {
        std::string status;  // last status text, empty before the first report
        State state = State::Waiting;
        double lastHeard = 0;
        bool progressed = false;  // reported a state other than the plain "Ready"
    };

    // Targets as MAC texts ("02-4B-4D-00-00-01"); the update starts at startSec.
    FirmwareUpdateTracker(const std::vector<std::string>& targets, double silenceLimitSec,
                          double startSec);

    // A report for `mac`; false when the MAC is not a target, the target has
    // ended (done or failed), or the report changes nothing for a silent one.
    bool OnReport(const std::string& mac, const std::string& status, double nowSec);
    // Marks targets silent for longer than the limit. True when anything changed.
    bool CheckSilence(double nowSec);

    bool Finished() const;   // every target done, failed or silent
    bool Succeeded() const;  // every target done
    size_t Count(State state) const;
    const std::map<std::string, Row>& Rows() const { return rows_; }
    static const char* StateName(State state);

  private:
    std::map<std::string, Row> rows_;
    double limit_;
};

}  // namespace kelmora::core
