#include "link_simulator.h"

#include "firmware_job.h"
#include "firmware_updater.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <queue>

namespace kelmora::devsim {

namespace {

const char* KindName(RequestKind kind) {
    switch (kind) {
        case RequestKind::Scan:
            return "scan";
        case RequestKind::IpSet:
            return "ip_set";
        case RequestKind::AddrPair:
            return "addr_pair";
        case RequestKind::FwStatusPoll:
            return "fw_status";
        case RequestKind::FirmwareJob:
            return "firmware_job";
        case RequestKind::Other:
            return "other";
    }
    return "other";
}

std::string HexBytes(const uint8_t* p, size_t n) {
    static const char* kHex = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += kHex[p[i] >> 4];
        out += kHex[p[i] & 15];
    }
    return out;
}

// A priority_queue keeps its greatest element on top, so the comparison is reversed to bring the
// earliest due answer there.
struct LaterFirst {
    bool operator()(const Outgoing& a, const Outgoing& b) const { return a.dueSec > b.dueSec; }
};

}  // namespace

// The offsets count from the end of the 14-byte Ethernet header. The last field read is the four
// bytes at 42 to 45, so 46 bytes is the shortest frame that can be logged; shorter ones are
// skipped silently.
void LinkSimulator::LogAddrPair(const uint8_t* frame, size_t length, double at) {
    if (length < 14 + 32)
        return;
    Mac to, first, second;
    std::memcpy(to.data(), frame, 6);
    std::memcpy(first.data(), frame + 14 + 16, 6);
    std::memcpy(second.data(), frame + 14 + 22, 6);
    events_->Write("addr_pair", at,
                   {{"to", FormatMac(to)},
                    {"first", FormatMac(first)},
                    {"second", FormatMac(second)},
                    {"word", HexBytes(frame + 14 + 28, 4)}});
}

