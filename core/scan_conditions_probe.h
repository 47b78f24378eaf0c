// Reads the facts of scan_conditions.h from this machine: the adapter's
// flags and addresses, the firewall listings where this
// process may read them, and who holds the discovery answer port.
#pragma once

#include "core/scan_conditions.h"

#include <string>

namespace kelmora::core {

AdapterFacts ReadAdapterFacts(const std::string& name);

// Runs the firewall tools (a few seconds at most); a listing that cannot be
// read stays nullopt.
void ReadFirewall(ScanConditions* c);

// A UDP socket on port 62631 that this process does not own.
bool AnswerPortHeldElsewhere();

// All of it, for one adapter.
ScanConditions ReadScanConditions(const std::string& adapter);

}  // namespace kelmora::core
