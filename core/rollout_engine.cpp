#include "core/rollout_engine.h"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace kelmora::core {

namespace {

// A Fail or Ready heard this soon after the send, before the device showed
// any progress, may be its answer about the job before (a retry): it is not
// taken as this job's outcome.
constexpr double kStaleAnswerSec = 5;
// A Ready claim without the whole job served stays open this long, in case
// the transfers are still being published.
constexpr double kClaimSettleSec = 10;
// A device that reports a failed download says so at once, while the
// server's record of why its transfer ended arrives with the next facts
// (every 0.5 s): the failure waits this long for the server's reason before
// the job may end without it.
constexpr double kServerReasonSec = 3;
// No sign of life for this long while downloading with the ring open elsewhere:
// the device is taken to be cut off from the PC.
constexpr double kCutOffSec = 4;
// A ring is judged before its first member by answers no older than this.
constexpr double kFreshSec = 10;
// The answers to one scan request arrive within this of each other.
constexpr double kSameRoundSec = 0.25;
// An answer with another version than the image's is taken as the device's
// own word only when heard this long after its Ready.
constexpr double kAfterReadySec = 1;

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
bool StartsWith(const std::string& s, const std::string& head) {
    return s.compare(0, head.size(), head) == 0;
}

// The name part of a requested file: devices may ask with a folder in front.
std::string BaseName(const std::string& name) {
    const size_t cut = name.find_last_of("/\\");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

std::vector<unsigned long> VersionNumbers(const std::string& text) {
    std::vector<unsigned long> parts;
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    if (i < text.size() && (text[i] == 'v' || text[i] == 'V'))
        ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        unsigned long n = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) &&
               n < 100000000)
            n = n * 10 + unsigned(text[i++] - '0');
        parts.push_back(n);
        if (i + 1 < text.size() && text[i] == '.' &&
            std::isdigit(static_cast<unsigned char>(text[i + 1])))
            ++i;
        else
            break;
    }
    while (!parts.empty() && parts.back() == 0)
        parts.pop_back();
    return parts;
}

std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f s", s);
    return text;
}

std::string RingName(int ring) {
    return "ring " + std::to_string(ring);
}

}  // namespace

const char* PolicyName(RolloutPolicy policy) {
    switch (policy) {
        case RolloutPolicy::KeepRingsUp:
            return "keep-rings-up";
        case RolloutPolicy::Fast:
            return "fast";
        case RolloutPolicy::AllAtOnce:
            return "all-at-once";
    }
    return "keep-rings-up";
}

std::optional<RolloutPolicy> ParsePolicy(const std::string& name) {
    for (RolloutPolicy p :
         {RolloutPolicy::KeepRingsUp, RolloutPolicy::Fast, RolloutPolicy::AllAtOnce})
        if (name == PolicyName(p))
            return p;
    return std::nullopt;
}

const char* PolicyLabel(RolloutPolicy policy) {
    switch (policy) {
        case RolloutPolicy::KeepRingsUp:
            return "Keep rings up";
        case RolloutPolicy::Fast:
            return "Fast (maintenance window)";
        case RolloutPolicy::AllAtOnce:
            return "All at once";
    }
    return "Keep rings up";
}

const char* StateText(RolloutState state) {
    switch (state) {
        case RolloutState::Queued:
            return "Queued";
        case RolloutState::Sent:
            return "Sent";
        case RolloutState::Downloading:
            return "Downloading";
        case RolloutState::Writing:
            return "Writing";
        case RolloutState::Rebooting:
            return "Rebooting";
        case RolloutState::Returning:
            return "Returning";
        case RolloutState::Done:
            return "Done";
        case RolloutState::NotVerified:
            return "Not verified";
        case RolloutState::Failed:
            return "Failed";
        case RolloutState::Skipped:
            return "Skipped";
    }
    return "Queued";
}

bool IsEnded(RolloutState state) {
    return state == RolloutState::Done || state == RolloutState::NotVerified ||
           state == RolloutState::Failed || state == RolloutState::Skipped;
}

