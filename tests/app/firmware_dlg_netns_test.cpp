// The firmware dialog end to end: the test process enters side A of a veth
// pair (10.9.0.1) before Qt starts and runs the window there on the
// offscreen platform; veyra-devsim on side B (10.9.0.2) simulates a small
// plant, two rings and three switches outside them, that fetch the image over
// real TFTP from the window's built-in server, reboot and come back with the
// image's version. The operator's steps are the window's own: scan, check
// rows, Firmware Update, choose the image, Start; the rollout keeps the
// rings up and verifies every switch.
#include "app/device_list_view.h"
#include "app/firmware_dlg.h"
#include "app/veyradlg.h"
#include "devlink/device_protocol.h"
#include "firmware_job.h"
#include "image_builder.h"
#include "laptop_screen.h"
#include "netns.h"
#include "window_tests_main.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using kelmora::app::CFirmwareDlg;
using kelmora::app::CveyraDlg;
using kelmora::app::DeviceListView;

// The plant: a core switch, the PC's own, with rings of four and three
// switches hanging off it through their masters and two access switches
// outside the rings. The simulator cables it: a member that reboots opens its
// ring, a master that reboots cuts its ring off, the core cuts everyone off.
constexpr int kFleetSize = 10;
fs::path TwoRingsFleet() {
    return fs::path(__FILE__).parent_path().parent_path().parent_path() / "tools" / "veyra-devsim" /
           "examples" / "two-rings-fleet.ini";
}

kelmora::netns::NetnsPair* g_net = nullptr;
fs::path g_dir;

// Runs the event loop until the condition holds; generous limits, no timing asserted.
bool WaitUntil(const std::function<bool()>& condition, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition() && std::chrono::steady_clock::now() < end)
        QTest::qWait(100);
    return condition();
}

// Every frame that leaves or reaches side A's interface, read with a raw socket.
class WireTap {
  public:
    explicit WireTap(const std::string& interfaceName)
        : fd_(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL))) {
        sockaddr_ll addr{};
        addr.sll_family = AF_PACKET;
        addr.sll_protocol = htons(ETH_P_ALL);
        addr.sll_ifindex = int(if_nametoindex(interfaceName.c_str()));
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~WireTap() {
        if (fd_ >= 0)
            close(fd_);
    }
    WireTap(const WireTap&) = delete;
    WireTap& operator=(const WireTap&) = delete;
    bool ok() const { return fd_ >= 0; }

    // The first firmware-update request seen, read without waiting.
    std::optional<kelmora::devsim::FirmwareJob> NextJob() {
        uint8_t frame[2048];
        pollfd p{fd_, POLLIN, 0};
        while (poll(&p, 1, 0) > 0) {
            const ssize_t n = recv(fd_, frame, sizeof frame, 0);
            if (n <= 0)
                break;
            if (n <= 14 || frame[12] != 0x8A || frame[13] != 0x90)
                continue;
            auto job = kelmora::devsim::ParseFirmwareJob(frame, size_t(n));
            if (job && job->command == kelmora::devlink::FIMR_SET_REQ)
                return job;
        }
        return std::nullopt;
    }

  private:
    int fd_;
};

bool Says(const kelmora::app::RecordingMessageBox& box, const std::string& text) {
    return !box.texts.empty() && box.texts.back().find(text) != std::string::npos;
}

