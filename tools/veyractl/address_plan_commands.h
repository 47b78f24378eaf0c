// veyractl devices and veyractl plan apply: the device list as a sibling
// sees it, and address plans applied through veyra with code 302.
#pragma once

#include <string>

namespace kelmora::veyractl {

struct SiblingOptions {
    std::string as = "Palisand";  // the title the reports come to
    std::string to = "Kelmora";   // veyra's window
    std::string adapter;          // non-empty: start the scan there first (108)
    double timeoutSec = 30;       // each wait for refreshes
};

enum class TableFormat { kText, kJson, kCsv };

// Listens for one complete refresh and prints its devices; addresses held by
// more than one of them are flagged, with a line on stderr naming each.
int RunDevices(const SiblingOptions& options, TableFormat format);

struct PlanApplyOptions {
    std::string planPath;
    bool dryRun = false;
    bool allowDuplicates = false;
    bool json = false;
};

// Checks the plan, sees who is present, sends each present device its
// settings (302), and judges every entry from the following refreshes.
int RunPlanApply(const SiblingOptions& options, const PlanApplyOptions& plan);

struct ReportOptions {
    std::string out;       // the HTML file
    std::string site;      // empty: the one remembered
    double sinceWall = 0;  // changes from this time on
    int keepFiles = 8;     // the journal's rotation, for the chain check
    bool offline = false;  // no window: the journal's part alone
};

// The handover report: one refresh of the list and the rings (the rollout
// facts), with the journal's changes since `sinceWall`.
int RunReport(const SiblingOptions& options, const ReportOptions& report);

}  // namespace kelmora::veyractl
