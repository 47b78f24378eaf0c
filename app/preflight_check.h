// `veyra --check [ADAPTER]`: every precondition of a scan and of a firmware
// update, each with ok / missing / unknown and how to fix it. Qt-free.
#pragma once

#include <string>
#include <vector>

namespace kelmora::app {

struct CheckLine {
    std::string name;
    std::string state;   // "ok", "missing" or "unknown"
    std::string detail;  // what was found, or how to fix it
};

// Firewall rules (nft list ruleset text) that drop or reject UDP port 69 or
// the UDP discovery ports: one text per offending rule line.
std::vector<std::string> BlockingFirewallRules(const std::string& ruleset);

std::vector<CheckLine> RunPreflightChecks(const std::string& adapter);

// Prints the lines; 0 when every line is ok, 1 otherwise.
int PrintPreflightChecks(const std::vector<CheckLine>& lines);

}  // namespace kelmora::app
