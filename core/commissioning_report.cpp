/*
 * Builds the handover report as one HTML string and gathers part of what goes into it.
 * RingsFromFacts groups device facts into rings, FillJournalPart adds the journal's records and
 * the state of its chain, and CommissioningReportHtml turns the finished struct into the page, so
 * it has to come last. Variable text is held plain in the struct and escaped by Html, directly or
 * through Cell, where it enters the markup. The site name lives in a small file beside the
 * journal.
 */
#include "core/commissioning_report.h"

#include "core/journal_chain.h"
#include "core/journal_files.h"
#include "core/journal_query.h"
#include "core/user_files.h"
#include "platform/private_files.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>

namespace kelmora::core {

namespace {

// The result goes into element text and into double-quoted attributes such as aria-label, so
// quotes are replaced as well as brackets. A single pass keeps the ampersand of a new entity from
// being escaped again, but text already escaped would be, so apply this once per value.
std::string Html(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The dash is markup and stays outside Html, which would turn its ampersand into visible text.
std::string Cell(const std::string& text) {
    return "<td>" + (text.empty() ? std::string("&ndash;") : Html(text)) + "</td>";
}

// Rounds down, not toward zero, so that -0.5 becomes second -1 and not 0. If localtime_r fails,
// the zeroed buffer gives an empty string.
std::string LocalText(double wall, const char* format = "%Y-%m-%d %H:%M:%S") {
    const std::time_t t = static_cast<std::time_t>(std::floor(wall));
    std::tm local{};
    char text[64] = {};
    if (::localtime_r(&t, &local))
        std::strftime(text, sizeof text, format, &local);
    return text;
}

std::string Num(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

const char* LinkColour(ReportLinkState s) {
    switch (s) {
        case ReportLinkState::kForwarding:
            return "#2e7d32";
        case ReportLinkState::kBlocked:
            return "#ef6c00";
        case ReportLinkState::kDown:
            return "#c62828";
    }
    return "#2e7d32";
}

// The switches on a circle in ring order, the links between neighbours.
std::string RingSvg(const ReportRing& ring) {
    const size_t n = ring.switches.size();
    const double w = 520, h = n > 8 ? 440 : 360, cx = w / 2, cy = h / 2;
    // The 58 units kept free leave room for the boxes, which reach 22 up and down from their
    // centre. With 2 to 8 switches the radius is min(260, 180) - 58 = 122, with more it is 220 -
    // 58 = 162. A lone switch sits in the centre.
    const double r = n <= 1 ? 0 : std::min(cx, cy) - 58;
    std::vector<std::pair<double, double>> at(n);
    for (size_t i = 0; i < n; ++i) {
        // Starting at -90 degrees puts the first switch at the top, and because y grows downwards
        // in SVG the rest follow clockwise. With 4 switches the first lies at (260, 58) and the
        // second at (382, 180).
        const double a = -M_PI / 2 + 2 * M_PI * double(i) / double(std::max<size_t>(n, 1));
        at[i] = {cx + r * std::cos(a), cy + r * std::sin(a)};
    }
    std::string svg = "<svg viewBox=\"0 0 " + Num(w) + " " + Num(h) + "\" width=\"" + Num(w) +
                      "\" height=\"" + Num(h) + "\" role=\"img\" aria-label=\"" + Html(ring.title) +
                      "\">";
    // Links are drawn before the boxes so that the boxes cover the line ends. The modulo leads the
    // last link back to the first switch. There must not be more links than switches, because the
    // link's index also picks a position.
    for (size_t i = 0; i < ring.links.size() && n > 1; ++i) {
        const auto [x1, y1] = at[i];
        const auto [x2, y2] = at[(i + 1) % n];
        const ReportLinkState s = ring.links[i];
        svg += "<line x1=\"" + Num(x1) + "\" y1=\"" + Num(y1) + "\" x2=\"" + Num(x2) + "\" y2=\"" +
               Num(y2) + "\" stroke=\"" + LinkColour(s) + "\" stroke-width=\"5\"" +
               (s == ReportLinkState::kForwarding ? "" : " stroke-dasharray=\"10 6\"") + "/>";
        if (s == ReportLinkState::kDown) {
            const double mx = (x1 + x2) / 2, my = (y1 + y2) / 2;
            svg += "<path d=\"M" + Num(mx - 9) + " " + Num(my - 9) + " L" + Num(mx + 9) + " " +
                   Num(my + 9) + " M" + Num(mx + 9) + " " + Num(my - 9) + " L" + Num(mx - 9) + " " +
                   Num(my + 9) + "\" stroke=\"#c62828\" stroke-width=\"4\"/>";
        }
    }
    for (size_t i = 0; i < n; ++i) {
        const ReportRingSwitch& s = ring.switches[i];
        const auto [x, y] = at[i];
        // Master is tested before late, so a late master keeps its gold edge; the pale red fill
        // and the dashes still show that it is late.
        svg += "<g><rect x=\"" + Num(x - 50) + "\" y=\"" + Num(y - 22) +
               "\" width=\"100\" height=\"44\" rx=\"7\" fill=\"" +
               (s.late ? "#fdecea" : "#eef3fb") + "\" stroke=\"" +
               (s.master ? "#c9a227"
                : s.late ? "#c62828"
                         : "#4a5f80") +
               "\" stroke-width=\"" + (s.master ? "4" : "2") + "\"" +
               (s.late ? " stroke-dasharray=\"6 4\"" : "") + "/>";
        svg += "<text x=\"" + Num(x) + "\" y=\"" + Num(y - 4) +
               "\" text-anchor=\"middle\" font-size=\"12\" font-weight=\"bold\">" +
               Html(s.model.empty() ? s.mac : s.model) + (s.master ? " (M)" : "") + "</text>";
        svg += "<text x=\"" + Num(x) + "\" y=\"" + Num(y + 12) +
               "\" text-anchor=\"middle\" font-size=\"11\">" + Html(s.ip) + "</text></g>";
    }
    return svg + "</svg>";
}

// Some rules depend on column positions: the seventh column of the devices table, Location, may
// wrap while its neighbours may not, and Time and By are kept on one line as the first and last
// columns of the changes table. Moving a column means changing these rules too. In print, three
// drawings of 84 mm with padding and gaps take about 270 mm of the 273 mm between the page
// margins.
const char* kStyle = R"(
@page { size: A4 landscape; margin: 12mm; }
body { font-family: "DejaVu Sans", "Noto Sans", Arial, sans-serif; font-size: 10.5pt; color: #1d2430; margin: 0 auto; max-width: 1100px; padding: 16px; }
h1 { font-size: 20pt; margin: 0 0 2px 0; }
h2 { font-size: 13.5pt; margin: 22px 0 8px 0; border-bottom: 2px solid #4a5f80; padding-bottom: 3px; break-after: avoid; }
.site { font-size: 13pt; color: #4a5f80; margin-bottom: 12px; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; padding: 3px 6px; border-bottom: 1px solid #d5dbe5; vertical-align: top; }
th { background: #eef3fb; font-weight: 600; }
thead { display: table-header-group; }
tr { break-inside: avoid; }
table.meta { width: auto; }
table.meta th { background: none; padding-right: 18px; }
td.mono, .mono { font-family: "DejaVu Sans Mono", monospace; font-size: 9.5pt; }
.rings { display: flex; flex-wrap: wrap; gap: 12px; }
figure { margin: 0; break-inside: avoid; border: 1px solid #d5dbe5; border-radius: 6px; padding: 6px; }
figcaption { font-weight: 600; }
.summary { font-weight: normal; color: #4a5f80; }
.bad { color: #c62828; font-weight: 600; }
.ok { color: #2e7d32; font-weight: 600; }
.legend span { display: inline-block; margin-right: 14px; }
.legend i { display: inline-block; width: 22px; height: 0; border-top: 4px solid; vertical-align: middle; margin-right: 4px; }
footer { margin-top: 24px; font-size: 9pt; color: #4a5f80; }
td.mono { white-space: nowrap; }
table.devices td, table.changes td:first-child, table.changes td:last-child { white-space: nowrap; }
table.devices td:nth-child(7) { white-space: normal; }
figure svg { max-width: 100%; height: auto; }
@media print {
  body { padding: 0; max-width: none; font-size: 8.5pt; }
  td.mono, .mono { font-size: 8pt; }
  th, td { padding: 2px 4px; }
  figure svg { width: 84mm; }
}
)";

std::string DevicesTable(const std::vector<ReportDevice>& devices) {
    std::string out =
        "<table class=\"devices\"><thead><tr><th>MAC</th><th>IP</th><th>Mask</th><th>Gateway</th>"
        "<th>Model</th><th>Version</th><th>Location</th><th>Ring</th><th>Order</th><th>State</th>"
        "</tr></thead><tbody>";
    for (const ReportDevice& d : devices) {
        out += "<tr><td class=\"mono\">" + Html(d.mac) + "</td>" + Cell(d.ip) + Cell(d.mask) +
               Cell(d.gateway) + Cell(d.model) + Cell(d.version) + Cell(d.location) + Cell(d.ring) +
               Cell(d.order) + Cell(d.state) + "</tr>";
    }
    if (devices.empty())
        out += "<tr><td colspan=\"10\">No device was listed.</td></tr>";
    return out + "</tbody></table>";
}

std::string ChangesTable(const std::vector<nlohmann::json>& changes) {
    std::string out =
        "<table class=\"changes\"><thead><tr><th>Time</th><th>Change</th><th>Result</th>"
        "<th>Device</th><th>Details</th><th>By</th></tr></thead><tbody>";
    // Counts rows written, not records read, since a period holding other categories alone still
    // needs the row that says so.
    size_t shown = 0;
    for (const nlohmann::json& c : changes) {
        if (c.value("category", "") != "change")
            continue;
        ++shown;
        const std::string result = c.value("result", "");
        const bool bad = result == "failed" || result == "did not take" || result == "not seen";
        out += "<tr>" + Cell(JournalLocalTime(c)) + Cell(c.value("type", "")) + "<td" +
               (bad ? " class=\"bad\"" : "") + ">" + Html(result) + "</td>" +
               "<td class=\"mono\">" + Html(c.value("device", "")) + "</td>" +
               // A firmware job's images and devices have a section of their own.
               Cell(c.value("type", "") == "firmware_job"
                        ? std::string("see Firmware below")
                        : JournalDetailsText(c.value("details", nlohmann::json::object()))) +
               Cell(c.value("program", "") + ", " + c.value("user", "")) + "</tr>";
    }
    if (shown == 0)
        out += "<tr><td colspan=\"6\">No change was made in this period.</td></tr>";
    return out + "</tbody></table>";
}

// Picks jobs by their type alone. Images, report or devices that are missing or of another JSON
// type are left out, and the job still gets its heading and table head.
std::string FirmwareSection(const std::vector<nlohmann::json>& changes) {
    std::string out;
    for (const nlohmann::json& c : changes) {
        if (c.value("type", "") != "firmware_job")
            continue;
        const nlohmann::json d = c.value("details", nlohmann::json::object());
        out += "<h3>" + Html(JournalLocalTime(c)) + " &middot; " + Html(c.value("result", "")) +
               "</h3><p>";
        // The contains test comes first because operator[] on a const JSON object must not be
        // given a missing key.
        if (d.contains("images") && d["images"].is_array())
            for (const auto& image : d["images"])
                if (image.is_object())
                    out += "Image " + Html(image.value("path", "")) + ": " +
                           Html(image.value("name", "")) + " " + Html(image.value("version", "")) +
                           " <span class=\"mono\">sha256 " + Html(image.value("sha256", "")) +
                           "</span><br>";
        if (d.contains("report") && d["report"].is_string())
            out += "Job report: <span class=\"mono\">" + Html(d["report"].get<std::string>()) +
                   "</span>";
        out +=
            "</p><table><thead><tr><th>MAC</th><th>IP</th><th>Before</th><th>After</th>"
            "<th>Result</th><th>Reason</th></tr></thead><tbody>";
        if (d.contains("devices") && d["devices"].is_array())
            for (const auto& dev : d["devices"]) {
                if (!dev.is_object())
                    continue;
                const std::string result = dev.value("result", "");
                out += "<tr><td class=\"mono\">" + Html(dev.value("mac", "")) + "</td>" +
                       Cell(dev.value("ip", "")) + Cell(dev.value("version_before", "")) +
                       Cell(dev.value("version_after", "")) + "<td class=\"" +
                       (result == "Done" ? "ok" : "bad") + "\">" + Html(result) + "</td>" +
                       Cell(dev.value("reason", "")) + "</tr>";
            }
        out += "</tbody></table>";
    }
    return out.empty() ? "<p>No firmware job ran in this period.</p>" : out;
}

}  // namespace

// The map yields the rings in ascending number. Members are pointers into `devices`, which must
// stay unchanged while this runs; the rings returned hold their own strings.
std::vector<ReportRing> RingsFromFacts(const std::vector<RolloutDeviceFacts>& devices) {
    std::map<int, std::vector<const RolloutDeviceFacts*>> byRing;
    for (const RolloutDeviceFacts& d : devices)
        if (d.InRing())
            byRing[d.ringNo].push_back(&d);
    std::vector<ReportRing> rings;
    for (auto& [number, members] : byRing) {
        // Neighbours in this order are taken to be linked. Members with equal ringOrder keep the
        // order of the input.
        std::stable_sort(members.begin(), members.end(),
                         [](auto* a, auto* b) { return a->ringOrder < b->ringOrder; });
        ReportRing ring;
        char title[32];
        std::snprintf(title, sizeof title, "Ring %02d", number);
        ring.title = title;
        int down = 0, blocked = 0;
        for (size_t i = 0; i < members.size(); ++i) {
            const RolloutDeviceFacts& a = *members[i];
            ring.switches.push_back({a.mac, a.ip, a.model, a.ringRole == 1, false, 0, 0});
            // With one member the modulo below would link the switch to itself.
            if (members.size() < 2)
                continue;
            const RolloutDeviceFacts& b = *members[(i + 1) % members.size()];
            ReportLinkState s = ReportLinkState::kForwarding;
            // Port B of one switch faces port A of the next; in a ring of 3 the pairs are 0B-1A,
            // 1B-2A and 2B-0A. Down is tested first, so a link that is lost at one end and
            // blocking at the other counts once, as down.
            if (!a.portBLink || !b.portALink)
                s = ReportLinkState::kDown, ++down;
            else if (a.portBBlocking || b.portABlocking)
                s = ReportLinkState::kBlocked, ++blocked;
            ring.links.push_back(s);
        }
        // Down links outrank blocking ones: with one of each the text is "BROKEN: 1 link(s) down"
        // and the blocking one goes unmentioned. With none down, one blocking link is the expected
        // open point, while 0 or 2 give "every link up, 0 blocking" or "every link up, 2
        // blocking".
        ring.summary = members.size() < 2 ? "one switch"
                       : down > 0         ? "BROKEN: " + std::to_string(down) + " link(s) down"
                       : blocked == 1     ? "closed, one open point"
                                      : "every link up, " + std::to_string(blocked) + " blocking";
        rings.push_back(std::move(ring));
    }
    return rings;
}

// The device list, the rings and the journal part must be filled before this call. chainOk starts
// as true, so a struct without its journal part would read as an empty journal with a whole chain.
std::string CommissioningReportHtml(const CommissioningReport& r) {
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">";
    out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
    out += "<title>Commissioning report " + Html(r.site) + " " +
           Html(LocalText(r.createdWall, "%Y-%m-%d")) + "</title><style>" + kStyle +
           "</style></head><body>";
    out += "<h1>Commissioning report</h1><div class=\"site\">" +
           Html(r.site.empty() ? std::string("(no site name)") : r.site) + "</div>";
    out += "<table class=\"meta\">";
    // Appends a row to whatever table is open in `out`, so calls must fall between a table's
    // opening and closing tags. The value is escaped but the key is not, so pass a literal.
    auto meta = [&](const char* k, const std::string& v, bool mono = false) {
        out += std::string("<tr><th>") + k + "</th><td" + (mono ? " class=\"mono\"" : "") + ">" +
               Html(v) + "</td></tr>";
    };
    meta("Date", LocalText(r.createdWall, "%Y-%m-%d %H:%M %Z"));
    meta("User", r.user);
    meta("Host", r.host);
    meta("Adapter", r.adapter.empty() ? "(none chosen)" : r.adapter);
    meta("Changes since", LocalText(r.periodFromWall) + " until " + LocalText(r.periodToWall));
    meta("Devices", std::to_string(r.devices.size()));
    out += "</table>";
    out += "<h2>Devices</h2>" + DevicesTable(r.devices);
    out += "<h2>Rings</h2>";
    if (r.rings.empty()) {
        out += "<p>No ring was seen.</p>";
    } else {
        // The legend repeats the colours of LinkColour and names the master edge of RingSvg, so a
        // change there has to be made here too.
        out +=
            "<p class=\"legend\"><span><i style=\"border-color:#2e7d32\"></i>forwarding</span>"
            "<span><i style=\"border-color:#ef6c00;border-top-style:dashed\"></i>blocking "
            "(the open point)</span><span><i style=\"border-color:#c62828;border-top-style:"
            "dashed\"></i>link down</span><span>gold edge: ring master</span></p>";
        out += "<div class=\"rings\">";
        for (const ReportRing& ring : r.rings)
            out += "<figure>" + RingSvg(ring) + "<figcaption>" + Html(ring.title) +
                   " <span class=\"summary\">" + Html(ring.summary) +
                   "</span></figcaption></figure>";
        out += "</div>";
    }
    out += "<h2>Changes</h2>" + ChangesTable(r.changes);
    out += "<h2>Firmware</h2>" + FirmwareSection(r.changes);
    out += "<h2>Journal</h2><table class=\"meta\">";
    meta("Checksum", r.chainHead.empty() ? "(empty journal)" : r.chainHead, true);
    meta("Records", std::to_string(r.chainRecords));
    meta("Chain", r.chainOk ? "whole" : "BROKEN: " + r.chainProblem);
    out +=
        "</table><p>The checksum is the hash of the journal's newest record when this "
        "report was made; <span class=\"mono\">veyractl journal --verify --head CHECKSUM"
        "</span> shows that no record up to it was changed or removed since.</p>";
    out += "<footer>Made by " + Html(r.program) + " on " + Html(r.host) + ", " +
           Html(LocalText(r.createdWall)) + ".</footer></body></html>\n";
    return out;
}

// User, host and creation time are set just where the caller left them empty or 0; the period, the
// records and the chain's state are set on each call.
bool FillJournalPart(CommissioningReport* report, const std::string& journalPath, int keepFiles,
                     double fromWall, std::string* error) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const double nowWall = double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    if (report->createdWall == 0)
        report->createdWall = nowWall;
    report->periodFromWall = fromWall;
    report->periodToWall = nowWall;
    if (report->user.empty())
        report->user = UserName();
    if (report->host.empty())
        report->host = HostName();
    std::string readError;
    // The files are read once, and both the chain check and the records work from these texts, so
    // the two describe the same state even if the journal grows meanwhile.
    const std::vector<JournalFileText> files = ReadJournalFiles(journalPath, &readError);
    // Raising keepFiles to at least 1 before the cast also keeps a negative count from turning
    // into a huge size_t.
    const ChainCheck check = VerifyJournal(files, size_t(std::max(keepFiles, 1)));
    report->chainHead = check.head;
    report->chainRecords = check.records;
    report->chainOk = check.Ok();
    // Just the first break is reported, as file:line: what. front() relies on a check that is not
    // Ok having at least one break.
    if (!check.Ok())
        report->chainProblem = check.breaks.front().file + ":" +
                               std::to_string(check.breaks.front().line) + ": " +
                               check.breaks.front().what;
    JournalFilter filter;
    filter.since = fromWall;
    report->changes = ReadJournalRecords(files, filter);
    // The read error is tested last, so on false the report already holds what could be read. On
    // success *error is left untouched.
    if (!readError.empty()) {
        *error = readError;
        return false;
    }
    return true;
}

namespace {
// A journal at /a/b/journal gives /a/b/site-name. Without a folder part the path is empty, which
// WriteSiteName takes as a failure.
std::string SiteNamePath() {
    const std::string journal = JournalPath();
    const size_t slash = journal.rfind('/');
    return slash == std::string::npos ? std::string() : journal.substr(0, slash) + "/site-name";
}
}  // namespace

std::string ReadSiteName() {
    std::ifstream in(SiteNamePath());
    std::string line;
    std::getline(in, line);
    return line;
}

bool WriteSiteName(const std::string& name) {
    const std::string path = SiteNamePath();
    std::string error;
    if (path.empty() || !platform::MakePrivateFolders(path.substr(0, path.rfind('/')), &error))
        return false;
    // Line breaks become blanks because ReadSiteName takes just the first line, and would bring
    // back a name of two lines cut short.
    std::string line = name;
    for (char& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    return WriteReportFile(path, line + "\n", &error);
}

bool WriteReportFile(const std::string& path, const std::string& text, std::string* error) {
    if (platform::WritePrivateFile(path, text))
        return true;
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
}

}  // namespace kelmora::core
