#include "firmware_updater.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cstdio>
#include <limits>

namespace kelmora::devsim {

namespace {

std::string WordText(uint32_t word) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", word);
    return text;
}

uint32_t HostOrder(const Ipv4& ip) {
    return (uint32_t(ip[0]) << 24) | (uint32_t(ip[1]) << 16) | (uint32_t(ip[2]) << 8) | ip[3];
}

std::string FromText(uint32_t from) {
    if (from == 0)
        return "interface";
    const Ipv4 ip{uint8_t(from >> 24), uint8_t(from >> 16), uint8_t(from >> 8), uint8_t(from)};
    return FormatIpv4(ip);
}

}  // namespace

FirmwareUpdater::FirmwareUpdater(Fleet* fleet, EventLog* events, DeviceAddresses* addresses)
    : fleet_(fleet), events_(events), addresses_(addresses), epoll_(epoll_create1(EPOLL_CLOEXEC)) {}

FirmwareUpdater::~FirmwareUpdater() {
    // Ends the transfers before the epoll descriptor they are registered with is closed.
    runs_.clear();
    if (epoll_ >= 0)
        close(epoll_);
}

void FirmwareUpdater::SetWord(size_t device, uint32_t word, double nowSec) {
    SimDevice& d = fleet_->MutableDevice(device);
    // A list of one word is repeated for every poll, so this word holds until something replaces
    // it. The reset makes the next poll start at it.
    d.fwStatusWords = {word};
    fleet_->ResetStatusWords(device);
    events_->Write("fw_status", nowSec, {{"mac", FormatMac(d.mac)}, {"word", WordText(word)}});
}

FwOutcome FirmwareUpdater::OutcomeFor(const SimDevice& device, const std::string& file) const {
    for (const auto& [name, outcome] : device.firmware.fileOutcomes) {
        if (name == file)
            return outcome;
    }
    return device.firmware.outcome;
}

void FirmwareUpdater::OnJob(const FirmwareJob& job, double nowSec) {
    for (const Mac& mac : job.targets) {
        const long index = fleet_->Find(mac);
        if (index < 0 || fleet_->IsSilent(size_t(index), nowSec) ||
            !fleet_->IsReachable(size_t(index)))
            continue;
        const size_t i = size_t(index);
        runs_.erase(i);  // a new job replaces one still running
        Run& run = runs_[i];
        run.device = i;
        run.server = HostOrder(job.server);
        run.port = job.port;
        run.entries = job.entries;
        SetWord(i, kFwDownloading, nowSec);
        if (!NextFile(run, nowSec))
            runs_.erase(i);
    }
}

bool FirmwareUpdater::NextFile(Run& run, double nowSec) {
    const SimDevice& d = fleet_->Device(run.device);
    while (run.next < run.entries.size()) {
        const std::string& file = run.entries[run.next].file;
        const FwOutcome outcome = OutcomeFor(d, file);
        if (outcome == FwOutcome::FailDownload) {
            SetWord(run.device, kFwFail | kFwDownloading, nowSec);
            return false;
        }
        if (outcome == FwOutcome::Skip) {
            ++run.next;
            continue;
        }
        run.failWrite |= outcome == FwOutcome::FailWrite;
        FetchRequest request;
        request.server = run.server;
        request.port = run.port;
        request.file = file;
        request.blockSize = d.firmware.blockSize;
        request.windowSize = d.firmware.windowSize;
        request.blockUs = d.firmware.blockUs;
        request.retries = d.firmware.retries;
        request.retryMs = d.firmware.retryMs;
        // Asked again for every file: the device may have been readdressed.
        run.from = addresses_ ? addresses_->Use(HostOrder(d.ip), run.server) : 0;
        request.localAddress = run.from;
        request.cutOff = !fleet_->IsReachable(run.device);
        std::string error;
        run.fetch = TftpFetch::Start(request, nowSec, &error);
        if (!run.fetch) {
            events_->Write("fw_file", nowSec,
                           {{"mac", FormatMac(d.mac)},
                            {"file", file},
                            {"ok", false},
                            {"error", error},
                            {"from", FromText(run.from)}});
            SetWord(run.device, kFwFail | kFwDownloading, nowSec);
            return false;
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = run.device;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, run.fetch->Fd(), &ev);
        return true;
    }
    EndDownload(run, nowSec);
    return true;
}

void FirmwareUpdater::EndDownload(Run& run, double nowSec) {
    run.fetch.reset();
    const SimDevice& d = fleet_->Device(run.device);
    if (!run.fetchedAny) {
        // Every file skipped (or none named): nothing to write.
        SetWord(run.device, kFwSkip | kFwReady, nowSec);
        run.phase = Phase::Rebooting;
        // A negative end time marks the skipped case: Advance does not wait, and its Rebooting
        // case ends the run without changing the version or the word.
        run.phaseEnd = -1;  // ends at the next Advance
        return;
    }
    SetWord(run.device, kFwWriting, nowSec);
    run.phase = Phase::Writing;
    run.phaseEnd = nowSec + d.firmware.writeMs / 1000.0;
}