bool VersionMatches(const std::string& deviceVersion, const std::string& imageVersion) {
    const auto device = VersionNumbers(deviceVersion);
    const auto image = VersionNumbers(imageVersion);
    return !image.empty() && device == image;
}

RolloutEngine::RolloutEngine(std::vector<RolloutTarget> targets, RolloutJob job,
                             RolloutSettings settings, const std::vector<RolloutDeviceFacts>& facts,
                             double nowSec)
    : job_(std::move(job)), settings_(settings), lastNow_(nowSec) {
    settings_.atATime = std::max(1, settings_.atATime);
    for (const RolloutDeviceFacts& f : facts)
        facts_[f.mac] = f;
    IndexRings();
    uint64_t total = 0;
    for (uint64_t size : job_.fileSizes)
        total += size;
    for (RolloutTarget& t : targets) {
        if (byMac_.count(t.mac))
            continue;  // a target named twice is updated once
        RolloutRow row;
        row.mac = t.mac;
        row.expectedVersion = t.expectedVersion;
        row.bytesTotal = total;
        if (auto it = facts_.find(t.mac); it != facts_.end()) {
            const RolloutDeviceFacts& f = it->second;
            row.ip = f.ip;
            row.model = f.model;
            row.location = f.location;
            row.versionBefore = f.version;
            if (f.InRing()) {
                row.ring = f.ringNo;
                row.order = f.ringOrder;
            }
        }
        byMac_[row.mac] = rows_.size();
        rows_.push_back(std::move(row));
        Progress p;
        p.files.resize(job_.files.size());
        progress_.push_back(std::move(p));
    }
    Plan();
    Advance(nowSec);
}

// The members of every ring, so that judging a ring reads its members only:
// the work per answer stays linear in the devices, whatever the scan holds.
void RolloutEngine::IndexRings() {
    ringMembers_.clear();
    for (const auto& [mac, f] : facts_)
        if (f.InRing())
            ringMembers_[f.ringNo].push_back(&f);
    for (const auto& [ring, members] : ringMembers_)
        ringSize_[ring] = std::max(ringSize_[ring], members.size());
}

void RolloutEngine::Plan() {
    Unit apart;
    apart.limit = settings_.policy == RolloutPolicy::AllAtOnce ? std::max<size_t>(1, rows_.size())
                                                               : size_t(settings_.atATime);
    std::map<int, std::vector<size_t>> rings;
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (settings_.policy == RolloutPolicy::AllAtOnce || rows_[i].ring == 0)
            apart.order.push_back(i);
        else
            rings[rows_[i].ring].push_back(i);
    }
    if (!apart.order.empty())
        units_.push_back(std::move(apart));
    for (auto& [ring, members] : rings) {
        Unit unit;
        unit.ring = ring;
        // Keep rings up: ring order. Fast: from the entry member's neighbour
        // round the ring, the entry member (the master, else the lowest
        // order, among every member the scan shows) last, so that the
        // members still to come connect each download to the PC.
        int entry = 1 << 30;
        bool master = false;
        for (const RolloutDeviceFacts* f : ringMembers_[ring]) {
            if (f->ringRole == 1 && !master) {
                entry = f->ringOrder;
                master = true;
            } else if (!master) {
                entry = std::min(entry, f->ringOrder);
            }
        }
        auto key = [&](size_t r) {
            const int order = rows_[r].order;
            if (settings_.policy != RolloutPolicy::Fast)
                return order;
            if (order == entry)
                return 1 << 20;
            return order > entry ? order - entry : order - entry + (1 << 10);
        };
        std::stable_sort(members.begin(), members.end(),
                         [&](size_t a, size_t b) { return key(a) < key(b); });
        unit.order = std::move(members);
        units_.push_back(std::move(unit));
    }
}

bool RolloutEngine::Running(size_t row) const {
    const RolloutState s = rows_[row].state;
    return s != RolloutState::Queued && !IsEnded(s);
}

