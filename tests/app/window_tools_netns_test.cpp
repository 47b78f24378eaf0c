// The window's tools against a simulated fleet: the test process enters side
// A of a veth pair before Qt starts and runs the window there (hidden), with
// veyra-devsim on side B. The ring view draws the fleet's two rings from the
// rows a real scan wrote; an address plan readdresses devices over the wire;
// a scan that hears nothing names why.
//
// KELMORA_RING_SCREENSHOT=FILE.png saves the ring view (the README's picture),
// KELMORA_PLAN_SCREENSHOT=FILE.png the plan dialog with its outcomes; the
// offscreen screen is 1366x768, so the ring view is sized as there.
#include "app/device_list_view.h"
#include "app/ring_view.h"
#include "app/veyradlg.h"
#include "netns.h"
#include "window_tests_main.h"

#include <QAction>
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kelmora::app::CveyraDlg;

kelmora::netns::NetnsPair* g_net = nullptr;
fs::path g_dir;

double Since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Waits (generously) until cond holds, serving the window meanwhile.
template <typename Cond>
bool WaitFor(Cond cond, double seconds) {
    const auto start = Clock::now();
    while (!cond()) {
        if (Since(start) > seconds)
            return false;
        QTest::qWait(50);
    }
    return true;
}

void StartScan(CveyraDlg& dlg) {
    const std::string adapter = "{" + g_net->ifA() + "}";
    dlg.OnCopyData(0, 108, reinterpret_cast<const uint8_t*>(adapter.data()), adapter.size());
}

TEST(WindowToolsNetns, RingViewDrawsTheFleetsRings) {
    CveyraDlg::Options options;
    options.commandLine = "h";
    CveyraDlg dlg(options);
    StartScan(dlg);
    ASSERT_TRUE(dlg.TimerRunning(2)) << "the scan did not start";
    ASSERT_TRUE(WaitFor([&] { return dlg.deviceList()->RowCount() == 11; }, 20))
        << dlg.deviceList()->RowCount() << " rows";

    dlg.findChild<QAction*>(QStringLiteral("ringView"))->trigger();
    kelmora::app::RingViewDialog* view = dlg.ringView();
    ASSERT_NE(view, nullptr);
    // The picture follows the next refresh, whatever the list held at open.
    const auto& picture = view->pictureWidget()->picture();
    ASSERT_TRUE(WaitFor([&] { return picture.rings.size() == 2; }, 10));
    EXPECT_EQ(picture.rings[0].switches.size(), 5u);
    EXPECT_EQ(picture.rings[0].health, kelmora::app::RingHealth::kClosedOpenAt);
    EXPECT_EQ(kelmora::app::RingSummary(picture.rings[0]),
              "closed, open point at port 15 of KM-R16 192.168.10.11");
    EXPECT_EQ(picture.rings[1].health, kelmora::app::RingHealth::kBroken);
    EXPECT_EQ(kelmora::app::RingSummary(picture.rings[1]),
              "BROKEN: link down between port 8 of KM-R8 192.168.10.22 and port 7 of KM-R8 "
              "192.168.10.23");
    EXPECT_EQ(picture.apart.size(), 2u);

    if (const char* path = std::getenv("KELMORA_RING_SCREENSHOT")) {
        view->FitToPicture();
        QTest::qWait(200);
        EXPECT_TRUE(view->grab().save(QString::fromUtf8(path))) << path;
    }
    dlg.OnCopyData(0, 102, nullptr, 0);
}

