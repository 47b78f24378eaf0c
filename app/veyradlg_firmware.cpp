// The "Firmware Update" button: the firmware dialog for the checked rows,
// wired to the window's own command path (codes 111 and 112-129 sent to this
// window), its status polls (timer 4) and its status-answer sink.
#include "app/veyradlg.h"

#include "app/device_list_view.h"
#include "app/firmware_dlg.h"
#include "tftp/served_folder.h"
#include "tftp/tftp_service.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdlib>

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

}  // namespace

void CveyraDlg::OnFirmwareUpdate() {
    std::vector<CFirmwareDlg::Target> targets;
    int udpChecked = 0;
    for (int r = 0; r < list_->RowCount(); ++r) {
        if (!list_->IsChecked(r))
            continue;
        // Devices found by UDP discovery take no link-layer firmware job.
        if (std::atoi(list_->ColumnText(r, devlink::kListColDeviceType).c_str()) != 0) {
            ++udpChecked;
            continue;
        }
        targets.push_back({list_->ColumnText(r, devlink::kListColMac),
                           list_->ColumnText(r, devlink::kListColIp),
                           list_->ColumnText(r, devlink::kListColModel)});
    }
    if (targets.empty()) {
        messageBox_->Show(udpChecked > 0
                              ? "The checked devices were found by UDP discovery and take no "
                                "firmware job: check the devices of the link-layer scan."
                              : "No device is checked: check the devices to update in the list.");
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
    ops.sendJob = [this](const FwJobRecord& job, uint32_t code) {
        SendToWindow(options_.title, code, &job, sizeof job);
    };
    ops.describe = [](const std::string& path) {
        return DescribeFirmwareImage(FindFwInspectTool(), path);
    };
    ops.confirm = [this](const std::string& question) {
        return QMessageBox::question(this, QStringLiteral("Firmware Update"),
                                     QString::fromStdString(question)) == QMessageBox::Yes;
    };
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
    auto pollOnce = [this] {
        if (!TimerRunning(4))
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
    polls->setParent(dlg);
    connect(polls, &QTimer::timeout, dlg, pollOnce);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setWindowModality(Qt::WindowModal);
    connect(this, &CveyraDlg::firmwareStatusHeard, dlg, &CFirmwareDlg::OnStatusAnswer);
    dlg->open();
}

}  // namespace kelmora::app
