#include "core/rollout_report.h"

#include "core/csv_text.h"
#include "core/journal_record.h"
#include "core/user_files.h"
#include "platform/private_files.h"
#include "platform/unique_fd.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

#include <fcntl.h>
#include <unistd.h>

namespace kelmora::core {

namespace {

using nlohmann::json;

// A row's time on the wall clock; empty when the time is unset.
std::string RowTime(const RolloutReport& report, double sec) {
    return sec < 0 ? std::string() : Rfc3339Local(report.wallAtZero + sec);
}

// A new file only: an existing name (or a link planted there) is never written through.
int CreateNew(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  platform::kPrivateFileMode);
}

}  // namespace

std::string ReportFolder(const std::string& xdgDataHome, const std::string& home) {
    return XdgFolder(xdgDataHome, home, ".local/share", "kelmora/reports");
}

std::string ReportFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    return ReportFolder(xdg ? xdg : "", UserHome());
}

std::string ReportJson(const RolloutReport& report) {
    json images = json::array();
    for (const ReportImage& image : report.images)
        images.push_back({{"path", image.path},
                          {"name", image.name},
                          {"version", image.version},
                          {"suffix", image.suffix}});
    json devices = json::array();
    std::map<std::string, size_t> counts;
    for (const RolloutRow& row : report.rows) {
        ++counts[StateText(row.state)];
        const json ring = row.ring > 0 ? json(row.ring) : json(nullptr);
        const json order = row.ring > 0 ? json(row.order) : json(nullptr);
        devices.push_back({{"mac", row.mac},
                           {"ip", row.ip},
                           {"model", row.model},
                           {"location", row.location},
                           {"ring", ring},
                           {"order", order},
                           {"version_before", row.versionBefore},
                           {"version_after", row.versionAfter},
                           {"result", StateText(row.state)},
                           {"reason", row.reason},
                           {"start", RowTime(report, row.startSec)},
                           {"end", RowTime(report, row.endSec)}});
    }
    json j{{"adapter", report.adapter},
           {"server", report.server},
           {"code", report.code},
           {"policy", report.policy},
           {"at_a_time", report.atATime},
           {"started", RowTime(report, report.startSec)},
           {"ended", RowTime(report, report.endSec)},
           {"images", images},
           {"results", counts},
           {"devices", devices}};
    // Device texts are 8-bit and may not be UTF-8: replace what is not.
    return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string ReportCsv(const RolloutReport& report) {
    // The job first, as name and value, then a blank line and one line per device.
    std::string out = CsvLine({"field", "value"});
    out += CsvLine({"adapter", report.adapter});
    out += CsvLine({"server", report.server});
    out += CsvLine({"code", std::to_string(report.code)});
    out += CsvLine({"policy", report.policy});
    out += CsvLine({"at_a_time", std::to_string(report.atATime)});
    out += CsvLine({"started", RowTime(report, report.startSec)});
    out += CsvLine({"ended", RowTime(report, report.endSec)});
    for (const ReportImage& image : report.images)
        out += CsvLine({"image", image.path, image.name, image.version, image.suffix});
    out += "\r\n";
    out += CsvLine({"mac", "ip", "model", "location", "ring", "order", "version_before",
                    "version_after", "result", "reason", "start", "end"});
    for (const RolloutRow& row : report.rows) {
        const bool inRing = row.ring > 0;
        out += CsvLine({row.mac, row.ip, row.model, row.location,
                        inRing ? std::to_string(row.ring) : "",
                        inRing ? std::to_string(row.order) : "", row.versionBefore,
                        row.versionAfter, StateText(row.state), row.reason,
                        RowTime(report, row.startSec), RowTime(report, row.endSec)});
    }
    return out;
}

std::string WriteReport(const RolloutReport& report, const std::string& folder, double endWall,
                        std::string* error) {
    if (folder.empty()) {
        *error = "no folder for reports: neither XDG_DATA_HOME nor HOME is set";
        return {};
    }
    if (!platform::MakePrivateFolders(WithoutTrailingSlashes(folder), error))
        return {};
    const std::time_t t = static_cast<std::time_t>(std::floor(endWall));
    std::tm local{};
    char stamp[32];
    if (!::localtime_r(&t, &local) ||
        std::strftime(stamp, sizeof stamp, "firmware-%Y%m%d-%H%M%S", &local) == 0) {
        *error = "the end time has no local date";
        return {};
    }
    const std::string base = WithoutTrailingSlashes(folder) + "/" + stamp;
    const std::string jsonText = ReportJson(report), csvText = ReportCsv(report);
    for (int n = 1; n <= 1000; ++n) {
        const std::string stem = n == 1 ? base : base + "-" + std::to_string(n);
        const std::string jsonPath = stem + ".json", csvPath = stem + ".csv";
        platform::UniqueFd jsonFd(CreateNew(jsonPath));
        if (!jsonFd.valid()) {
            if (errno == EEXIST)
                continue;
            *error = "cannot create " + jsonPath + ": " + std::strerror(errno);
            return {};
        }
        platform::UniqueFd csvFd(CreateNew(csvPath));
        if (!csvFd.valid()) {
            const int err = errno;
            ::unlink(jsonPath.c_str());
            if (err == EEXIST)
                continue;
            *error = "cannot create " + csvPath + ": " + std::strerror(err);
            return {};
        }
        if (!platform::WriteWhole(jsonFd.get(), jsonText) ||
            !platform::WriteWhole(csvFd.get(), csvText)) {
            *error = "cannot write " + stem + ".json/.csv: " + std::strerror(errno);
            ::unlink(jsonPath.c_str());
            ::unlink(csvPath.c_str());
            return {};
        }
        return jsonPath;
    }
    *error = "too many reports named " + base;
    return {};
}

}  // namespace kelmora::core