bool FirmwareUpdater::Advance(Run& run, double nowSec) {
    if (run.phase == Phase::Downloading) {
        TftpFetch& f = *run.fetch;
        if (!f.Finished() && !f.OnTimer(nowSec))
            return true;
        const SimDevice& d = fleet_->Device(run.device);
        const FetchResult& r = f.Result();
        nlohmann::json fields = {{"mac", FormatMac(d.mac)},
                                 {"file", run.entries[run.next].file},
                                 {"ok", r.ok},
                                 {"bytes", r.bytes},
                                 {"crc32", r.crc32},
                                 {"blksize", r.blockSize},
                                 {"windowsize", r.windowSize},
                                 {"requests", r.requests},
                                 {"from", FromText(run.from)}};
        if (!r.ok)
            fields["error"] = r.error;
        events_->Write("fw_file", nowSec, std::move(fields));
        if (!r.ok) {
            SetWord(run.device, kFwFail | kFwDownloading, nowSec);
            return false;
        }
        run.fetchedAny = true;
        ++run.next;
        Lingering& l = lingering_[run.device];
        l.fetch = std::move(run.fetch);
        l.until = nowSec + d.firmware.retryMs / 1000.0;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = kLingerTag | run.device;
        epoll_ctl(epoll_, EPOLL_CTL_MOD, l.fetch->Fd(), &ev);
        return NextFile(run, nowSec);
    }
    if (run.phaseEnd >= 0 && nowSec < run.phaseEnd)
        return true;
    const size_t i = run.device;
    switch (run.phase) {
        case Phase::Downloading:
            return true;
        case Phase::Writing:
            if (run.failWrite) {
                SetWord(i, kFwFail | kFwWriting, nowSec);
                return false;
            }
            SetWord(i, kFwRebooting, nowSec);
            run.phase = Phase::RebootNotice;
            run.phaseEnd = nowSec + kRebootNoticeSec;
            return true;
        case Phase::RebootNotice: {
            const double rebootSec = fleet_->Device(i).firmware.rebootMs / 1000.0;
            fleet_->Silence(i, nowSec + rebootSec);
            run.phase = Phase::Rebooting;
            run.phaseEnd = nowSec + rebootSec;
            return true;
        }
        case Phase::Rebooting: {
            if (run.phaseEnd < 0)
                return false;  // skipped: the word is already "Ready Skip"
            SimDevice& d = fleet_->MutableDevice(i);
            if (!d.firmware.newVersion.empty())
                d.version = d.firmware.newVersion;
            SetWord(i, kFwOk | kFwReady, nowSec);
            events_->Write("fw_ready", nowSec, {{"mac", FormatMac(d.mac)}, {"version", d.version}});
            return false;
        }
    }
    return false;
}

void FirmwareUpdater::Service(double nowSec) {
    for (auto& [index, run] : runs_) {
        if (run.fetch)
            run.fetch->SetCutOff(!fleet_->IsReachable(index));
    }
    for (auto& [index, l] : lingering_)
        l.fetch->SetCutOff(!fleet_->IsReachable(index));
    epoll_event events[64];
    for (;;) {
        const int n = epoll_wait(epoll_, events, 64, 0);
        if (n <= 0)
            break;
        for (int k = 0; k < n; ++k) {
            if (events[k].data.u64 & kLingerTag) {
                auto l = lingering_.find(size_t(events[k].data.u64 & ~kLingerTag));
                if (l != lingering_.end())
                    l->second.fetch->OnReadable(nowSec);
                continue;
            }
            auto it = runs_.find(size_t(events[k].data.u64));
            if (it != runs_.end() && it->second.fetch)
                it->second.fetch->OnReadable(nowSec);
        }
        if (n < 64)
            break;
    }
    for (auto it = lingering_.begin(); it != lingering_.end();) {
        if (nowSec >= it->second.until)
            it = lingering_.erase(it);
        else
            ++it;
    }
    for (auto it = runs_.begin(); it != runs_.end();) {
        if (Advance(it->second, nowSec))
            ++it;
        else
            it = runs_.erase(it);
    }
}

const char* FirmwareUpdater::Activity(size_t device) const {
    auto it = runs_.find(device);
    if (it == runs_.end())
        return "idle";
    switch (it->second.phase) {
        case Phase::Downloading:
            return "downloading";
        case Phase::Writing:
            return "writing";
        case Phase::RebootNotice:
            return "rebooting";
        case Phase::Rebooting:
            return it->second.phaseEnd < 0 ? "idle" : "rebooting";  // < 0: skipped, ending
    }
    return "idle";
}

double FirmwareUpdater::NextDeadline() const {
    double next = std::numeric_limits<double>::infinity();
    for (const auto& [index, run] : runs_) {
        // A skipped run gives -1, a time already past, so the caller has no reason to wait.
        const double at =
            run.phase == Phase::Downloading && run.fetch ? run.fetch->Deadline() : run.phaseEnd;
        next = std::min(next, at);
    }
    return next;
}

}  // namespace kelmora::devsim
