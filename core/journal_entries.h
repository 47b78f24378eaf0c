// The records that the window and veyractl both write, built in one place.
#pragma once

#include "core/commissioning_report.h"
#include "core/journal_record.h"
#include "core/rollout_report.h"

#include <string>

namespace kelmora::core {

// The SHA-256 of a file's bytes, hex; empty when it cannot be read.
std::string FileSha256(const std::string& path);

// A firmware job that ended: its images (inspected name and version, and
// the file's checksum), each device's outcome and reason, and the job
// report's file.
JournalEntry FirmwareJobEntry(const RolloutReport& report, const std::string& reportPath);

// A handover report written to `path`: the HTML's checksum, the period, the
// journal's head it names and how much it holds.
JournalEntry ReportEntry(const CommissioningReport& report, const std::string& path,
                         const std::string& html);

}  // namespace kelmora::core
