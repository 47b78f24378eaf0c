// The main window's device list fed by a real scan: the test process itself
// enters side A of a veth pair before Qt starts, runs the window there
// (hidden) and scans veyra-devsim on side B. Checks the row texts as they
// arrive over the wire, and a silenced device turning "FAIELD" and then
// disappearing at the times the scan options give.
#include "app/device_list_view.h"
#include "app/veyradlg.h"
#include "devlink/device_map.h"
#include "devlink/device_report.h"
#include "netns.h"
#include "platform/copydata_bus.h"
#include "window_tests_main.h"

#include <QApplication>
#include <QTest>

#include "control_socket.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kelmora::app::CveyraDlg;
using kelmora::app::DeviceListView;

constexpr int kWarning = 2, kDelete = 4;
const char* kRingMac = "02-4B-4D-10-00-01";
const char* kSilentMac = "02-4B-4D-10-00-02";

// Shared by main() and the test: the namespaces and the scratch folder.
kelmora::netns::NetnsPair* g_net = nullptr;
fs::path g_dir;

std::string Control(const std::string& command) {
    // The simulator's own client; an unreachable socket leaves the reply empty.
    std::string reply, error;
    kelmora::devsim::SendControlLine((g_dir / "devsim.sock").string(), command, &reply, &error);
    return reply;
}

double Since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

TEST(WindowNetns, RowsFromTheWireThenLateThenGone) {
    CveyraDlg::Options options;
    options.commandLine = "h";
    CveyraDlg dlg(options);
    DeviceListView& list = *dlg.deviceList();

    const std::string adapter = "{" + g_net->ifA() + "}";
    dlg.OnCopyData(0, 108, reinterpret_cast<const uint8_t*>(adapter.data()), adapter.size());
    ASSERT_TRUE(dlg.TimerRunning(2)) << "the scan did not start on " << adapter;

    const auto start = Clock::now();
    while (list.RowCount() < 2 && Since(start) < 5)
        QTest::qWait(50);
    ASSERT_EQ(list.RowCount(), 2);

    const int ring = list.FindRowByMac(kRingMac);
    ASSERT_GE(ring, 0);
    const char* expected[15] = {
        nullptr,
        kRingMac,
        "192.168.10.11",
        "255.255.255.0",
        "192.168.10.1",
        "KM-R16",
        "3.1.4",
        "M(15,16)(On,Off)(B,NB)",
        "01",
        "01",
        "Port.15",
        "Hall 1 main cabinet",
        // Wire slots 3 and 4 carry labels 4 and 3; zero slots are left out.
        "1:02-00-00-00-00-01 2:02-00-00-00-00-02 3:02-00-00-00-00-04 4:02-00-00-00-00-03 ",
        "SUCCESS",
        "0",
    };
    for (int c = 1; c < 15; ++c)
        EXPECT_EQ(list.ColumnText(ring, c), expected[c]) << "column " << c;
    const int silent = list.FindRowByMac(kSilentMac);
    ASSERT_GE(silent, 0);
    EXPECT_EQ(list.ColumnText(silent, kelmora::devlink::kListColLocation),
              "Halle S\xC3\xBC\x64 \xB0\xE6");
    EXPECT_EQ(list.ColumnText(silent, kelmora::devlink::kListColSRing), "Disable");

    ASSERT_EQ(Control("silence 02:4B:4D:10:00:02").rfind("ok", 0), 0u);
    const auto silenced = Clock::now();
    double lateAt = -1, goneAt = -1;
    while (goneAt < 0 && Since(silenced) < 15) {
        QTest::qWait(50);
        const int row = list.FindRowByMac(kSilentMac);
        if (row < 0) {
            goneAt = Since(silenced);
        } else if (lateAt < 0 &&
                   list.ColumnText(row, kelmora::devlink::kListColState) == "FAIELD") {
            lateAt = Since(silenced);
            const QModelIndex cell = list.model()->index(row, kelmora::devlink::kListColModel);
            EXPECT_EQ(cell.data(Qt::ForegroundRole).value<QColor>(), QColor(255, 102, 102));
        }
    }
    ASSERT_GE(lateAt, 0) << "never marked late";
    ASSERT_GE(goneAt, 0) << "never removed";
    // The last answer came at most one scan interval (1 s) before the
    // silence; late once the age exceeds the warning time, removed once it
    // exceeds the delete time, each at a refresh (every second).
    EXPECT_GE(lateAt, kWarning - 1.0);
    EXPECT_LE(lateAt, kWarning + 3.0);
    EXPECT_GE(goneAt, kDelete - 1.0);
    EXPECT_LE(goneAt, kDelete + 3.0);
    EXPECT_LT(lateAt, goneAt);

    ASSERT_EQ(list.RowCount(), 1);
    EXPECT_EQ(list.ColumnText(0, kelmora::devlink::kListColState), "SUCCESS");
    EXPECT_EQ(list.ColumnText(0, kelmora::devlink::kListColNo), "1");  // numbers stay
    dlg.OnCopyData(0, 102, nullptr, 0);
}

