// Placeholder bodies until the engine lands; the interface is final.
#include "core/rollout_engine.h"

namespace kelmora::core {

const char* PolicyName(RolloutPolicy p) {
    switch (p) {
        case RolloutPolicy::KeepRingsUp: return "keep-rings-up";
        case RolloutPolicy::Fast: return "fast";
        case RolloutPolicy::AllAtOnce: return "all-at-once";
    }
    return "keep-rings-up";
}
std::optional<RolloutPolicy> ParsePolicy(const std::string& n) {
    for (auto p : {RolloutPolicy::KeepRingsUp, RolloutPolicy::Fast, RolloutPolicy::AllAtOnce})
        if (n == PolicyName(p)) return p;
    return std::nullopt;
}
const char* PolicyLabel(RolloutPolicy p) {
    switch (p) {
        case RolloutPolicy::KeepRingsUp: return "Keep rings up";
        case RolloutPolicy::Fast: return "Fast (maintenance window)";
        case RolloutPolicy::AllAtOnce: return "All at once";
    }
    return "Keep rings up";
}
const char* StateText(RolloutState) { return "Queued"; }
bool IsEnded(RolloutState s) {
    return s == RolloutState::Done || s == RolloutState::NotVerified || s == RolloutState::Failed ||
           s == RolloutState::Skipped;
}
RolloutEngine::RolloutEngine(std::vector<RolloutTarget> targets, RolloutJob job,
                             RolloutSettings settings, const std::vector<RolloutDeviceFacts>&,
                             double nowSec)
    : targets_(std::move(targets)), job_(std::move(job)), settings_(settings), startSec_(nowSec) {}
void RolloutEngine::OnStatus(const std::string&, const std::string&, double) {}
void RolloutEngine::OnTransfer(const RolloutTransfer&, double) {}
void RolloutEngine::OnFacts(const std::vector<RolloutDeviceFacts>&, double) {}
void RolloutEngine::Tick(double) {}
std::vector<std::vector<std::string>> RolloutEngine::TakeDispatches() { return {}; }
bool RolloutEngine::WantsScan() const { return false; }
bool RolloutEngine::Finished() const { return false; }
bool RolloutEngine::Succeeded() const { return false; }
size_t RolloutEngine::Count(RolloutState) const { return 0; }
std::optional<double> RolloutEngine::SecondsLeft(double) const { return std::nullopt; }
std::vector<RolloutTarget> RolloutEngine::RetryTargets() const { return {}; }
bool VersionMatches(const std::string&, const std::string&) { return false; }

}  // namespace kelmora::core
