// The firmware rollout: who gets the job when, and what became of each
// device. Plain C++, no I/O: the caller (the window's firmware dialog, or
// veyractl fw-update) feeds it the status answers, the TFTP server's
// transfers and the scan's device facts, sends the jobs it hands out, and
// passes the time in. Tests drive it directly.
//
// A device is done only when the server has served every file of the job
// completely to that device's address and the device has come back (a scan
// answer heard after its Ready) with the image's version. A "Ready OK"
// without a completed transfer is "not verified", never done.
//
// Policies:
// - keep rings up (default): at most one member of each ring is out at a
//   time; a ring's next member starts only when the previous one is done and
//   its ring reports closed again (every member's ring links On, exactly one
//   blocking port). A ring starts only while it is closed.
// - fast: a ring's downloads run one after another in ring order, beginning
//   beside the ring's entry member (its master, else its lowest order) and
//   ending with the entry member, so that the members still to come always
//   connect the one downloading to the PC; writing and rebooting overlap.
// - all at once: every target at the start, as a sibling's own job does.
// Devices outside any ring run `atATime` at a time; rings run in parallel.
#pragma once

#include "core/rollout_facts.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelmora::core {

enum class RolloutPolicy { KeepRingsUp, Fast, AllAtOnce };
const char* PolicyName(RolloutPolicy policy);  // "keep-rings-up", "fast", "all-at-once"
std::optional<RolloutPolicy> ParsePolicy(const std::string& name);
// What the operator reads ("Keep rings up", "Fast (maintenance window)", "All at once").
const char* PolicyLabel(RolloutPolicy policy);

// Devices outside rings updated at the same time unless the operator says
// otherwise (bench/firmware/rollout measured the choice).
inline constexpr int kDefaultAtATime = 8;

struct RolloutSettings {
    RolloutPolicy policy = RolloutPolicy::KeepRingsUp;
    int atATime = kDefaultAtATime;  // devices outside rings at a time, at least 1
    bool stopRingOnFailure = true;  // false: the ring goes on with its next member
    // No status answer, transfer progress or scan answer for this long while
    // the job is sent or downloading: the device failed.
    double silenceLimitSec = 60;
    // From its Writing (or its last download progress) to a verified return.
    double returnLimitSec = 240;
    // Keep rings up: how long a ring may take to report closed, before its
    // first member and after each member's return.
    double closeLimitSec = 60;
};

// One device the job is for.
struct RolloutTarget {
    std::string mac;
    // The version the image gives the device (the inspection library's
    // version text, "3.2.0.0"); empty when no image could be inspected.
    std::string expectedVersion;
};

struct RolloutJob {
    std::vector<std::string> files;   // the job's file names (entry texts)
    std::vector<uint64_t> fileSizes;  // bytes of each, 0 when not known
};

enum class RolloutState {
    Queued,       // waits for its turn
    Sent,         // the job went out; nothing heard yet
    Downloading,  // fetching (status or server progress)
    Writing,
    Rebooting,
    Returning,    // said Ready; waiting for a scan answer with the new version
    Done,         // verified
    NotVerified,  // said Ready without a completed transfer, or version unknown
    Failed,
    Skipped,  // never sent: its ring stopped
};
const char* StateText(RolloutState state);  // "Queued", ..., "Not verified", ...
bool IsEnded(RolloutState state);           // Done, NotVerified, Failed, Skipped

struct RolloutRow {
    std::string mac, ip, model, location;
    int ring = 0;   // ring number as listed, 0 outside rings
    int order = 0;  // ring order as listed
    std::string versionBefore, versionAfter, expectedVersion;
    RolloutState state = RolloutState::Queued;
    std::string status;  // the device's last status text
    std::string reason;  // why it failed, was skipped or is not verified
    uint64_t bytesServed = 0, bytesTotal = 0;
    double startSec = -1, endSec = -1;  // sent; ended (caller's clock), -1 unset
    bool cutOff = false;                // fell silent while downloading with its ring open
};

class RolloutEngine {
  public:
    // `facts` is the scan as it stands at the start (rings, orders,
    // addresses); targets that it does not list run as devices outside rings.
    RolloutEngine(std::vector<RolloutTarget> targets, RolloutJob job, RolloutSettings settings,
                  const std::vector<RolloutDeviceFacts>& facts, double nowSec);
    // It indexes its own facts: moved, never copied.
    RolloutEngine(RolloutEngine&&) = default;
    RolloutEngine& operator=(RolloutEngine&&) = default;
    RolloutEngine(const RolloutEngine&) = delete;
    RolloutEngine& operator=(const RolloutEngine&) = delete;

