// veyractl fw-update: a whole firmware job run by the rollout engine, with
// the facts it needs (scan answers, the TFTP server's transfers) asked from
// veyra over the copy-data bus, a live table, and the job report at the end.
#pragma once

#include "app/copydata_records.h"
#include "core/rollout_engine.h"

#include <cstdint>
#include <string>

namespace kelmora::veyractl {

struct FwUpdateOptions {
    std::string as = "Palisand";  // the title the reports and facts come to
    std::string to = "Kelmora";   // veyra's window
    std::string adapter;          // non-empty: start the scan there first (108)
    uint32_t code = 112;          // the copy-data code of the job
    core::RolloutSettings settings;
    bool json = false;   // one JSON line per change instead of the table
    bool force = false;  // send images the inspection library rejects
};

// Runs the job to its end; returns the exit status (exit_codes.h).
int RunFwUpdate(const FwUpdateOptions& options, const app::FwJobRecord& job);

}  // namespace kelmora::veyractl