// "Apply address plan" over the wire: one access switch takes its new
// address (the list shows it), one answers the request but keeps its own
// (ip_set = ignore in the fleet file), and one planned MAC is absent.
TEST(WindowToolsNetns, PlanAppliedToTheFleet) {
    CveyraDlg::Options options;
    options.commandLine = "h";
    CveyraDlg dlg(options);
    StartScan(dlg);
    ASSERT_TRUE(dlg.TimerRunning(2)) << "the scan did not start";
    auto& list = *dlg.deviceList();
    ASSERT_TRUE(WaitFor([&] { return list.RowCount() == 11; }, 20)) << list.RowCount() << " rows";

    const fs::path plan = g_dir / "plan.csv";
    std::ofstream(plan) << "mac,ip,mask,gateway\n"
                           "02-4B-4D-30-00-01,192.168.10.151,255.255.255.0,192.168.10.1\n"
                           "02-4B-4D-30-00-02,192.168.10.152,255.255.255.0,192.168.10.1\n"
                           "02-4B-4D-99-00-01,192.168.10.153,255.255.255.0,192.168.10.1\n";
    dlg.OnApplyPlan(QString::fromStdString(plan.string()));
    kelmora::app::AddressPlanDialog* dialog = dlg.planDialog();
    ASSERT_NE(dialog, nullptr);
    using A = kelmora::devlink::PlanAction;
    ASSERT_EQ(dialog->steps().size(), 3u);
    EXPECT_EQ(dialog->steps()[0].action, A::kSend);
    EXPECT_EQ(dialog->steps()[1].action, A::kSend);
    EXPECT_EQ(dialog->steps()[2].action, A::kNotPresent);
    ASSERT_TRUE(dialog->Apply());
    ASSERT_TRUE(WaitFor([&] { return dialog->judged(); }, 30)) << dialog->summary().toStdString();
    using O = kelmora::devlink::PlanOutcome;
    EXPECT_EQ(dialog->outcomes(), (std::vector<O>{O::kApplied, O::kDidNotTake, O::kNotSeen}))
        << dialog->summary().toStdString();
    const int row = list.FindRowByMac("02-4B-4D-30-00-01");
    ASSERT_GE(row, 0);
    EXPECT_EQ(list.ColumnText(row, kelmora::devlink::kListColIp), "192.168.10.151");
    EXPECT_EQ(list.ColumnText(list.FindRowByMac("02-4B-4D-30-00-02"), kelmora::devlink::kListColIp),
              "192.168.10.102");
    if (const char* path = std::getenv("KELMORA_PLAN_SCREENSHOT")) {
        EXPECT_TRUE(dialog->grab().save(QString::fromUtf8(path))) << path;
    }
    dlg.OnCopyData(0, 102, nullptr, 0);
}

// A scan that hears nothing names why in status pane 0: a rule on side A's
// ingress drops the device protocol's frames; once it is gone and the
// devices answer, the hint goes.
TEST(WindowToolsNetns, EmptyScanNamesItsLikelyCause) {
    const std::string table = "kelmora_hint_test";
    const std::string rules = "table netdev " + table +
                              " { chain in { type filter hook ingress device \"" + g_net->ifA() +
                              "\" priority 0; ether type 0x8a90 drop; }; }";
    ASSERT_EQ(kelmora::netns::RunProgram({"nft", rules}), 0);
    CveyraDlg::Options options;
    options.commandLine = "h";
    CveyraDlg dlg(options);
    StartScan(dlg);
    ASSERT_TRUE(dlg.TimerRunning(2)) << "the scan did not start";
    EXPECT_TRUE(WaitFor(
        [&] { return dlg.StatusText(0).find("ether type 0x8a90 drop") != std::string::npos; }, 15))
        << dlg.StatusText(0);
    EXPECT_EQ(dlg.StatusText(0).rfind("Scanning... No device heard after 2 s; likely cause", 0), 0u)
        << dlg.StatusText(0);
    EXPECT_EQ(dlg.deviceList()->RowCount(), 0);
    ASSERT_EQ(kelmora::netns::RunProgram({"nft", "delete", "table", "netdev", table}), 0);
    EXPECT_TRUE(WaitFor([&] { return dlg.deviceList()->RowCount() > 0; }, 20));
    EXPECT_TRUE(
        WaitFor([&] { return dlg.StatusText(0).find("No device heard") == std::string::npos; }, 10))
        << dlg.StatusText(0);
    dlg.OnCopyData(0, 102, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    KELMORA_REQUIRE_ROOT();
    g_dir = fs::temp_directory_path() / ("kelmora-tools-" + std::to_string(getpid()));
    fs::create_directories(g_dir);
    // Ring columns and blocking flags, a refresh every second, no auto stop.
    std::ofstream(g_dir / "scanconfig.ini")
        << "[RINGSTATE]\nordering=1\n[SCANOPTION]\nbadpacket=1\npacketinterval=1\n"
           "warningtime=6\ndeletetime=10\nautostop=0\n";
    setenv("KELMORA_HOME", g_dir.c_str(), 1);
    // The pictures show what a 1366x768 screen shows (the ring view fits it).
    const fs::path screen = g_dir / "screen.json";
    std::ofstream(screen) << R"({"screens": [{"name": "s", "x": 0, "y": 0, "width": 1366,)"
                             R"( "height": 768, "logicalDpi": 96}]})";
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screen.string()).c_str(), 1);

    // Qt, the window and every thread they start live in side A.
    return kelmora::netns::RunWindowTestsInNamespace(argc, argv, {}, DEVSIM_PATH,
                                                     {"--fleet", RINGS_FLEET}, g_dir, &g_net);
}