    // A status answer (code 114, or the window's own) for `mac`.
    void OnStatus(const std::string& mac, const std::string& status, double nowSec);
    // A transfer the TFTP server published (progress or end).
    void OnTransfer(const RolloutTransfer& transfer, double nowSec);
    // The scan as it stands (every device heard, not only targets).
    void OnFacts(const std::vector<RolloutDeviceFacts>& facts, double nowSec);
    // Time passes: limits, and the next turns.
    void Tick(double nowSec);
    // The scan's own link, each time the caller learns how it stands. While
    // it is down the engine's clocks stand still (silence, return and close
    // limits, the time left) and no job goes out; a device that had not yet
    // shown it took its job when the link went is sent it again once the
    // link is back, as the request may never have left the PC.
    void OnLink(const RolloutLink& link, double nowSec);
    const RolloutLink& Link() const { return link_; }

    // The groups of MACs to send the job to now, one job each; each call
    // hands out a group once. The caller sends them in order.
    std::vector<std::vector<std::string>> TakeDispatches();
    // A device is awaited in a scan answer (its return, or its ring's
    // closing): the caller should ask for a scan soon.
    bool WantsScan() const;

    const std::vector<RolloutRow>& Rows() const { return rows_; }
    const RolloutSettings& settings() const { return settings_; }
    bool Finished() const;   // every row ended
    bool Succeeded() const;  // every row done
    size_t Count(RolloutState state) const;
    // Seconds until every row should have ended, from what has been measured
    // so far; nothing before the first device has ended.
    std::optional<double> SecondsLeft(double nowSec) const;
    // The rows to run again for "Retry failed": failed, not verified, skipped.
    std::vector<RolloutTarget> RetryTargets() const;

  private:
    struct Progress {
        double lastSignSec = 0;  // last progress: a status beyond Ready, or served bytes
        double writingSec = -1;  // first Writing/Rebooting, or the download's end
        double readySec = -1;    // said Ready after taking the job
        double settleSec = -1;   // a Not verified claim becomes final then
        double backSec = -1;     // heard back (the answer that verified it)
        // Per job file: the best transfer seen to the device's address since it was sent.
        std::vector<RolloutTransfer> files;
        std::string transferProblem;  // the server's reason of the last failed transfer
        // Failed by the device's own word (what it said), without the
        // server's reason yet: until reasonDueSec a failed transfer gives it.
        std::string failedAs;
        double reasonDueSec = -1;
        bool progressed = false;  // said something other than its state before the job
        bool downloadsDone = false;
        double returnFromSec =
            -1;                  // the return limit counts from here (held while the link is down)
        double heldSec = 0;      // seconds the link was down while this row ran
        bool resend = false;     // its job may not have left the PC: send it again
        bool cutByLink = false;  // downloading when the link went down
        bool resentAfterCut = false;  // a download the drop broke was started again once
    };
    struct Unit {
        int ring = 0;               // 0: the devices outside rings (or every device, all at once)
        std::vector<size_t> order;  // rows in the order they go
        size_t next = 0;            // index into order of the next to start
        size_t limit = 1;           // rows out at once (outside rings)
        bool stopped = false;
        double waitSinceSec = -1;  // waiting for the ring to close, since
    };

    void IndexRings();
    void Plan();
    void Advance(double nowSec);
    void StartRow(size_t row, double nowSec, std::vector<std::string>* group);
    void EndRow(size_t row, RolloutState state, std::string reason, double nowSec);
    void StopUnit(Unit& unit, const std::string& reason, double nowSec);
    void CheckLimits(size_t row, double nowSec);
    void TryVerify(size_t row, double nowSec);
    void Claim(size_t row, const std::string& status, double nowSec);
    bool RingClosed(int ring, double sinceSec, std::string* why) const;
    bool RingOpenElsewhere(size_t row) const;
    std::string FailureReason(size_t row, const std::string& what) const;
    bool Running(size_t row) const;
    void Touch(double nowSec) { lastNow_ = std::max(lastNow_, nowSec); }
    void LinkBack(double nowSec);
    void RestartAfterCut(size_t row, double nowSec);
    double ActiveSec(size_t row, double nowSec) const;

    RolloutJob job_;
    RolloutSettings settings_;
    std::vector<RolloutRow> rows_;
    std::vector<Progress> progress_;
    std::map<std::string, size_t> byMac_;
    std::map<std::string, RolloutDeviceFacts> facts_;                    // latest, by MAC
    std::map<int, std::vector<const RolloutDeviceFacts*>> ringMembers_;  // into facts_, by ring
    std::map<int, size_t> ringSize_;  // most members each ring has shown
    std::vector<Unit> units_;
    std::vector<std::vector<std::string>> pending_;
    std::vector<double> cycleSamples_;     // seconds from send to done
    std::vector<double> downloadSamples_;  // seconds from send to the last file served
    double lastNow_ = 0;
    RolloutLink link_;
};

// Whether a device's version text shows the image's version: the dotted
// numbers at its start equal the image's, trailing zero parts aside
// ("3.2.0" and "3.2.0-rc1" show "3.2.0.0"; "3.2.1" does not).
bool VersionMatches(const std::string& deviceVersion, const std::string& imageVersion);

}  // namespace kelmora::core
