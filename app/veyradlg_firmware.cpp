// The "Firmware Update" button: the firmware dialog for the checked rows the
// list shows, wired to the window's own command path (codes 111 and 112-129
// sent to this window), its status polls (timer 4), its status-answer sink
// and the rollout's facts (the device map, the TFTP server's journal).
#include "app/veyradlg.h"

#include "app/device_list_view.h"
#include "app/firmware_dlg.h"
#include "app/rollout_facts_source.h"
#include "devlink/capture_session.h"
#include "devlink/device_frames.h"
#include "devlink/scan_lock.h"
#include "tftp/served_folder.h"
#include "tftp/tftp_service.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace kelmora::app {

namespace {

// How long the dialog waits for a just-started server to bind its port.
constexpr auto kServerReadyWait = std::chrono::seconds(5);

// Why the built-in server cannot serve the devices, or empty when it can.
std::string TftpServerProblem() {
    tftp::TftpServiceStatus status = tftp::GetTftpServiceStatus();
    if (!status.running)
        return status.attempted ? status.reason : "the TFTP server did not start";
    if (!status.listening) {
        if (tftp::TftpServer* server = tftp::RunningTftpServer())
            server->WaitReady(
                std::chrono::duration_cast<std::chrono::milliseconds>(kServerReadyWait));
        status = tftp::GetTftpServiceStatus();
    }
    return status.listening ? std::string() : status.reason;
}

// Names `address` as the PC's address in the frames sent while it lives, and
// gives the previous one back after: the dialog's jobs and polls name the
// operator's adapter, while a sibling's adapter choice keeps its own.
class ManagerIpScope {
  public:
    explicit ManagerIpScope(const std::string& address) : previous_(devlink::ManagerIpText()) {
        devlink::SetManagerIpText(address);
    }
    ~ManagerIpScope() { devlink::SetManagerIpText(previous_); }
    ManagerIpScope(const ManagerIpScope&) = delete;
    ManagerIpScope& operator=(const ManagerIpScope&) = delete;

  private:
    std::string previous_;
};

}  // namespace

std::string CveyraDlg::FirmwareServerAddress(std::string* problem) const {
    if (!selectedAdapter) {
        *problem = "no network adapter is chosen in the list.";
        return {};
    }
    const std::string& capture = adapterList[*selectedAdapter].name;
    {
        std::lock_guard lock(devlink::g_csScan);
        if (!devlink::g_pAdapter.empty() && devlink::g_pAdapter != capture) {
            *problem =
                "the scan runs on another adapter than the one chosen in the list. "
                "Stop the scan and start it again on the chosen adapter.";
            return {};
        }
    }
    // The table is read now: the address may have changed since the choice
    // (Local Network, or outside the program).
    auto table =
        options_.readAdapterTable ? options_.readAdapterTable() : platform::ReadAdapterTable();
    auto found = platform::LookupAdapter(table, SystemNameOf(adapterList[*selectedAdapter]));
    const std::string ip = found ? found->ip : std::string();
    if (devlink::ParseIpText(ip.c_str()) == 0) {
        *problem =
            "the chosen adapter has no IPv4 address, so the devices could not reach the "
            "TFTP server. Give it an address (Local Network) and start again.";
        return {};
    }
    return ip;
}

