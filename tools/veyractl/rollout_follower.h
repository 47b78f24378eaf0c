// The pure parts of veyractl fw-update: the engine's targets and job from the
// job file and its inspected images, the job record of one dispatched group,
// and what the command prints (the live table, the per-change JSON lines and
// the summary). fw_update.cpp does the I/O around them.
#pragma once

#include "app/copydata_records.h"
#include "core/rollout_engine.h"
#include "core/rollout_rows.h"
#include "tools/veyractl/job_images.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelmora::veyractl {

// The version a device of `model` should come back with (the rule of
// core::ExpectedVersion), a rejected image counting as not described.
std::string ExpectedVersion(const std::string& model, const std::vector<JobImage>& images);

// The job's targets (MAC texts, in job order) with their expected versions,
// the models taken from `facts`.
std::vector<core::RolloutTarget> RolloutTargets(const std::vector<std::string>& macs,
                                                const std::vector<JobImage>& images,
                                                const std::vector<core::RolloutDeviceFacts>& facts);

// The job's file names, as the devices ask for them, and `sizes` beside them.
core::RolloutJob RolloutJobOf(const app::FwJobRecord& job, const std::vector<uint64_t>& sizes);

// The same job for `macs` only (the directory and items unchanged); null
// when a MAC does not parse or there are more than the record holds.
std::unique_ptr<app::FwJobRecord> GroupJob(const app::FwJobRecord& job,
                                           const std::vector<std::string>& macs);

// Row indices in the order core::ShownBefore gives.
std::vector<size_t> TableOrder(const std::vector<core::RolloutRow>& rows);

using core::ServedText;

// The line above the table: counts by state, the time since the start and
// the engine's estimate ("about 4 min left", or that it is still estimating),
// and `linkText` ("link down since 14:03:07") while the scan's link is down.
std::string ProgressLine(const std::vector<core::RolloutRow>& rows, double elapsedSec,
                         std::optional<double> secondsLeft, bool finished,
                         const std::string& linkText = {});

// The progress line, then DEVICE IP RING ORDER STATE SERVED STATUS REASON
// and one line per row in table order; each line ends with a newline and
// control characters in device texts show as "?".
std::string TableText(const std::vector<core::RolloutRow>& rows, const std::string& progress);

// `line` (without its newline) cut to `columns` terminal cells, so a redraw
// in place knows how many lines it drew; UTF-8 sequences are kept whole.
std::string FitLine(const std::string& line, size_t columns);

// One --json line for a row: mac, state, status, reason, served, total.
nlohmann::json RowChangeJson(const core::RolloutRow& row);

// What a row shows in the table; a change of it prints a line or a table.
struct RowShown {
    core::RolloutState state = core::RolloutState::Queued;
    std::string status, reason;
    uint64_t served = 0;
    bool operator==(const RowShown&) const = default;
};
RowShown Shown(const core::RolloutRow& row);

// The summary's "targets": per MAC state, status, reason, ring, order, ip,
// version_before and version_after (ring and order null outside rings).
nlohmann::json SummaryTargets(const std::vector<core::RolloutRow>& rows);

}  // namespace kelmora::veyractl