// A sibling window served on its own thread (the titles are private to
// side A), recording the reports it is sent.
class Sibling {
  public:
    // serving false: a window that holds its title but reads nothing until Resume().
    explicit Sibling(std::string title, bool serving = true)
        : title_(std::move(title)), serving_(serving) {
        stopFd_ = eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] {
            auto server = kelmora::platform::CopyDataServer::Listen(
                title_, [this](uint32_t, uint32_t code, const uint8_t* p, size_t n) -> int64_t {
                    kelmora::devlink::DeviceReportTexts t;
                    if (kelmora::devlink::DecodeDeviceReport(p, n, &t)) {
                        std::lock_guard lock(mutex_);
                        received_.push_back(std::to_string(code) + " " + t.mac);
                    }
                    return 0;
                });
            listening_ = server != nullptr;
            ready_ = true;
            for (;;) {
                pollfd fds[2] = {{serving_ && server ? server->NotifyFd() : -1, POLLIN, 0},
                                 {stopFd_, POLLIN, 0}};
                if (!server || poll(fds, 2, serving_ ? -1 : 20) < 0 || (fds[1].revents & POLLIN))
                    break;
                if (fds[0].revents & POLLIN)
                    server->ServePending();
            }
        });
        while (!ready_)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Sibling() {
        const uint64_t one = 1;
        (void)!write(stopFd_, &one, sizeof one);
        thread_.join();
        close(stopFd_);
    }
    bool listening() const { return listening_; }
    void Resume() { serving_ = true; }
    std::vector<std::string> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

  private:
    std::string title_;
    int stopFd_;
    std::thread thread_;
    std::atomic<bool> ready_{false}, listening_{false}, serving_{true};
    std::mutex mutex_;
    std::vector<std::string> received_;
};

kelmora::devlink::SharedMeomory_t Record(uint8_t last, int64_t lastSeen) {
    kelmora::devlink::SharedMeomory_t r;
    std::memset(&r, 0, sizeof r);
    const uint8_t mac[6] = {0x00, 0x1E, 0xAB, 0x00, 0x00, last};
    std::memcpy(r.frameHead + 6, mac, 6);
    r.lastSeen = lastSeen;
    return r;
}

// Who hears the reports: "Palisand" and "Brolmer Manager" normally and with
// "h"; "Ivenna" alone when the program was started with "g".
TEST(WindowNetns, ReportTargetsFollowTheCommandWord) {
    struct Case {
        const char* commandLine;
        bool palisand, ivenna;
    };
    for (const Case& c : {Case{"h", true, false}, Case{"", true, false}, Case{"g", false, true}}) {
        Sibling palisand("Palisand"), brolmer("Brolmer Manager"), ivenna("Ivenna");
        ASSERT_TRUE(palisand.listening() && brolmer.listening() && ivenna.listening());
        CveyraDlg::Options options;
        options.commandLine = c.commandLine;
        options.enumerateAdapters = [] { return std::vector<kelmora::app::CaptureAdapter>{}; };
        CveyraDlg dlg(options);
        dlg.ScanSettings.autostop = false;
        const int64_t now = std::time(nullptr);
        for (uint8_t i = 1; i <= 3; ++i)
            kelmora::devlink::g_pDeviceMap->StoreRecord(Record(i, now));
        // One silent long enough to be late and removed in this refresh.
        kelmora::devlink::g_pDeviceMap->StoreRecord(Record(9, now - 60));
        dlg.RefreshDevices();  // inserts the rows; the silent one appears once
        dlg.RefreshDevices();

        const std::vector<std::string> expected = {
            "106 00-1E-AB-00-00-01", "106 00-1E-AB-00-00-02", "106 00-1E-AB-00-00-03",
            "106 00-1E-AB-00-00-09", "106 00-1E-AB-00-00-01", "106 00-1E-AB-00-00-02",
            "106 00-1E-AB-00-00-03", "106 00-1E-AB-00-00-09", "107 00-1E-AB-00-00-09"};
        const std::vector<std::string> none;
        EXPECT_EQ(palisand.received(), c.palisand ? expected : none) << c.commandLine;
        EXPECT_EQ(brolmer.received(), c.palisand ? expected : none) << c.commandLine;
        EXPECT_EQ(ivenna.received(), c.ivenna ? expected : none) << c.commandLine;
        EXPECT_EQ(dlg.deviceList()->RowCount(), 3);
    }
}

