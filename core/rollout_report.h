// The report of one firmware job, written when it ends: JSON for tools and
// CSV for a spreadsheet, side by side in the user's data folder
// ($XDG_DATA_HOME/kelmora/reports, ~/.local/share/kelmora/reports), named
// with the date and time of the end ("firmware-20270102-153012.json").
#pragma once

#include "core/rollout_engine.h"

#include <string>
#include <vector>

namespace kelmora::core {

struct ReportImage {
    std::string path;
    std::string name, version, suffix;  // as inspected; empty when not
};

struct RolloutReport {
    std::string adapter;  // the PC adapter the job went out on
    std::string server;   // the TFTP server's address the job named
    uint32_t code = 112;  // the copy-data code of the job
    std::string policy;   // PolicyName
    int atATime = 0;
    std::vector<ReportImage> images;
    std::vector<RolloutRow> rows;
    double wallAtZero = 0;  // wall-clock seconds since 1970 at the rows' clock 0
    double startSec = 0, endSec = 0;
};

// The folder reports go to: $XDG_DATA_HOME/kelmora/reports when it is an
// absolute path, else <home>/.local/share/kelmora/reports; empty when
// neither is known.
std::string ReportFolder(const std::string& xdgDataHome, const std::string& home);
// The same from this process's environment.
std::string ReportFolder();

std::string ReportJson(const RolloutReport& report);
std::string ReportCsv(const RolloutReport& report);

// Writes both files into `folder` (created with its parents, mode 0700 for
// what it creates), named after `endWall` (local time, seconds since 1970);
// a second report in the same second gets "-2", "-3" ... Returns the JSON
// file's path, or empty with *error set.
std::string WriteReport(const RolloutReport& report, const std::string& folder, double endWall,
                        std::string* error);

}  // namespace kelmora::core