void RolloutEngine::StartRow(size_t row, double nowSec, std::vector<std::string>* group) {
    RolloutRow& r = rows_[row];
    r.state = RolloutState::Sent;
    r.startSec = nowSec;
    progress_[row].lastSignSec = nowSec;
    progress_[row].returnFromSec = nowSec;
    group->push_back(r.mac);
}

void RolloutEngine::EndRow(size_t row, RolloutState state, std::string reason, double nowSec) {
    RolloutRow& r = rows_[row];
    r.state = state;
    r.reason = std::move(reason);
    r.endSec = nowSec;
    if (state == RolloutState::Done && r.startSec >= 0)
        cycleSamples_.push_back(ActiveSec(row, nowSec));
}

void RolloutEngine::StopUnit(Unit& unit, const std::string& reason, double nowSec) {
    unit.stopped = true;
    for (size_t i = unit.next; i < unit.order.size(); ++i)
        if (rows_[unit.order[i]].state == RolloutState::Queued)
            EndRow(unit.order[i], RolloutState::Skipped, "not sent: " + reason, nowSec);
    unit.next = unit.order.size();
}

void RolloutEngine::Advance(double nowSec) {
    // Nothing reaches the devices while the link is down; the turns wait.
    if (link_.down)
        return;
    std::vector<std::string> group;
    for (Unit& unit : units_) {
        if (unit.stopped || unit.next >= unit.order.size())
            continue;
        if (unit.ring == 0) {
            size_t out = 0;
            for (size_t r : unit.order)
                out += Running(r) ? 1 : 0;
            while (out < unit.limit && unit.next < unit.order.size()) {
                StartRow(unit.order[unit.next++], nowSec, &group);
                ++out;
            }
            continue;
        }
        // A ring: one member at a time, the next when the one before allows.
        const bool first = unit.next == 0;
        if (!first) {
            const size_t prev = unit.order[unit.next - 1];
            const RolloutRow& p = rows_[prev];
            if (IsEnded(p.state) && p.state != RolloutState::Done && settings_.stopRingOnFailure) {
                StopUnit(unit,
                         RingName(unit.ring) + " stopped after " + p.mac + " " +
                             (p.state == RolloutState::NotVerified ? "was not verified" : "failed"),
                         nowSec);
                continue;
            }
            if (settings_.policy == RolloutPolicy::Fast) {
                // The next download starts once this one has been served whole.
                if (!IsEnded(p.state) && !progress_[prev].downloadsDone)
                    continue;
            } else if (!IsEnded(p.state)) {
                continue;
            }
        }
        // Keep rings up waits for the ring to close before every member;
        // fast only before the first (a ring open already would cut off a
        // download).
        if (first || settings_.policy == RolloutPolicy::KeepRingsUp) {
            double since = nowSec - kFreshSec;
            if (!first) {
                // Answers from the round in which the member came back show
                // the ring as it is with the member in it again.
                const size_t prev = unit.order[unit.next - 1];
                const double back = progress_[prev].backSec;
                since = back >= 0 ? back - kSameRoundSec : rows_[prev].endSec;
            }
            std::string why;
            if (!RingClosed(unit.ring, since, &why)) {
                if (unit.waitSinceSec < 0)
                    unit.waitSinceSec = nowSec;
                if (nowSec - unit.waitSinceSec > settings_.closeLimitSec)
                    StopUnit(unit,
                             RingName(unit.ring) + " did not report closed within " +
                                 Seconds(settings_.closeLimitSec) + " (" + why + ")",
                             nowSec);
                continue;
            }
        }
        unit.waitSinceSec = -1;
        StartRow(unit.order[unit.next++], nowSec, &group);
    }
    if (!group.empty())
        pending_.push_back(std::move(group));
}

