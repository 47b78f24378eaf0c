// The main window's buttons: scan start and stop, IP setting, Local Network,
// Login, Config and Refresh.
#include "app/veyradlg.h"

#include "app/copydata_commands.h"
#include "app/device_list_view.h"
#include "app/window_widgets.h"
#include "devlink/capture_session.h"
#include "devlink/list_rows.h"
#include "dialogs/ip_address_edit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace kelmora::app {

void CveyraDlg::ResetScanButton() {
    scan_->setText(tr("ScanStart"));
    bScanning = false;
    config_->setEnabled(true);
    localNetwork_->setEnabled(true);
    SetStatusText(0, dialogs::UiText::Tr("ScanStop Device Count:%1").Arg(list_->RowCount()));
}

void CveyraDlg::OnScanButton() {
    scan_->setEnabled(false);
    {
        WaitCursor wait;
        if (!bScanning) {
            if (!ops_.receiveThreadRunning()) {
                if (NotifyWindow(options_.title, MSG_SCAN_START) != 0) {
                    messageBox_->Show(dialogs::UiText::Tr("Start Failed"));
                } else {
                    scan_->setText(tr("ScanStop"));
                    bScanning = true;
                    ipSetting_->setEnabled(true);
                    config_->setEnabled(false);
                    localNetwork_->setEnabled(false);
                }
            }
        } else if (ops_.receiveThreadRunning()) {
            stopReason_ = "ScanStop button";
            if (NotifyWindow(options_.title, MSG_SCAN_STOP) != 0)
                messageBox_->Show(dialogs::UiText::Tr("Stop Failed"));
            // The stop command has waited for the receive thread and released
            // it, so no thread is recorded any more: the reset comes without
            // the "Scan Stop." confirmation, as when the thread ended by itself.
            ResetScanButton();
        }
    }
    scan_->setEnabled(true);
}

bool CveyraDlg::PrepareSendsWithoutScan() {
    if (scan_->text() != tr("ScanStart"))
        return false;
    probeBuffer.fill(0);
    ops_.specificInit(0, probeBuffer.data(), probeBuffer.size());
    // The set requests go out on the chosen adapter even when no scan has run
    // since it was chosen.
    if (selectedAdapter)
        devlink::SetSessionAdapter(adapterList[*selectedAdapter].name, adapterMac.data(),
                                   devlink::ManagerIpText());
    ops_.openScanSession(0);
    return true;
}

namespace {

// "/24" for a contiguous mask, else " mask 255.0.255.0".
std::string MaskSuffix(uint32_t mask) {
    const uint32_t inverted = ~mask;
    if ((inverted & (inverted + 1)) == 0)
        return "/" + std::to_string(32 - std::popcount(inverted));
    return " mask " + devlink::PlanAddressText(mask);
}

}  // namespace

