// The handover report: its HTML holds what it must and escapes device texts;
// headless Chromium renders it (PNG and PDF) and finds the device table.
#include "core/commissioning_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

namespace kelmora::core {
namespace {

namespace fs = std::filesystem;

// Builds two rings of five devices, one device outside any ring and two journal records. The ring
// facts and the device rows are filled from the same values, so the ring drawing and the table
// agree.
CommissioningReport SampleReport() {
    CommissioningReport r;
    r.site = "Water works Nordhafen, hall B";
    r.createdWall = 1798900212;
    // One hour before the report's own time, 14:30:12 UTC on 2027-01-02, so both changes below, at
    // 13:40 and 14:10, lie within the period.
    r.periodFromWall = 1798896612;
    r.periodToWall = 1798900212;
    r.user = "ana";
    r.host = "field-pc-7";
    r.program = "veyra";
    r.adapter = "eth1";
    std::vector<RolloutDeviceFacts> facts;
    for (int ring = 1; ring <= 2; ++ring)
        for (int i = 1; i <= 5; ++i) {
            RolloutDeviceFacts f;
            char mac[32], ip[32];
            // Ring and position are both in the addresses: ring 2, device 4 is 02-4B-4D-09-02-04
            // at 10.9.2.14. A failed check thus names its device.
            std::snprintf(mac, sizeof mac, "02-4B-4D-09-%02d-%02d", ring, i);
            std::snprintf(ip, sizeof ip, "10.9.%d.%d", ring, 10 + i);
            f.mac = mac;
            f.ip = ip;
            f.model = i == 1 ? "KM-R16" : "KM-R8";
            f.version = "3.2.0";
            f.location = "Hall B cabinet " + std::to_string(i);
            f.ringRole = i == 1 ? 1 : 2;
            f.ringNo = ring;
            f.ringOrder = i;
            f.portALink = f.portBLink = true;
            // Ring 1 has its links up and one blocking port, at device 3, which must be summed up
            // as closed with one open point and not as broken.
            f.portBBlocking = ring == 1 && i == 3;
            if (ring == 2 && i == 4)
                f.portBLink = false;  // ring 2 is broken between 4 and 5
            facts.push_back(f);
            // The row is filled by position and its fields are texts, so two values in the wrong
            // order would still compile. The order is MAC, address, mask, gateway, model, version,
            // location, ring, position, result.
            r.devices.push_back({f.mac, f.ip, "255.255.255.0", "10.9.0.1", f.model, f.version,
                                 f.location, std::to_string(ring), std::to_string(i), "SUCCESS"});
        }
    // This device is left out of the facts, so the report still has two rings. Its model holds
    // markup, which the page must show as text.
    r.devices.push_back({"02-4B-4D-00-00-99", "10.9.0.99", "255.255.255.0", "10.9.0.1",
                         "<script>x</script>", "3.1.4", "=cmd|' /C calc'!A0", "", "", "FAIELD"});
    // Called once the loop has gathered both rings, since the links and the summary of a ring
    // depend on its members together.
    r.rings = RingsFromFacts(facts);
    r.changes.push_back(nlohmann::json::parse(R"({"time":"2027-01-02T13:40:00.000Z",
        "category":"change","type":"ip_set","result":"taken","device":"02-4B-4D-09-01-02",
        "program":"veyra","user":"ana","details":{"path":302,"old_ip":"192.168.0.2","ip":"10.9.1.12"}})"));
    // The job failed as a whole although one of its two devices was done. The other has an empty
    // version_after and a reason, and the page must show that reason and the name of the job's
    // report file.
    r.changes.push_back(nlohmann::json::parse(R"({"time":"2027-01-02T14:10:00.000Z",
        "category":"change","type":"firmware_job","result":"failed","device":"",
        "program":"veyra","user":"ana","details":{"images":[{"path":"/srv/fw/KM-R8-3.2.0.bin",
        "name":"KM-R8","version":"3.2.0","sha256":"9f2c"}],"report":"/home/ana/.local/share/kelmora/reports/firmware-20270102-151000.json",
        "devices":[{"mac":"02-4B-4D-09-01-02","ip":"10.9.1.12","version_before":"3.1.4","version_after":"3.2.0","result":"Done","reason":""},
                   {"mac":"02-4B-4D-09-02-05","ip":"10.9.2.15","version_before":"3.1.4","version_after":"","result":"Failed","reason":"stopped answering while downloading"}]}})"));
    r.chainHead = "bfb0f56376499f0573c0cb1a74104d73803c81af79edb44b79c75cfadccef075";
    r.chainRecords = 42;
    return r;
}

TEST(CommissioningReport, HoldsItsPartsAndEscapesDeviceTexts) {
    const CommissioningReport r = SampleReport();
    ASSERT_EQ(r.rings.size(), 2u);
    EXPECT_EQ(r.rings[0].summary, "closed, one open point");
    // Links are counted from 0, so index 3 is the one between devices 4 and 5, where device 4 has
    // port B down.
    EXPECT_EQ(r.rings[1].links[3], ReportLinkState::kDown);
    EXPECT_NE(r.rings[1].summary.find("BROKEN"), std::string::npos);
    const std::string html = CommissioningReportHtml(r);
    // The texts come from different parts of the report: site, host, adapter, device table, ring
    // drawing, firmware job and chain checksum. A part left out is named in the failure message.
    for (const char* part : {"Water works Nordhafen", "field-pc-7", "eth1", "02-4B-4D-09-02-05",
                             "255.255.255.0", "<svg", "stopped answering while downloading",
                             "firmware-20270102-151000.json", r.chainHead.c_str()})
        EXPECT_NE(html.find(part), std::string::npos) << part;
    // No script tag may appear at all, so the page itself must do without scripts for this check
    // to hold.
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;"), std::string::npos);
    // Self-contained: nothing to fetch.
    EXPECT_EQ(html.find("http://"), std::string::npos) << "only the SVG namespace may be a URL";
    // Without a src attribute, pictures must be part of the page, as the inline SVG is. The report
    // can then be passed on as a single file.
    EXPECT_EQ(html.find("src="), std::string::npos);
    EXPECT_EQ(html.find("<link"), std::string::npos);
}

// Returns the first of the two paths that can be executed, or an empty string, on which the
// rendering test skips itself instead of failing.
std::string Chromium() {
    for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (::access(p, X_OK) == 0)
            return p;
    return {};
}

// std::system returns a wait status, not the exit code, so the code has to be taken out of it. A
// command ended by a signal gives -1 and cannot pass for success.
int RunShell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CommissioningReport, RendersInHeadlessChromium) {
    const std::string chromium = Chromium();
    if (chromium.empty())
        GTEST_SKIP() << "chromium is not installed (scripts/setup installs it)";
    // mkdtemp writes the final name into its argument, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/report-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string html = dir + "/report.html";
    std::string error;
    ASSERT_TRUE(WriteReportFile(html, CommissioningReportHtml(SampleReport()), &error)) << error;
    // Its own profile, no network: a file URL that needs nothing else.
    const std::string common = chromium +
                               " --headless --no-sandbox --disable-gpu --no-first-run "
                               "--disable-extensions --user-data-dir=" +
                               dir + "/profile ";
    // This prints the document as the browser has parsed it, so the checks below show that the
    // table survived parsing, which a search in the written HTML would not.
    ASSERT_EQ(
        RunShell(common + "--dump-dom file://" + html + " > " + dir + "/dom.html 2>/dev/null"), 0);
    std::ifstream in(dir + "/dom.html");
    std::stringstream dom;
    dom << in.rdbuf();
    EXPECT_NE(dom.str().find("<table class=\"devices\">"), std::string::npos);
    EXPECT_NE(dom.str().find("02-4B-4D-09-02-05"), std::string::npos);
    // KELMORA_REPORT_SHOT sets where the picture goes. A path outside the test's folder survives
    // the clean-up at the end.
    const std::string png = std::getenv("KELMORA_REPORT_SHOT") ? std::getenv("KELMORA_REPORT_SHOT")
                                                               : dir + "/report.png";
    ASSERT_EQ(RunShell(common + "--hide-scrollbars --window-size=1100,1500 --screenshot=" + png +
                       " file://" + html + " >/dev/null 2>&1"),
              0);
    // Only a lower bound on the size: it shows that something was drawn, not that the page looks
    // right.
    EXPECT_GT(fs::file_size(png), 20000u);
    const std::string pdf = dir + "/report.pdf";
    ASSERT_EQ(RunShell(common + "--print-to-pdf=" + pdf + " --no-pdf-header-footer file://" + html +
                       " >/dev/null 2>&1"),
              0);
    EXPECT_GT(fs::file_size(pdf), 10000u);
    // A failed ASSERT returns before this point, so the folder then stays for a look at its files
    // even without KELMORA_REPORT_KEEP.
    if (!std::getenv("KELMORA_REPORT_KEEP"))
        fs::remove_all(dir);
    else
        std::fprintf(stderr, "kept %s\n", dir.c_str());
}

}  // namespace
}  // namespace kelmora::core