bool RolloutEngine::RingClosed(int ring, double sinceSec, std::string* why) const {
    size_t members = 0, blocking = 0;
    auto found = ringMembers_.find(ring);
    if (found != ringMembers_.end()) {
        for (const RolloutDeviceFacts* f : found->second) {
            ++members;
            if (f->heardSec <= sinceSec) {
                *why = "no answer yet from " + f->mac;
                return false;
            }
            if (!f->portALink || !f->portBLink) {
                *why = "link Off at " + f->mac;
                return false;
            }
            blocking += (f->portABlocking ? 1 : 0) + (f->portBBlocking ? 1 : 0);
        }
    }
    auto seen = ringSize_.find(ring);
    if (seen != ringSize_.end() && members < seen->second) {
        *why = std::to_string(seen->second - members) + " member(s) not heard";
        return false;
    }
    if (members >= 2 && blocking != 1) {
        *why = blocking == 0 ? "no port blocks" : std::to_string(blocking) + " ports block";
        return false;
    }
    return true;
}

bool RolloutEngine::RingOpenElsewhere(size_t row) const {
    const int ring = rows_[row].ring;
    if (ring == 0)
        return false;
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (i == row || rows_[i].ring != ring)
            continue;
        const RolloutState s = rows_[i].state;
        if (s == RolloutState::Writing || s == RolloutState::Rebooting ||
            s == RolloutState::Returning)
            return true;
    }
    auto found = ringMembers_.find(ring);
    if (found != ringMembers_.end())
        for (const RolloutDeviceFacts* f : found->second)
            if (f->mac != rows_[row].mac && (!f->portALink || !f->portBLink))
                return true;
    return false;
}

std::string RolloutEngine::FailureReason(size_t row, const std::string& what) const {
    const RolloutRow& r = rows_[row];
    const Progress& p = progress_[row];
    std::string reason = r.cutOff ? "cut off from the PC while downloading; " + what : what;
    if (!p.transferProblem.empty())
        reason += " (the server: " + p.transferProblem + ")";
    return reason;
}

void RolloutEngine::OnStatus(const std::string& mac, const std::string& status, double nowSec) {
    Touch(nowSec);
    auto it = byMac_.find(mac);
    if (it == byMac_.end())
        return;
    const size_t row = it->second;
    RolloutRow& r = rows_[row];
    Progress& p = progress_[row];
    const bool reopenable = r.state == RolloutState::NotVerified && p.settleSec > nowSec;
    if (r.state == RolloutState::Done)
        r.status = status;  // shown only: a verified end stands
    if (r.state == RolloutState::Queued || (IsEnded(r.state) && !reopenable))
        return;
    r.status = status;
    const bool fresh = p.progressed || nowSec - r.startSec > kStaleAnswerSec;
    const bool working = StartsWith(status, "Downloading") || StartsWith(status, "AutoUpdating") ||
                         StartsWith(status, "Writing") || StartsWith(status, "Rebooting");
    if (reopenable && working && !EndsWith(status, " Fail")) {
        // The device is at work after all: the claim was not its last word.
        r.state = RolloutState::Downloading;
        r.reason.clear();
        r.endSec = -1;
        p.settleSec = -1;
    }
    if (EndsWith(status, " Fail")) {
        if (fresh && p.cutByLink && !p.resentAfterCut && !p.downloadsDone) {
            RestartAfterCut(row, nowSec);
        } else if (fresh) {
            p.failedAs = "the device reported " + status;
            EndRow(row, RolloutState::Failed, FailureReason(row, p.failedAs), nowSec);
            // Only a failed download has a server's side to wait for.
            if (p.transferProblem.empty() && StartsWith(status, "Downloading"))
                p.reasonDueSec = nowSec + kServerReasonSec;
        }
    } else if (StartsWith(status, "Ready")) {
        // "Ready" alone is also what a device says before it takes the job.
        if (p.progressed || (status != "Ready" && fresh) || p.downloadsDone)
            Claim(row, status, nowSec);
    } else if (StartsWith(status, "Downloading") || StartsWith(status, "AutoUpdating")) {
        p.progressed = true;
        p.lastSignSec = nowSec;
        if (r.state == RolloutState::Sent)
            r.state = RolloutState::Downloading;
    } else if (StartsWith(status, "Writing") || StartsWith(status, "Rebooting")) {
        p.progressed = true;
        p.lastSignSec = nowSec;
        if (p.writingSec < 0) {
            p.writingSec = nowSec;
            p.returnFromSec = nowSec;
        }
        if (r.state != RolloutState::Returning)
            r.state =
                StartsWith(status, "Writing") ? RolloutState::Writing : RolloutState::Rebooting;
    } else {
        p.lastSignSec = nowSec;  // "Unknown": alive, nothing more
    }
    Advance(nowSec);
}

