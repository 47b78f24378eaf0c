// The main window's device list fed by a real scan: the test process itself
// enters side A of a veth pair before Qt starts, runs the window there
// (hidden) and scans veyra-devsim on side B. Checks the row texts as they
// arrive over the wire, and a silenced device turning "FAIELD" and then
// disappearing at the times the scan options give.
#include "app/device_list_view.h"
#include "app/veyradlg.h"
#include "netns.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (g_dir / "devsim.sock").c_str());
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string line = command + "\n";
        (void)!write(fd, line.data(), line.size());
        char c;
        while (read(fd, &c, 1) == 1 && c != '\n')
            reply += c;
    }
    close(fd);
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
    EXPECT_EQ(list.ColumnText(silent, DeviceListView::kColLocation),
              "Halle S\xC3\xBC\x64 \xB0\xE6");
    EXPECT_EQ(list.ColumnText(silent, DeviceListView::kColSRing), "Disable");

    ASSERT_EQ(Control("silence 02:4B:4D:10:00:02").rfind("ok", 0), 0u);
    const auto silenced = Clock::now();
    double lateAt = -1, goneAt = -1;
    while (goneAt < 0 && Since(silenced) < 15) {
        QTest::qWait(50);
        const int row = list.FindRowByMac(kSilentMac);
        if (row < 0) {
            goneAt = Since(silenced);
        } else if (lateAt < 0 && list.ColumnText(row, DeviceListView::kColState) == "FAIELD") {
            lateAt = Since(silenced);
            const QModelIndex cell = list.model()->index(row, DeviceListView::kColModel);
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
    EXPECT_EQ(list.ColumnText(0, DeviceListView::kColState), "SUCCESS");
    EXPECT_EQ(list.ColumnText(0, DeviceListView::kColNo), "1");  // numbers stay
    dlg.OnCopyData(0, 102, nullptr, 0);
}

bool EnterNamespace(const std::string& ns) {
    const int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return ok;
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

    std::string error;
    auto net = kelmora::netns::NetnsPair::Create({}, &error);
    if (!net) {
        std::fprintf(stderr, "cannot create the namespaces: %s\n", error.c_str());
        return 1;
    }
    g_net = net.get();
    if (net->Spawn(net->nsB(),
                   {DEVSIM_PATH, "-i", net->ifB(), "--fleet", (g_dir / "fleet.ini").string(),
                    "--control", (g_dir / "devsim.sock").string()}) < 0) {
        std::fprintf(stderr, "cannot start veyra-devsim\n");
        return 1;
    }
    // Qt, the window and every thread they start live in side A from here on.
    if (!EnterNamespace(net->nsA())) {
        std::fprintf(stderr, "cannot enter %s\n", net->nsA().c_str());
        return 1;
    }
    int result;
    {
        QApplication app(argc, argv);
        for (int i = 0; i < 50 && !fs::exists(g_dir / "devsim.sock"); ++i)
            QTest::qWait(100);
        result = RUN_ALL_TESTS();
    }
    net.reset();
    std::error_code ec;
    fs::remove_all(g_dir, ec);
    return result;
}