void CveyraDlg::OnIpSetting() {
    const int rows = list_->RowCount();
    const bool increment = autoInc_->isChecked();
    // Checked rows the filter hides are left out unless the operator, told
    // about them by name, includes them.
    bool includeHidden = false;
    std::vector<int> shownChecked, hiddenChecked;
    for (int r = 0; r < rows; ++r) {
        if (list_->IsChecked(r))
            (list_->isRowHidden(r) ? hiddenChecked : shownChecked).push_back(r);
    }
    if (shownChecked.empty() && !hiddenChecked.empty()) {
        messageBox_->Show(dialogs::UiText::Tr("The %1 checked rows are all hidden by the filter: "
                                              "clear the filter to see them before IP Setting.")
                              .Arg(hiddenChecked.size()));
        return;
    }
    if (!increment && shownChecked.size() > 1) {
        messageBox_->Show(dialogs::UiText::Tr("Please Check Auto Ip Address Increment"));
        return;
    }
    if (shownChecked.empty()) {
        messageBox_->Show(dialogs::UiText::Tr(
            "No device is checked: check the devices to readdress in the list."));
        return;
    }
    // Every field filled: an empty one is said, never sent as 0. An empty
    // gateway is none (0.0.0.0), and the confirmation says so.
    const auto a = ipAddress_->CompleteAddress();
    const auto m = subMask_->CompleteAddress();
    const auto gateway = gateway_->CompleteAddress();
    const char* incomplete =
        !a   ? QT_TR_NOOP("IP Address is incomplete: fill in all four numbers before IP Setting.")
        : !m ? QT_TR_NOOP("Sub Mask is incomplete: fill in all four numbers before IP Setting.")
             : nullptr;
    if (!incomplete && !gateway && !gateway_->IsBlank())
        incomplete =
            QT_TR_NOOP("Gateway is incomplete: fill in all four numbers before IP Setting.");
    if (incomplete) {
        messageBox_->Show(dialogs::UiText(incomplete, tr(incomplete)));
        return;
    }
    const uint32_t g = gateway.value_or(0);
    // The checked rows that get a request, in row order, each with its
    // address: unparsable MACs and unknown device types are skipped, and only
    // a request sent moves the increment on.
    struct Target {
        int row;
        std::array<uint8_t, 6> mac;
        int type;
        uint32_t ip;
    };
    std::vector<Target> targets;
    for (;;) {
        targets.clear();
        std::vector<std::pair<std::string, std::string>> changes;
        std::string problems;
        Confirmation confirm;
        uint32_t next = *a;
        for (int r = 0; r < rows; ++r) {
            if (!list_->IsChecked(r))
                continue;
            const std::string macText = list_->ColumnText(r, devlink::kListColMac).substr(0, 31);
            const std::string where = list_->ColumnText(r, devlink::kListColLocation);
            const std::string oldIp = list_->ColumnText(r, devlink::kListColIp);
            const std::string named = macText + (where.empty() ? "" : "  (" + where + ")");
            if (!includeHidden && list_->isRowHidden(r)) {
                confirm.hidden.push_back(named + "  " + (oldIp.empty() ? "-" : oldIp));
                continue;
            }
            const auto parsed = devlink::ParseMacText(macText);
            if (!parsed)
                continue;
            const std::string typeText = list_->ColumnText(r, devlink::kListColDeviceType);
            const int type = std::atoi(typeText.c_str());
            if (type != 0 && type != 1)
                continue;
            targets.push_back({r, *parsed, type, next});
            changes.emplace_back(macText, devlink::PlanAddressText(next));
            confirm.lines.push_back(named + "  " + (oldIp.empty() ? "-" : oldIp) + " -> " +
                                    devlink::PlanAddressText(next) + MaskSuffix(*m) + " gw " +
                                    (g == 0 ? std::string("none") : devlink::PlanAddressText(g)));
            const std::string why = devlink::CheckDeviceAddresses(next, *m, g);
            if (!why.empty())
                problems += "\n" + macText + ": " + why;
            if (increment)
                ++next;
        }
        if (targets.empty()) {
            messageBox_->Show(dialogs::UiText::Tr(
                "None of the checked rows names a device that can be readdressed."));
            return;
        }
        if (!problems.empty()) {
            messageBox_->Show(dialogs::UiText::Tr("Nothing was sent:%1").Arg(problems));
            return;
        }
        using dialogs::UiText;
        const bool withHidden = includeHidden && !hiddenChecked.empty();
        confirm.headline =
            targets.size() == 1
                ? (withHidden ? UiText::Tr("Set 1 device (%1 of them hidden by the filter):")
                                    .Arg(hiddenChecked.size())
                              : UiText::Tr("Set 1 device:"))
                : (withHidden ? UiText::Tr("Set %1 devices (%2 of them hidden by the filter):")
                                    .Arg(targets.size())
                                    .Arg(hiddenChecked.size())
                              : UiText::Tr("Set %1 devices:").Arg(targets.size()));
        const std::string conflicts = DuplicateConflicts(changes);
        if (!conflicts.empty())
            confirm.note = UiText::Tr(
                               "The new address is already held by another listed "
                               "device:%1\nSetting it creates a duplicate address.")
                               .Arg(conflicts);
        confirm.question = UiText::Tr("Send these settings?");
        const ConfirmAnswer answer = messageBox_->Confirm(confirm);
        if (answer == ConfirmAnswer::kIncludeHidden && !includeHidden) {
            if (!increment) {  // one address for several devices: refused as above
                messageBox_->Show(dialogs::UiText::Tr("Please Check Auto Ip Address Increment"));
                return;
            }
            includeHidden = true;  // and ask again, with every row named
            continue;
        }
        if (answer != ConfirmAnswer::kYes)
            return;
        break;
    }
    const uint32_t mask = *m;
    ipSetting_->setEnabled(false);
    bool startScanAfter = false;
    {
        WaitCursor wait;
        startScanAfter = PrepareSendsWithoutScan();
        for (const Target& t : targets) {
            if (t.type == 0) {
                IpSetRecord rec;
                std::memset(&rec, 0, sizeof rec);
                std::memcpy(rec.deviceMac, t.mac.data(), 6);
                std::memcpy(rec.sourceMac, adapterMac.data(), 24);
                rec.ip = t.ip;
                rec.mask = mask;
                rec.gateway = g;
                rec.rowCount = static_cast<uint32_t>(rows);
                SendToWindow(options_.title, MSG_IP_SET, &rec, sizeof rec);
            } else {
                SpecificSetParams p;
                std::memset(&p, 0, sizeof p);
                std::memcpy(p.mac, t.mac.data(), 6);
                p.ip = t.ip;
                p.mask = mask;
                p.gateway = g;
                std::string model = list_->ColumnText(t.row, devlink::kListColModel).substr(0, 30);
                std::memcpy(p.model, model.data(), model.size());
                SendToWindow(options_.title, MSG_SPECIFIC_IP_SET, &p, sizeof p);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }
    if (startScanAfter)
        OnScanButton();
    ipSetting_->setEnabled(true);
}

// The flag is raised only around the signal, so directly connected slots, which run inside the
// emit, can tell this emptied list from a scan result. A queued slot would run later and find it
// false again.
void CveyraDlg::OnRefreshButton() {
    list_->DeleteAllRows();
    listEmptied_ = true;
    Q_EMIT DeviceListRefreshed();
    listEmptied_ = false;
}

}  // namespace kelmora::app