void RolloutEngine::Claim(size_t row, const std::string& status, double nowSec) {
    RolloutRow& r = rows_[row];
    Progress& p = progress_[row];
    p.progressed = true;
    p.lastSignSec = nowSec;
    if (p.readySec < 0 || r.state == RolloutState::NotVerified)
        p.readySec = nowSec;
    if (status == "Ready Skip") {
        EndRow(row, RolloutState::NotVerified,
               "the device skipped the job (Ready Skip): nothing was installed", nowSec);
        p.settleSec = nowSec;
        return;
    }
    if (!p.downloadsDone) {
        std::string missing;
        if (r.ip.empty()) {
            missing = "it is not in the scan, so no transfer can be matched to it";
        } else {
            for (size_t f = 0; f < job_.files.size(); ++f) {
                if (p.files[f].complete)
                    continue;
                missing =
                    "the server has not served " + BaseName(job_.files[f]) + " whole to " + r.ip;
                break;
            }
        }
        if (r.state != RolloutState::NotVerified) {
            EndRow(row, RolloutState::NotVerified, "said " + status + ", but " + missing, nowSec);
            p.settleSec = nowSec + kClaimSettleSec;
        }
        return;
    }
    r.state = RolloutState::Returning;
    r.reason.clear();
    r.endSec = -1;
    TryVerify(row, nowSec);
}

void RolloutEngine::TryVerify(size_t row, double nowSec) {
    RolloutRow& r = rows_[row];
    Progress& p = progress_[row];
    auto it = facts_.find(r.mac);
    if (it == facts_.end())
        return;
    const RolloutDeviceFacts& f = it->second;
    // Served whole and heard again with the image's version once it began
    // writing: it has rebooted into the new image, whether or not a poll
    // has caught its Ready yet. An old version then is only the device
    // still running it before the reboot. A device given the version it
    // already ran shows no change: only its Ready after the job tells.
    const bool rebooted =
        (r.state == RolloutState::Writing || r.state == RolloutState::Rebooting) &&
        p.downloadsDone && p.writingSec >= 0 && f.heardSec > p.writingSec &&
        VersionMatches(f.version, r.expectedVersion) &&
        !VersionMatches(r.versionBefore, r.expectedVersion);
    // Otherwise only an answer heard after the Ready tells what it runs now.
    if (!rebooted && (r.state != RolloutState::Returning || f.heardSec <= p.readySec))
        return;
    // An answer's time comes as its age, which includes the facts' own way
    // here: an answer sent just before the Ready (a reboot that takes no
    // time) can look later than it. A version that does not match counts
    // only from an answer well after the Ready; a later answer, or the
    // return limit, still ends it.
    if (!rebooted && !VersionMatches(f.version, r.expectedVersion) &&
        f.heardSec - p.readySec < kAfterReadySec)
        return;
    p.backSec = f.heardSec;
    r.versionAfter = f.version;
    if (r.expectedVersion.empty()) {
        EndRow(row, RolloutState::NotVerified,
               "the image's version is not known, so the device's (" + r.versionAfter +
                   ") could not be checked",
               nowSec);
    } else if (VersionMatches(r.versionAfter, r.expectedVersion)) {
        EndRow(row, RolloutState::Done, "", nowSec);
    } else {
        EndRow(row, RolloutState::Failed,
               "came back with version " + r.versionAfter + ", not " + r.expectedVersion, nowSec);
    }
}

