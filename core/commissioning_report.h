// The handover report: one self-contained HTML file (inline CSS, the rings
// as inline SVG, nothing fetched) that prints well to PDF. The window's
// "Commissioning report…" and veyractl report fill it alike.
#pragma once

#include "core/rollout_facts.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace kelmora::core {

struct ReportDevice {
    std::string mac, ip, mask, gateway, model, version, location, ring, order, state;
};

enum class ReportLinkState { kForwarding, kBlocked, kDown };

struct ReportRingSwitch {
    std::string mac, ip, model;
    bool master = false;
    bool late = false;              // its texts are the last it sent
    unsigned portA = 0, portB = 0;  // 0: not known
};

// Switches in ring order; links[i] joins switches[i] to switches[i+1] (the
// last one back to the first). No links when the order is not known.
struct ReportRing {
    std::string title, summary;
    std::vector<ReportRingSwitch> switches;
    std::vector<ReportLinkState> links;
};

struct CommissioningReport {
    std::string site;
    double createdWall = 0;  // seconds since 1970
    double periodFromWall = 0, periodToWall = 0;
    std::string user, host, program, adapter;
    std::vector<ReportDevice> devices;
    std::vector<ReportRing> rings;
    std::vector<nlohmann::json> changes;  // journal records in the period, oldest first
    std::string chainHead;                // the journal's checksum as the report was made
    size_t chainRecords = 0;
    bool chainOk = true;
    std::string chainProblem;  // the first break, when not ok
};

// The rings of the scan's link-layer devices as the rollout facts give them:
// a ring per number, members by order, a link down when an end's link is
// Off, blocked when an end blocks. The facts carry no port numbers.
std::vector<ReportRing> RingsFromFacts(const std::vector<RolloutDeviceFacts>& devices);

std::string CommissioningReportHtml(const CommissioningReport& report);

// Fills the journal's part: the records from `fromWall` on (and the period
// up to now), the chain's checksum and whether it is whole. False with
// *error when the journal cannot be read; a journal never written is empty.
bool FillJournalPart(CommissioningReport* report, const std::string& journalPath, int keepFiles,
                     double fromWall, std::string* error);

// The site's name, asked once and remembered for both programs: one line in
// the state folder beside the journal (site-name).
std::string ReadSiteName();
bool WriteSiteName(const std::string& name);

// Writes the text to `path` whole or not at all (platform::WritePrivateFile),
// mode 0600; false with *error set.
bool WriteReportFile(const std::string& path, const std::string& text, std::string* error);

}  // namespace kelmora::core
