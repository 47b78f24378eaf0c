#include "fleet.h"

#include "devlink/device_protocol.h"

#include <sstream>

namespace kelmora::devsim {

namespace {

bool IsBroadcast(const Mac& mac) {
    for (uint8_t b : mac) {
        if (b != 0xFF)
            return false;
    }
    return true;
}

}  // namespace

Fleet::Fleet(std::vector<SimDevice> devices, int globalDelayMs, int spreadMs)
    : devices_(std::move(devices)),
      manualUntil_(devices_.size(), 0.0),
      statusPos_(devices_.size(), 0),
      reachable_(devices_.size(), 1),
      globalDelayMs_(globalDelayMs),
      spreadMs_(spreadMs) {
    for (size_t i = 0; i < devices_.size(); ++i)
        byMac_.emplace(MacKey(devices_[i].mac), i);
}

long Fleet::Find(const Mac& mac) const {
    auto it = byMac_.find(MacKey(mac));
    return it == byMac_.end() ? -1 : long(it->second);
}

bool Fleet::IsSilent(size_t index, double nowSec) const {
    // Three independent causes of silence follow. Wake clears only this one; a device past
    // silentAfterSec or inside a window stays silent.
    if (nowSec < manualUntil_[index])
        return true;
    const SimDevice& d = devices_[index];
    if (d.silentAfterSec && nowSec >= *d.silentAfterSec)
        return true;
    for (const auto& w : d.silentWindows) {
        // The window includes its start but not its end: for 10 to 20, the device is silent at 10
        // and answers at 20.
        if (nowSec >= w.fromSec && nowSec < w.toSec)
            return true;
    }
    return false;
}

double Fleet::NextSilenceChange(size_t index, double nowSec) const {
    double next = kForever;
    auto consider = [&](double at) {
        if (at > nowSec && at < next)
            next = at;
    };
    consider(manualUntil_[index]);
    const SimDevice& d = devices_[index];
    if (d.silentAfterSec)
        consider(*d.silentAfterSec);
    for (const auto& w : d.silentWindows) {
        consider(w.fromSec);
        consider(w.toSec);
    }
    return next;
}

uint32_t Fleet::NextStatusWord(size_t index) {
    const auto& words = devices_[index].fwStatusWords;
    if (words.empty())
        return 1;  // "Ready"
    size_t& pos = statusPos_[index];
    // The last word repeats once the list is used up: {2, 3} answers 2, 3, 3 and so on.
    uint32_t word = words[std::min(pos, words.size() - 1)];
    if (pos < words.size())
        ++pos;
    return word;
}

double Fleet::DueTime(size_t index, double nowSec) const {
    // A delay set on the device wins over the global one, even when it is 0.
    int delay = devices_[index].delayMs.value_or(globalDelayMs_);
    double due = nowSec + delay / 1000.0;
    if (spreadMs_ > 0 && devices_.size() > 1) {
        // Spreads answers evenly in index order. With 4 devices and 1000 ms, they add 0, 0.25, 0.5
        // and 0.75 s, so the last stays below the full spread.
        due += (spreadMs_ / 1000.0) * double(index) / double(devices_.size());
    }
    return due;
}

HandleResult Fleet::HandleFrame(const uint8_t* frame, size_t length, double nowSec,
                                std::vector<Outgoing>* out) {
    HandleResult result;
    result.request = ParseRequest(frame, length);
    if (!result.request)
        return result;
    const Request& req = *result.request;

    // Broadcast requests reach every device; a unicast one only its device.
    std::vector<size_t> targets;
    if (IsBroadcast(req.dst)) {
        if (req.kind != RequestKind::Scan && req.kind != RequestKind::FwStatusPoll) {
            return result;  // IP_SET_REQ and ADDR_PAIR_REQ are unicast only
        }
        targets.reserve(devices_.size());
        for (size_t i = 0; i < devices_.size(); ++i)
            targets.push_back(i);
    } else if (long i = Find(req.dst); i >= 0) {
        targets.push_back(size_t(i));
    }

    for (size_t i : targets) {
        if (devices_[i].udp.enabled)
            continue;  // specific-type devices speak only UDP discovery
        ++result.addressed;
        if (IsSilent(i, nowSec)) {
            ++result.silent;
            continue;
        }
        if (!reachable_[i]) {
            ++result.unreachable;
            continue;
        }
        SimDevice& d = devices_[i];
        Frame answer;
        switch (req.kind) {
            case RequestKind::Scan:
                answer = BuildScanAnswer(d, req.command, req.src);
                break;
            case RequestKind::IpSet:
                if (!d.ignoreIpSet) {
                    d.ip = req.ip;
                    d.mask = req.mask;
                    d.gateway = req.gateway;
                    result.changed.push_back(i);
                }
                answer = BuildIpSetReply(d, req.src);
                break;
            case RequestKind::AddrPair:
                answer = BuildAddrPairReply(d, req.src, frame, length);
                break;
            case RequestKind::FwStatusPoll:
                answer = BuildStatusReply(d, req.src, req.pollTag, NextStatusWord(i));
                break;
            case RequestKind::FirmwareJob:
            case RequestKind::Other:
                break;
        }
        if (!answer.empty())
            out->push_back(Outgoing{DueTime(i, nowSec), i, std::move(answer)});
    }
    return result;
}

std::string ApplyControlLine(Fleet& fleet, std::string_view line, double nowSec) {
    std::istringstream in{std::string(line)};
    std::string verb, who, arg;
    in >> verb >> who;
    std::getline(in >> std::ws, arg);
    if (verb.empty())
        return "error empty command";
    if (who.empty())
        return "error " + verb + ": missing MAC (or \"all\")";

    std::vector<size_t> targets;
    if (who == "all") {
        for (size_t i = 0; i < fleet.Size(); ++i)
            targets.push_back(i);
    } else {
        auto mac = ParseMac(who);
        if (!mac)
            return "error not a MAC address: " + who;
        long i = fleet.Find(*mac);
        if (i < 0)
            return "error no such device: " + who;
        targets.push_back(size_t(i));
    }

    if (verb == "silence") {
        double until = Fleet::kForever;
        if (!arg.empty()) {
            auto s = ParseInteger(arg);
            if (!s || *s <= 0)
                return "error silence: SECONDS must be a positive number";
            until = nowSec + double(*s);
        }
        for (size_t i : targets)
            fleet.Silence(i, until);
    } else if (verb == "wake") {
        for (size_t i : targets)
            fleet.Wake(i);
    } else if (verb == "status") {
        auto words = ParseStatusWords(arg);
        if (arg.empty() || !words)
            return "error status: WORDS must be numbers, e.g. 0xA0000002";
        for (size_t i : targets) {
            fleet.MutableDevice(i).fwStatusWords = *words;
            fleet.ResetStatusWords(i);
        }
    } else if (verb == "malform") {
        size_t shortLength = 30;
        auto mode = ParseMalformMode(arg, &shortLength);
        if (!mode)
            return "error malform: MODE is none, bad-magic, length-157, short[:N] or command-4";
        for (size_t i : targets) {
            fleet.MutableDevice(i).malform = *mode;
            fleet.MutableDevice(i).shortLength = shortLength;
        }
    } else if (verb == "delay") {
        auto ms = ParseInteger(arg);
        if (!ms || *ms < 0 || *ms > 600000)
            return "error delay: MS must be 0..600000";
        for (size_t i : targets)
            fleet.MutableDevice(i).delayMs = int(*ms);
    } else if (verb == "show") {
        std::string reply = "ok";
        for (size_t i : targets) {
            const SimDevice& d = fleet.Device(i);
            reply += " " + FormatMac(d.mac) + "=" + FormatIpv4(d.ip) +
                     (fleet.IsSilent(i, nowSec) ? ",silent"
                      : !fleet.IsReachable(i)   ? ",cut-off"
                                                : ",answering");
        }
        return reply;
    } else {
        return "error unknown command: " + verb;
    }
    return "ok " + std::to_string(targets.size());
}

}  // namespace kelmora::devsim