void RolloutEngine::OnTransfer(const RolloutTransfer& t, double nowSec) {
    Touch(nowSec);
    for (size_t row = 0; row < rows_.size(); ++row) {
        RolloutRow& r = rows_[row];
        Progress& p = progress_[row];
        // Only transfers to this device's address since its job went out count.
        if (r.ip.empty() || t.client != r.ip || r.startSec < 0 || t.atSec < r.startSec)
            continue;
        if (r.state == RolloutState::Failed && p.reasonDueSec > nowSec) {
            // Failed by the device's word: the server's reason completes it.
            for (const std::string& file : job_.files) {
                if (!t.ended || t.complete || BaseName(t.file) != BaseName(file))
                    continue;
                p.transferProblem = BaseName(file) + ": " + t.reason;
                r.reason = FailureReason(row, p.failedAs);
                p.reasonDueSec = -1;
                break;
            }
            continue;
        }
        if (IsEnded(r.state) && !(r.state == RolloutState::NotVerified && p.settleSec > nowSec))
            continue;
        for (size_t f = 0; f < job_.files.size(); ++f) {
            if (BaseName(t.file) != BaseName(job_.files[f]))
                continue;
            RolloutTransfer& best = p.files[f];
            if (best.complete)
                continue;
            if (t.ended && !t.complete) {
                p.transferProblem = BaseName(job_.files[f]) + ": " + t.reason;
                best.bytes = t.bytes;
            } else {
                best = t;
            }
            if (t.complete) {
                best.bytes = t.total > 0 ? t.total : t.bytes;
                p.transferProblem.clear();
            }
            p.lastSignSec = nowSec;
            p.progressed = true;
            if (r.state == RolloutState::Sent)
                r.state = RolloutState::Downloading;
        }
        uint64_t served = 0;
        bool all = !job_.files.empty();
        for (const RolloutTransfer& f : p.files) {
            served += f.bytes;
            all = all && f.complete;
        }
        r.bytesServed = served;
        if (all && !p.downloadsDone) {
            p.downloadsDone = true;
            downloadSamples_.push_back(ActiveSec(row, nowSec));
            if (p.writingSec < 0) {
                p.writingSec = nowSec;
                p.returnFromSec = nowSec;
            }
            // A claim heard before the last record was published stands now.
            if (r.state == RolloutState::NotVerified)
                Claim(row, r.status.empty() ? "Ready OK" : r.status, nowSec);
        }
    }
    Advance(nowSec);
}

void RolloutEngine::OnFacts(const std::vector<RolloutDeviceFacts>& facts, double nowSec) {
    Touch(nowSec);
    for (const RolloutDeviceFacts& f : facts)
        facts_[f.mac] = f;
    IndexRings();
    for (size_t row = 0; row < rows_.size(); ++row) {
        RolloutRow& r = rows_[row];
        auto it = facts_.find(r.mac);
        if (it == facts_.end())
            continue;
        const RolloutDeviceFacts& f = it->second;
        if (!Running(row) && r.state != RolloutState::Queued)
            continue;
        if (r.ip.empty() || r.state == RolloutState::Queued)
            r.ip = f.ip;
        if (r.location.empty())
            r.location = f.location;
        TryVerify(row, nowSec);
    }
    Advance(nowSec);
}