TEST(FirmwareDialogNetns, TheRolloutVerifiesEverySwitchOfTwoRings) {
    auto box = std::make_shared<kelmora::app::RecordingMessageBox>();
    CveyraDlg::Options options;
    options.messageBox = box;
    CveyraDlg win(options);
    win.show();
    DeviceListView& list = *win.deviceList();

    // The button appears after the login; here the test shows it.
    auto* button = win.findChild<QPushButton*>(QString::number(CveyraDlg::IDC_FWUPDATE));
    ASSERT_NE(button, nullptr);
    button->show();
    button->click();
    EXPECT_TRUE(Says(*box, "No device is checked"));
    EXPECT_EQ(win.findChild<CFirmwareDlg*>(), nullptr);

    // The operator picks the adapter in the window's own list.
    auto* combo = win.findChild<QComboBox*>(QString::number(CveyraDlg::IDC_INTERFACE));
    ASSERT_NE(combo, nullptr);
    const int entry = combo->findText(QString::fromStdString(g_net->ifA()));
    ASSERT_GE(entry, 0) << "no list entry for " << g_net->ifA();
    combo->setCurrentIndex(entry);
    Q_EMIT combo->activated(entry);
    ASSERT_TRUE(win.managerIpText.empty()) << "only a sibling's choice sets it";
    win.OnScanButton();
    ASSERT_TRUE(win.bScanning) << "the scan did not start";
    ASSERT_TRUE(WaitUntil([&] { return list.RowCount() == kFleetSize; }, 30)) << list.RowCount();
    for (int r = 0; r < list.RowCount(); ++r)
        list.SetChecked(r, true);

    button->click();
    auto* dlg = win.findChild<CFirmwareDlg*>();
    ASSERT_NE(dlg, nullptr);
    const fs::path image = g_dir / "fw" / "KM-R8-3.2.0.bin";
    dlg->AddImages({(g_dir / "fw" / "missing.bin").string(), image.string()});
    EXPECT_TRUE(Says(*box, "missing.bin does not exist"));
    // veyra-fwinspect (on PATH) describes the image.
    auto* images = dlg->findChild<QTableWidget*>("images");
    ASSERT_EQ(images->rowCount(), 1);
    EXPECT_EQ(images->item(0, 1)->text(), "KM-R8");
    EXPECT_EQ(images->item(0, 2)->text(), "3.2.0.0");
    EXPECT_EQ(images->item(0, 3)->text(), "176");

    WireTap tap(g_net->ifA());
    ASSERT_TRUE(tap.ok());
    box->answer = true;  // the start's confirmation: Yes
    dlg->OnStart();
    ASSERT_TRUE(dlg->running()) << dlg->MessageText();
    ASSERT_EQ(box->confirmations.size(), 1u);
    EXPECT_EQ(box->confirmations[0].question.Source(), "Start the firmware update?");
    // The job names the chosen adapter's address as the TFTP server, and the
    // dialog shows it.
    std::optional<kelmora::devsim::FirmwareJob> job;
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (!job)
                job = tap.NextJob();
            return job.has_value();
        },
        10));
    char server[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, job->server.data(), server, sizeof server);
    EXPECT_STREQ(server, "10.9.0.1");
    EXPECT_EQ(job->port, 69);
    EXPECT_NE(dlg->ServerText().find("10.9.0.1"), std::string::npos) << dlg->ServerText();
    // Keep rings up: one member of each ring and the three outside rings first.
    EXPECT_EQ(job->targets.size(), 5u);
    ASSERT_TRUE(WaitUntil([&] { return !dlg->running(); }, 180)) << dlg->MessageText();

    EXPECT_EQ(dlg->TargetRows(), kFleetSize);
    for (int r = 0; r < dlg->TargetRows(); ++r) {
        const std::string mac = dlg->TargetCell(r, CFirmwareDlg::kColMac);
        EXPECT_EQ(dlg->TargetCell(r, CFirmwareDlg::kColState), "Done")
            << mac << ": " << dlg->TargetCell(r, CFirmwareDlg::kColReason);
        EXPECT_EQ(dlg->TargetCell(r, CFirmwareDlg::kColVersion), "3.2.0") << mac;
        EXPECT_NE(dlg->TargetCell(r, CFirmwareDlg::kColServed).find(" of "), std::string::npos)
            << mac;
    }
    EXPECT_NE(dlg->MessageText().find("Finished: 10 of 10 verified."), std::string::npos)
        << dlg->MessageText();
    EXPECT_TRUE(fs::exists(dlg->ReportPath())) << dlg->MessageText();
    EXPECT_EQ(dlg->ProgressValue(), 100);
    // No ring ever had two members out at once.
    std::map<int, std::vector<std::pair<double, double>>> turns;
    ASSERT_NE(dlg->engine(), nullptr);
    for (const kelmora::core::RolloutRow& row : dlg->engine()->Rows())
        if (row.ring != 0)
            turns[row.ring].emplace_back(row.startSec, row.endSec);
    EXPECT_EQ(turns.size(), 2u);
    for (auto& [ring, spans] : turns) {
        std::sort(spans.begin(), spans.end());
        for (size_t i = 1; i < spans.size(); ++i)
            EXPECT_GE(spans[i].first, spans[i - 1].second) << "ring " << ring;
    }
    // The dialog's polls ended with the job; the scan runs on.
    EXPECT_FALSE(win.TimerRunning(4));
    auto* polls = dlg->findChild<QTimer*>("firmwarePolls");
    ASSERT_NE(polls, nullptr);
    EXPECT_FALSE(polls->isActive());
    EXPECT_TRUE(win.TimerRunning(1));
    if (const char* shot = std::getenv("KELMORA_FW_SCREENSHOT"))
        dlg->grab().save(QString::fromLocal8Bit(shot));
    dlg->reject();
    ASSERT_TRUE(WaitUntil([&] { return win.findChild<CFirmwareDlg*>() == nullptr; }, 10));

    // With the scan stopped there is no session to send on: said, not sent.
    win.OnScanButton();
    ASSERT_FALSE(win.bScanning);
    button->click();
    dlg = win.findChild<CFirmwareDlg*>();
    ASSERT_NE(dlg, nullptr);
    dlg->AddImages({image.string()});
    dlg->OnStart();
    EXPECT_FALSE(dlg->running());
    EXPECT_TRUE(Says(*box, "No scan is running"));
    dlg->reject();
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    KELMORA_REQUIRE_ROOT();
    g_dir = fs::temp_directory_path() / ("kelmora-fwdlg-netns-" + std::to_string(getpid()));
    fs::create_directories(g_dir / "fw");
    // Ring columns shown; a scan every second; no auto stop.
    std::ofstream(g_dir / "scanconfig.ini")
        << "[RINGSTATE]\nordering=1\n[SCANOPTION]\nbadpacket=1\npacketinterval=1\nautostop=0\n";
    namespace img = kelmora::fwinspect::testing;
    const img::Bytes image = img::PlainImage(
        176, {{4096, img::Tag("@(#)Version: KM-R8 v3.2.0.0")}, {8192, img::NoiseBytes(4096)}});
    std::ofstream(g_dir / "fw" / "KM-R8-3.2.0.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    setenv("KELMORA_HOME", g_dir.c_str(), 1);
    // The job's report and any remembered choice stay in this run's folder.
    setenv("XDG_DATA_HOME", (g_dir / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (g_dir / "config").c_str(), 1);
    // One 1366x768 screen, so the dialog opens as it would on a laptop.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    kelmora::testing::UseLaptopScreen(g_dir);
    // The dialog finds veyra-fwinspect on PATH, as an installed copy would.
    const std::string toolDir = fs::path(FWINSPECT_PATH).parent_path().string();
    const char* path = std::getenv("PATH");
    setenv("PATH", (toolDir + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);

    // Qt, the window and every thread they start (the TFTP server's too) live
    // in side A.
    return kelmora::netns::RunWindowTestsInNamespace(
        argc, argv, {.addressA = "10.9.0.1/24", .addressB = "10.9.0.2/24"}, DEVSIM_PATH,
        {"--fleet", TwoRingsFleet().string()}, g_dir, &g_net);
}