// "Palisand" holds its title and reads nothing: the refresh skips it once it
// has waited its share, so a refresh of 500 devices is not held for each
// report, "Brolmer Manager" gets every report of every refresh, and no device
// is lost. Once Palisand has caught up it gets the reports again.
TEST(WindowNetns, AStalledSiblingIsSkippedUntilItAnswersAgain) {
    Sibling palisand("Palisand", false), brolmer("Brolmer Manager");
    ASSERT_TRUE(palisand.listening() && brolmer.listening());
    CveyraDlg::Options options;
    options.enumerateAdapters = [] { return std::vector<kelmora::app::CaptureAdapter>{}; };
    CveyraDlg dlg(options);
    dlg.ScanSettings.autostop = false;
    constexpr int kDevices = 500, kRounds = 3;
    auto answerAll = [] {
        const int64_t now = std::time(nullptr);
        for (int i = 0; i < kDevices; ++i) {
            auto r = Record(uint8_t(i), now);
            r.frameHead[10] = uint8_t(i >> 8);
            kelmora::devlink::g_pDeviceMap->StoreRecord(r);
        }
    };
    const auto start = Clock::now();
    for (int round = 0; round < kRounds; ++round) {
        answerAll();
        dlg.RefreshDevices();
    }
    // Without the skip every report beyond the first few hundred waited its
    // 3 s; a generous bound, not a measurement.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3 * kRounds));
    EXPECT_TRUE(dlg.SiblingStalled("Palisand"));
    EXPECT_FALSE(dlg.SiblingStalled("Brolmer Manager"));
    EXPECT_GE(dlg.SkippedReports("Palisand"), uint64_t(kDevices));
    const auto heard = brolmer.received();
    EXPECT_EQ(heard.size(), size_t(kDevices * kRounds));
    EXPECT_EQ(std::count_if(heard.begin(), heard.end(),
                            [](const std::string& r) { return r.rfind("107 ", 0) == 0; }),
              0);
    EXPECT_EQ(dlg.deviceList()->RowCount(), kDevices);

    palisand.Resume();
    for (int i = 0; i < 50 && dlg.SiblingStalled("Palisand"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        answerAll();
        dlg.RefreshDevices();
    }
    EXPECT_FALSE(dlg.SiblingStalled("Palisand"));
    const size_t before = palisand.received().size();
    answerAll();
    dlg.RefreshDevices();
    EXPECT_EQ(palisand.received().size(), before + kDevices);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    KELMORA_REQUIRE_ROOT();
    g_dir = fs::temp_directory_path() / ("kelmora-window-" + std::to_string(getpid()));
    fs::create_directories(g_dir);
    std::ofstream(g_dir / "scanconfig.ini")
        << "[RINGSTATE]\nordering=1\n[SCANOPTION]\nbadpacket=1\npacketinterval=1\nwarningtime="
        << kWarning << "\ndeletetime=" << kDelete << "\nautostop=0\n";
    std::ofstream(g_dir / "fleet.ini")
        << "[device]\nmac = 02:4B:4D:10:00:01\nip = 192.168.10.11\nmask = 255.255.255.0\n"
           "gateway = 192.168.10.1\nmodel = KM-R16\nversion = 3.1.4\n"
           "location = Hall 1 main cabinet\nring_role = M\nring_port_a = B,on,15\n"
           "ring_port_b = NB,off,16\nring_port = 15\nring_order = 1\nring_no = 1\n"
           "port_macs = 02:00:00:00:00:01,02:00:00:00:00:02,02:00:00:00:00:03,"
           "02:00:00:00:00:04,00:00:00:00:00:00,00:00:00:00:00:00,00:00:00:00:00:00,"
           "00:00:00:00:00:00\n\n"
           "[device]\nmac = 02:4B:4D:10:00:02\nip = 192.168.10.12\nmodel = KM-R8\n"
           "location = Halle S\xC3\xBC\x64 \xB0\xE6\n";
    setenv("KELMORA_HOME", g_dir.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

    // Qt, the window and every thread they start live in side A.
    return kelmora::netns::RunWindowTestsInNamespace(
        argc, argv, {}, DEVSIM_PATH,
        {"--fleet", (g_dir / "fleet.ini").string(), "--control", (g_dir / "devsim.sock").string()},
        g_dir, &g_net, [] {
            for (int i = 0; i < 50 && !fs::exists(g_dir / "devsim.sock"); ++i)
                QTest::qWait(100);
        });
}