void RolloutEngine::CheckLimits(size_t row, double nowSec) {
    RolloutRow& r = rows_[row];
    Progress& p = progress_[row];
    if (r.state == RolloutState::NotVerified && p.settleSec > 0 && p.settleSec <= nowSec)
        p.settleSec = -1;  // the claim stands as not verified
    if (!Running(row))
        return;
    const double quiet = nowSec - p.lastSignSec;
    if (r.state == RolloutState::Sent || r.state == RolloutState::Downloading) {
        if (!r.cutOff && quiet > kCutOffSec && RingOpenElsewhere(row))
            r.cutOff = true;
        if (p.downloadsDone && p.writingSec >= 0 &&
            nowSec - p.returnFromSec > settings_.returnLimitSec) {
            EndRow(
                row, RolloutState::Failed,
                FailureReason(row, "did not come back within " + Seconds(settings_.returnLimitSec)),
                nowSec);
        } else if (!p.downloadsDone && quiet > settings_.silenceLimitSec) {
            EndRow(
                row, RolloutState::Failed,
                FailureReason(row, r.state != RolloutState::Sent || p.progressed
                                       ? "stopped answering while downloading"
                                   : r.status.empty()
                                       ? std::string(r.ip.empty() ? "not in the scan; " : "") +
                                             "no answer for " + Seconds(settings_.silenceLimitSec) +
                                             " after the job was sent"
                                       : "did not take the job: it still said " + r.status +
                                             " after " + Seconds(settings_.silenceLimitSec)),
                nowSec);
        }
        return;
    }
    // Writing, rebooting or coming back: silent while rebooting is normal.
    if (nowSec - p.returnFromSec > settings_.returnLimitSec)
        EndRow(row, RolloutState::Failed,
               r.state == RolloutState::Returning && !r.versionAfter.empty()
                   ? "came back with version " + r.versionAfter
                   : "did not come back within " + Seconds(settings_.returnLimitSec),
               nowSec);
}

void RolloutEngine::Tick(double nowSec) {
    Touch(nowSec);
    if (link_.down)
        return;  // the limits stand still with the link
    for (size_t row = 0; row < rows_.size(); ++row)
        CheckLimits(row, nowSec);
    Advance(nowSec);
}

void RolloutEngine::OnLink(const RolloutLink& link, double nowSec) {
    Touch(nowSec);
    if (link.down == link_.down)
        return;
    if (!link.down) {
        LinkBack(nowSec);
        return;
    }
    link_.down = true;
    link_.sinceSec = std::min(link.sinceSec, nowSec);
    // A device that has shown nothing since its job went out may never have
    // been sent it: a send fails while the link is down, and the caller
    // learns of the drop only after it.
    for (size_t row = 0; row < rows_.size(); ++row) {
        const RolloutState s = rows_[row].state;
        if (s == RolloutState::Sent && !progress_[row].progressed)
            progress_[row].resend = true;
        if ((s == RolloutState::Sent || s == RolloutState::Downloading) &&
            !progress_[row].downloadsDone)
            progress_[row].cutByLink = true;
    }
    // Groups not yet taken are among them: they go out with the link.
    pending_.clear();
}

void RolloutEngine::LinkBack(double nowSec) {
    const double down = link_.sinceSec;
    const double back = std::max(nowSec, down);
    link_ = {};
    // A clock that ran before the drop resumes where it stood; one begun
    // while the link was down starts again now.
    auto held = [&](double t) {
        if (t < 0 || t >= back)
            return t;
        return t <= down ? t + (back - down) : back;
    };
    for (size_t row = 0; row < rows_.size(); ++row) {
        Progress& p = progress_[row];
        if (p.settleSec > down)
            p.settleSec = held(p.settleSec);
        if (!Running(row))
            continue;
        p.lastSignSec = held(p.lastSignSec);
        p.returnFromSec = held(p.returnFromSec);
        p.heldSec += back - std::max(down, rows_[row].startSec);
    }
    for (Unit& unit : units_)
        unit.waitSinceSec = held(unit.waitSinceSec);
    std::vector<std::string> again;
    for (size_t row = 0; row < rows_.size(); ++row) {
        if (!progress_[row].resend)
            continue;
        progress_[row].resend = false;
        if (rows_[row].state == RolloutState::Sent && !progress_[row].progressed) {
            progress_[row].lastSignSec = back;
            again.push_back(rows_[row].mac);
        }
    }
    if (!again.empty())
        pending_.push_back(std::move(again));
    Advance(nowSec);
}

