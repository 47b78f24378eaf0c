#include "tools/veyractl/rollout_follower.h"

#include "devlink/device_report.h"
#include "devlink/device_table.h"
#include "tools/veyractl/payloads.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

namespace kelmora::veyractl {

namespace {

std::string Clock(double sec) {
    const long s = std::lround(std::max(0.0, sec));
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

std::string Left(double sec) {
    if (sec < 90)
        return "about " + std::to_string(std::max(1L, std::lround(sec))) + " s left";
    return "about " + std::to_string(std::lround(sec / 60)) + " min left";
}

std::string OrDash(const std::string& text) {
    return text.empty() ? "-" : text;
}

}  // namespace

std::string ExpectedVersion(const std::string& model, const std::vector<JobImage>& images) {
    std::vector<core::ImageVersion> described;
    for (const JobImage& image : images)
        described.push_back(image.rejected() ? core::ImageVersion{}
                                             : core::ImageVersion{image.name, image.version});
    return core::ExpectedVersion(model, described);
}

std::vector<core::RolloutTarget> RolloutTargets(
    const std::vector<std::string>& macs, const std::vector<JobImage>& images,
    const std::vector<core::RolloutDeviceFacts>& facts) {
    std::map<std::string, std::string> models;
    for (const core::RolloutDeviceFacts& f : facts)
        models[f.mac] = f.model;
    std::vector<core::RolloutTarget> targets;
    for (const std::string& mac : macs) {
        auto it = models.find(mac);
        targets.push_back({mac, ExpectedVersion(it == models.end() ? "" : it->second, images)});
    }
    return targets;
}

core::RolloutJob RolloutJobOf(const app::FwJobRecord& job, const std::vector<uint64_t>& sizes) {
    core::RolloutJob out;
    for (size_t i = 0; i < job.itemCount && i < app::kFwJobSlots; ++i) {
        out.files.push_back(devlink::ReportSlotText(job.items[i].fileName));
        out.fileSizes.push_back(i < sizes.size() ? sizes[i] : 0);
    }
    return out;
}

std::unique_ptr<app::FwJobRecord> GroupJob(const app::FwJobRecord& job,
                                           const std::vector<std::string>& macs) {
    if (macs.size() > app::kFwJobSlots)
        return nullptr;
    auto group = std::make_unique<app::FwJobRecord>(job);
    std::memset(group->targets, 0, sizeof group->targets);
    group->targetCount = uint32_t(macs.size());
    for (size_t i = 0; i < macs.size(); ++i) {
        auto mac = ParseMac(macs[i]);
        if (!mac)
            return nullptr;
        std::memcpy(group->targets[i], mac->data(), 6);
    }
    return group;
}

std::vector<size_t> TableOrder(const std::vector<core::RolloutRow>& rows) {
    std::vector<size_t> order(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return core::ShownBefore(rows[a], rows[b]); });
    return order;
}

std::string ProgressLine(const std::vector<core::RolloutRow>& rows, double elapsedSec,
                         std::optional<double> secondsLeft, bool finished,
                         const std::string& linkText) {
    using core::RolloutState;
    static const RolloutState kStates[] = {RolloutState::Done,      RolloutState::NotVerified,
                                           RolloutState::Failed,    RolloutState::Skipped,
                                           RolloutState::Sent,      RolloutState::Downloading,
                                           RolloutState::Writing,   RolloutState::Rebooting,
                                           RolloutState::Returning, RolloutState::Queued};
    std::string counts;
    for (RolloutState s : kStates) {
        size_t n = 0;
        for (const core::RolloutRow& r : rows)
            n += r.state == s ? 1 : 0;
        if (n == 0)
            continue;
        if (!counts.empty())
            counts += ", ";
        counts += std::to_string(n) + " " + core::StateText(s);
    }
    std::string line =
        std::to_string(rows.size()) + " devices: " + counts + "; " + Clock(elapsedSec) + " elapsed";
    if (!finished)
        line += secondsLeft ? "; " + Left(*secondsLeft) : "; estimating the time left";
    if (!finished && !linkText.empty())
        line += "; " + linkText + ", the job waits for it";
    return line;
}

std::string TableText(const std::vector<core::RolloutRow>& rows, const std::string& progress) {
    std::vector<std::vector<std::string>> lines;
    lines.push_back({"DEVICE", "IP", "RING", "ORDER", "STATE", "SERVED", "STATUS", "REASON"});
    for (size_t i : TableOrder(rows)) {
        const core::RolloutRow& r = rows[i];
        const bool inRing = r.ring > 0;
        lines.push_back({r.mac, OrDash(r.ip), inRing ? std::to_string(r.ring) : "-",
                         inRing ? std::to_string(r.order) : "-", core::StateText(r.state),
                         core::ServedText(r.bytesServed, r.bytesTotal), OrDash(r.status),
                         OrDash(r.reason)});
    }
    return devlink::AlignColumns({{progress}}) + devlink::AlignColumns(lines);
}

std::string FitLine(const std::string& line, size_t columns) {
    size_t cells = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if ((c & 0xC0) == 0x80)
            continue;  // inside a UTF-8 sequence: the cell was counted at its start
        if (cells == columns)
            return line.substr(0, i);
        ++cells;
    }
    return line;
}

nlohmann::json RowChangeJson(const core::RolloutRow& row) {
    return {
        {"mac", row.mac},       {"state", core::StateText(row.state)}, {"status", row.status},
        {"reason", row.reason}, {"served", row.bytesServed},           {"total", row.bytesTotal}};
}

RowShown Shown(const core::RolloutRow& row) {
    return {row.state, row.status, row.reason, row.bytesServed};
}

nlohmann::json SummaryTargets(const std::vector<core::RolloutRow>& rows) {
    nlohmann::json out = nlohmann::json::object();
    for (const core::RolloutRow& r : rows) {
        const bool inRing = r.ring > 0;
        out[r.mac] = {{"state", core::StateText(r.state)},
                      {"status", r.status},
                      {"reason", r.reason},
                      {"ring", inRing ? nlohmann::json(r.ring) : nlohmann::json(nullptr)},
                      {"order", inRing ? nlohmann::json(r.order) : nlohmann::json(nullptr)},
                      {"ip", r.ip},
                      {"version_before", r.versionBefore},
                      {"version_after", r.versionAfter}};
    }
    return out;
}

}  // namespace kelmora::veyractl