void CveyraDlg::OnFirmwareUpdate() {
    std::vector<CFirmwareDlg::Target> targets;
    int udpChecked = 0;
    // Only what the operator sees is updated: a checked row the filter hides
    // is left out, and the dialog says how many were.
    std::vector<CFirmwareDlg::Target> hiddenChecked;
    for (int r = 0; r < list_->RowCount(); ++r) {
        if (!list_->IsChecked(r))
            continue;
        const CFirmwareDlg::Target target{list_->ColumnText(r, devlink::kListColMac),
                                          list_->ColumnText(r, devlink::kListColIp),
                                          list_->ColumnText(r, devlink::kListColModel),
                                          list_->ColumnText(r, devlink::kListColVersion)};
        const bool udp = std::atoi(list_->ColumnText(r, devlink::kListColDeviceType).c_str()) != 0;
        if (list_->isRowHidden(r) && !udp) {
            hiddenChecked.push_back(target);
            continue;
        }
        // Devices found by UDP discovery take no link-layer firmware job.
        if (udp) {
            ++udpChecked;
            continue;
        }
        targets.push_back(target);
    }
    if (targets.empty()) {
        messageBox_->Show(
            udpChecked > 0 ? dialogs::UiText::Tr("The checked devices were found by UDP discovery "
                                                 "and take no firmware job: check the devices of "
                                                 "the link-layer scan.")
            : !hiddenChecked.empty()
                ? dialogs::UiText::Tr("The checked devices are hidden by the filter: clear the "
                                      "filter to see what is updated.")
                : dialogs::UiText::Tr(
                      "No device is checked: check the devices to update in the list."));
        return;
    }

    CFirmwareDlg::Operations ops;
    ops.sessionOpen = [this] { return ops_.receiveThreadRunning(); };
    ops.startServer = [this] {
        SendToWindow(options_.title, MSG_TFTP_START, nullptr, 0);
        return TftpServerProblem();
    };
    ops.folderProblem = [](const std::string& folder) {
        return tftp::ServedFolderProblem(folder,
                                         tftp::GuardedFoldersOf(tftp::ProgramTftpFileNames()));
    };
    // The server the job names: the dialog keeps it for the job's polls.
    auto server = std::make_shared<std::string>();
    ops.serverAddress = [this, server](std::string* problem) {
        *server = FirmwareServerAddress(problem);
        return *server;
    };
    ops.sendJob = [this, server](const FwJobRecord& job, uint32_t code) {
        ManagerIpScope named(*server);
        SendToWindow(options_.title, code, &job, sizeof job);
    };
    ops.describe = [](const std::string& path) {
        return DescribeFirmwareImage(FindFwInspectTool(), path);
    };
    ops.currentVersion = [this](const std::string& mac) {
        const int row = list_->FindRowByMac(mac);
        return row < 0 ? std::string() : list_->ColumnText(row, devlink::kListColVersion);
    };
    ops.adapterName = [this] {
        return selectedAdapter ? SystemNameOf(adapterList[*selectedAdapter]) : std::string();
    };
    ops.confirm = [this](const std::string& question) {
        return QMessageBox::question(this, tr("Firmware Update"),
                                     QString::fromStdString(question)) == QMessageBox::Yes;
    };
    // The same confirmation as IP Setting: scrolls, fits the screen, names
    // the hidden rows apart.
    ops.confirmStart = [this](const Confirmation& c) { return messageBox_->Confirm(c); };
    // The rollout follows the device map and the server's journal in-process.
    ops.deviceFacts = CurrentDeviceFacts;
    ops.transfersSince = TransfersSince;
    ops.scanLink = CurrentRolloutLink;
    ops.requestScan = [this] { ScanSoon(); };
    ops.holdAutoStop = HoldAutoStop;
    ops.rememberChoices = options_.rememberState;
    // Devices report their progress only when polled. Timer 4 polls during
    // scans started by a sibling; otherwise the dialog's own timer sends the
    // same poll every second while its job runs. It belongs to the dialog,
    // so it never stops a timer 4 that a sibling's scan runs.
    // The timer becomes the dialog's child below, so it lives exactly as
    // long as the dialog that switches it.
    auto* polls = new QTimer;
    polls->setObjectName(QStringLiteral("firmwarePolls"));
    polls->setInterval(1000);
    polls->setTimerType(Qt::PreciseTimer);  // never early, as timer 4
    auto pollOnce = [this, server] {
        if (TimerRunning(4))
            return;
        ManagerIpScope named(*server);
        ops_.sendStatusPoll();
    };
    ops.statusPolls = [polls, pollOnce](bool on) {
        if (on) {
            pollOnce();
            polls->start();
        } else {
            polls->stop();
        }
    };
    auto* dlg = new CFirmwareDlg(std::move(targets), ops, DialogMessages(), this);
    dlg->SetHiddenTargets(std::move(hiddenChecked));
    polls->setParent(dlg);
    connect(polls, &QTimer::timeout, dlg, pollOnce);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setWindowModality(Qt::WindowModal);
    connect(this, &CveyraDlg::firmwareStatusHeard, dlg, &CFirmwareDlg::OnStatusAnswer);
    connect(this, &CveyraDlg::DeviceListRefreshed, dlg, &CFirmwareDlg::RefreshVersions);
    dlg->open();
}

}  // namespace kelmora::app