// A download the drop broke (its server or the device gave up while the link
// was away) is no fault of the device: its job goes out once more, from the start.
void RolloutEngine::RestartAfterCut(size_t row, double nowSec) {
    RolloutRow& r = rows_[row];
    Progress& p = progress_[row];
    p.resentAfterCut = true;
    p.cutByLink = false;
    p.progressed = false;
    p.transferProblem.clear();
    p.files.assign(job_.files.size(), RolloutTransfer{});
    p.heldSec = 0;
    p.lastSignSec = nowSec;
    p.returnFromSec = nowSec;
    r.state = RolloutState::Sent;
    r.bytesServed = 0;
    r.startSec = nowSec;  // its answers about the broken download are stale from here
    if (link_.down)
        p.resend = true;
    else
        pending_.push_back({r.mac});
}

double RolloutEngine::ActiveSec(size_t row, double nowSec) const {
    return nowSec - rows_[row].startSec - progress_[row].heldSec;
}

std::vector<std::vector<std::string>> RolloutEngine::TakeDispatches() {
    std::vector<std::vector<std::string>> out;
    out.swap(pending_);
    return out;
}

bool RolloutEngine::WantsScan() const {
    for (size_t i = 0; i < rows_.size(); ++i) {
        const RolloutState s = rows_[i].state;
        if (s == RolloutState::Returning ||
            (s == RolloutState::Rebooting && progress_[i].downloadsDone))
            return true;
    }
    for (const Unit& unit : units_)
        if (unit.waitSinceSec >= 0 && !unit.stopped)
            return true;
    return false;
}

bool RolloutEngine::Finished() const {
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (!IsEnded(rows_[i].state))
            return false;
        if (progress_[i].settleSec > lastNow_)
            return false;  // a claim may still be borne out
        if (progress_[i].reasonDueSec > lastNow_)
            return false;  // the server's reason may still come
    }
    return true;
}

bool RolloutEngine::Succeeded() const {
    return Finished() && Count(RolloutState::Done) == rows_.size();
}

size_t RolloutEngine::Count(RolloutState state) const {
    size_t n = 0;
    for (const RolloutRow& r : rows_)
        n += r.state == state ? 1 : 0;
    return n;
}

std::optional<double> RolloutEngine::SecondsLeft(double nowSec) const {
    if (cycleSamples_.empty())
        return std::nullopt;
    // Nothing moves while the link is down: the estimate stands where it was.
    if (link_.down)
        nowSec = std::min(nowSec, link_.sinceSec);
    double cycle = 0;
    for (double s : cycleSamples_)
        cycle += s;
    cycle /= double(cycleSamples_.size());
    double download = cycle / 3;
    if (!downloadSamples_.empty()) {
        download = 0;
        for (double s : downloadSamples_)
            download += s;
        download /= double(downloadSamples_.size());
    }
    double left = 0;
    for (const Unit& unit : units_) {
        double running = 0;
        size_t queued = 0;
        for (size_t r : unit.order) {
            if (rows_[r].state == RolloutState::Queued)
                ++queued;
            else if (Running(r))
                running = std::max(running, std::max(0.0, cycle - ActiveSec(r, nowSec)));
        }
        double unitLeft = running;
        if (unit.stopped) {
            unitLeft = running;
        } else if (unit.ring == 0) {
            unitLeft += std::ceil(double(queued) / double(unit.limit)) * cycle;
        } else if (settings_.policy == RolloutPolicy::Fast) {
            unitLeft = queued > 0 ? std::max(running - (cycle - download), 0.0) +
                                        double(queued) * download + (cycle - download)
                                  : running;
        } else {
            unitLeft += double(queued) * cycle;
        }
        left = std::max(left, unitLeft);
    }
    return left;
}

std::vector<RolloutTarget> RolloutEngine::RetryTargets() const {
    std::vector<RolloutTarget> out;
    for (const RolloutRow& r : rows_)
        if (r.state == RolloutState::Failed || r.state == RolloutState::NotVerified ||
            r.state == RolloutState::Skipped)
            out.push_back({r.mac, r.expectedVersion});
    return out;
}

}  // namespace kelmora::core
