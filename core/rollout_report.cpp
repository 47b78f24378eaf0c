// Placeholder bodies until the report lands; the interface is final.
#include "core/rollout_report.h"

namespace kelmora::core {
std::string ReportFolder(const std::string&, const std::string&) { return {}; }
std::string ReportFolder() { return {}; }
std::string ReportJson(const RolloutReport&) { return {}; }
std::string ReportCsv(const RolloutReport&) { return {}; }
std::string WriteReport(const RolloutReport&, const std::string&, double, std::string* error) {
    *error = "not written";
    return {};
}
}  // namespace kelmora::core
