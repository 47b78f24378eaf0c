// The journal's record of an address plan applied, built alike by the window
// and veyractl: the file and its checksum, each step with its action, path
// and the outcome the refreshes after the sends showed.
#pragma once

#include "core/journal_record.h"
#include "devlink/address_plan.h"

#include <string>
#include <vector>

namespace kelmora::devlink {

// outcomes: one per step, as ClassifyOutcome judged it.
core::JournalEntry PlanJournalEntry(const std::string& path, const std::string& text,
                                    const std::string& adapter, const std::vector<PlanStep>& steps,
                                    const std::vector<PlanOutcome>& outcomes, size_t sent);

}  // namespace kelmora::devlink
