#include "devlink/plan_journal.h"

namespace kelmora::devlink {

core::JournalEntry PlanJournalEntry(const std::string& path, const std::string& text,
                                    const std::string& adapter, const std::vector<PlanStep>& steps,
                                    const std::vector<PlanOutcome>& outcomes, size_t sent) {
    nlohmann::json list = nlohmann::json::array();
    bool ok = true;
    for (size_t i = 0; i < steps.size(); ++i) {
        const PlanStep& s = steps[i];
        const PlanOutcome outcome = i < outcomes.size() ? outcomes[i] : PlanOutcome::kNotSeen;
        ok = ok && outcome == PlanOutcome::kApplied;
        list.push_back({{"mac", s.entry.mac},
                        {"old_ip", s.seen.ip},
                        {"ip", PlanAddressText(s.entry.ip)},
                        {"mask", PlanAddressText(s.entry.mask)},
                        {"gateway", PlanAddressText(s.entry.gateway)},
                        {"action", PlanActionName(s.action)},
                        {"path", PlanPathName(s.path)},
                        {"result", PlanOutcomeName(outcome)}});
    }
    core::JournalEntry e;
    e.event = core::JournalEvent::kPlanApplied;
    e.result = ok ? "ok" : "failed";
    e.adapter = adapter;
    e.details = {
        {"file", path}, {"sha256", core::Sha256Hex(text)}, {"sent", sent}, {"steps", list}};
    return e;
}

}  // namespace kelmora::devlink