int LinkSimulator::Run(const RunLimits& limits) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto now = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };

    std::priority_queue<Outgoing, std::vector<Outgoing>, LaterFirst> pending;
    std::vector<Outgoing> fresh;
    std::vector<Outgoing> due;
    std::vector<const std::vector<uint8_t>*> batch;
    std::vector<uint8_t> buffer(65536);
    std::vector<pollfd> fds;
    FirmwareUpdater firmware(fleet_, events_, addresses_);
    const NetworkMonitor::Activity activity = [&](size_t i) { return firmware.Activity(i); };
    auto updateNetwork = [&] {
        if (network_)
            network_->Update(now(), activity);
    };

    auto sendDue = [&](double t) {
        due.clear();
        for (auto& o : fresh) {
            if (o.dueSec <= t) {
                due.push_back(std::move(o));
            } else {
                pending.push(std::move(o));
            }
        }
        fresh.clear();
        while (!pending.empty() && pending.top().dueSec <= t) {
            due.push_back(pending.top());
            pending.pop();
        }
        if (due.empty())
            return true;
        batch.clear();
        for (const auto& o : due) {
            // An answer still waiting when its device was cut off is lost.
            if (fleet_->IsReachable(o.device))
                batch.push_back(&o.frame);
        }
        return port_->SendBatch(batch) == batch.size();
    };

    for (;;) {
        double t = now();
        if (limits.durationSec > 0 && t >= limits.durationSec)
            break;

        double wait = 1.0;
        if (!pending.empty())
            wait = std::min(wait, pending.top().dueSec - t);
        if (limits.durationSec > 0)
            wait = std::min(wait, limits.durationSec - t);
        wait = std::min(wait, firmware.NextDeadline() - t);
        if (network_)
            wait = std::min(wait, network_->NextDeadline() - t);
        // Held ACKs fall due within microseconds of each other: ppoll waits to
        // the nanosecond where poll would round up to whole milliseconds and
        // slow every boot loader's block down to one.
        const auto waitNs = int64_t(std::ceil(std::max(wait, 0.0) * 1e9));
        const timespec timeout{time_t(waitNs / 1000000000), long(waitNs % 1000000000)};

        fds.clear();
        fds.push_back(pollfd{port_->Fd(), POLLIN, 0});
        if (limits.stopSignalFd >= 0)
            fds.push_back(pollfd{limits.stopSignalFd, POLLIN, 0});
        fds.push_back(pollfd{firmware.Fd(), POLLIN, 0});
        size_t controlFirst = fds.size();
        if (control_)
            control_->AppendPollFds(&fds);
        const size_t controlEnd = fds.size();
        std::vector<size_t> sideFirst;
        for (SidePort* side : sides_) {
            sideFirst.push_back(fds.size());
            side->AppendPollFds(&fds);
        }
        if (ppoll(fds.data(), fds.size(), &timeout, nullptr) < 0 && errno != EINTR)
            return 1;

        if (limits.stopSignalFd >= 0 && (fds[1].revents & POLLIN)) {
            signalfd_siginfo info{};
            (void)read(limits.stopSignalFd, &info, sizeof info);
            events_->Write("stopped", now(), {{"reason", "signal"}, {"signal", info.ssi_signo}});
            return 0;
        }
        if (fds[0].revents & (POLLERR | POLLNVAL)) {
            events_->Write("stopped", now(), {{"reason", "interface error"}});
            return 1;
        }
        // Reachability first, so the frames below meet the cabling as it is now.
        updateNetwork();
        if (fds[0].revents & POLLIN) {
            // Take every request that is waiting before answering, so one
            // burst of polls costs one batch of sends.
            for (;;) {
                long n = port_->Receive(buffer.data(), buffer.size());
                if (n < 0) {
                    events_->Write("stopped", now(), {{"reason", "interface error"}});
                    return 1;
                }
                if (n == 0)
                    break;
                double at = now();
                HandleResult r = fleet_->HandleFrame(buffer.data(), size_t(n), at, &fresh);
                if (r.request && r.request->kind == RequestKind::FirmwareJob) {
                    if (auto job = ParseFirmwareJob(buffer.data(), size_t(n)))
                        firmware.OnJob(*job, at);
                }
                if (r.request && r.request->kind == RequestKind::AddrPair)
                    LogAddrPair(buffer.data(), size_t(n), at);
                if (!r.request || !events_->Enabled())
                    continue;
                nlohmann::json fields = {
                    {"kind", KindName(r.request->kind)}, {"command", r.request->command},
                    {"from", FormatMac(r.request->src)}, {"to", FormatMac(r.request->dst)},
                    {"addressed", r.addressed},          {"silent", r.silent}};
                // Only with cabling: fleets without it log as before.
                if (r.unreachable > 0)
                    fields["unreachable"] = r.unreachable;
                events_->Write("request", at, std::move(fields));
                for (size_t i : r.changed) {
                    const SimDevice& d = fleet_->Device(i);
                    events_->Write("ip_set", at,
                                   {{"mac", FormatMac(d.mac)},
                                    {"ip", FormatIpv4(d.ip)},
                                    {"mask", FormatIpv4(d.mask)},
                                    {"gateway", FormatIpv4(d.gateway)}});
                }
            }
        }
        firmware.Service(now());
        if (control_) {
            bool any = false;
            for (size_t i = controlFirst; i < controlEnd; ++i)
                any |= fds[i].revents != 0;
            if (any) {
                control_->Service([&](const std::string& line) {
                    double at = now();
                    std::string reply = ApplyControlLine(*fleet_, line, at);
                    events_->Write("control", at, {{"line", line}, {"reply", reply}});
                    return reply;
                });
            }
        }
        // A reboot or a control line may have silenced or woken a device.
        updateNetwork();
        for (size_t k = 0; k < sides_.size(); ++k) {
            if (!sides_[k]->Service(fds.data() + sideFirst[k], now())) {
                events_->Write("stopped", now(), {{"reason", "interface error"}});
                return 1;
            }
        }
        if (!sendDue(now())) {
            events_->Write("stopped", now(), {{"reason", "send failed"}});
            return 1;
        }
    }
    events_->Write("stopped", now(), {{"reason", "duration"}});
    return 0;
}

}  // namespace kelmora::devsim
