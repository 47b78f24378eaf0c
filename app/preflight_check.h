// `veyra --check [ADAPTER]`: every precondition of a scan and of a firmware
// update, each with ok / missing / unknown / note and how to fix it. Only a
// line that prevents a scan or an update fails the check. Qt-free; the
// firewall and adapter checks are core/scan_conditions.h, shared with the
// empty-scan hints.
#pragma once

#include "core/scan_conditions.h"

#include <string>
#include <vector>

namespace kelmora::app {

struct CheckLine {
    std::string name;
    std::string state;    // "ok", "missing", "unknown" or "note"
    std::string detail;   // what was found, or how to fix it
    bool blocks = false;  // prevents a scan or a firmware update
};

// The lines judged from facts already read (tests give their own).
CheckLine GroupLine(bool root, bool groupExists, bool member);
CheckLine AdapterLine(const std::string& adapter, const core::AdapterFacts& facts,
                      const std::vector<std::string>& upWithIpv4);
CheckLine FirewallLine(const core::ScanConditions& c);
CheckLine NetworkManagerLine(bool nmcli, bool ip);
CheckLine OperatorPasswordLine(bool stillDefault);

std::vector<CheckLine> RunPreflightChecks(const std::string& adapter);

// Prints the lines and a last line that says whether anything prevents a
// scan or an update; 0 when nothing does, 1 otherwise.
int PrintPreflightChecks(const std::vector<CheckLine>& lines);

}  // namespace kelmora::app
