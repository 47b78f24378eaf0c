// The refresh cycle of the main window (timer 2): an aged snapshot of the
// device map becomes list rows, and every row written or deleted is reported
// to the sibling windows.
#include "app/device_list_view.h"
#include "app/scan_status_text.h"
#include "app/veyradlg.h"

#include "app/journal_hooks.h"
#include "devlink/device_report.h"
#include "devlink/list_rows.h"
#include "devlink/scan_engine.h"
#include "devlink/trace.h"

#include <algorithm>
#include <cstring>

namespace kelmora::app {

namespace {
// A refresh waits for its reports to be handled, and meanwhile serves the
// copy-data commands sent to this window; a scan start among them delivers
// a timer-2 tick at once. That nested refresh would move the rows under the
// outer one's row indices, so it is left to the next tick instead.
thread_local bool t_refreshing = false;
}  // namespace

void CveyraDlg::RefreshDevices() {
    if (t_refreshing)
        return;
    t_refreshing = true;
    struct Reset {
        ~Reset() { t_refreshing = false; }
    } reset;
    devlink::DeviceSnapshot snapshot;
    SetStatusText(0, dialogs::UiText::Tr("Scanning..."));
    if (RunAutoStop())
        return;
    // While the scan's own link is down no device can be heard: no row is
    // aged or reported until the link is back (the map holds the ages).
    if (const devlink::ScanLinkState link = devlink::CurrentScanLink(); link.down) {
        SetStatusText(0, LinkDownText(static_cast<std::time_t>(link.sinceCalendar)));
        return;
    }
    // A capture error ended the receive thread: the timers go on, but
    // nothing more is heard.
    if (ListLive() && TimerRunning(2) && !ops_.receiveThreadRunning())
        ScanEnded("the capture ended with an error");
    devlink::DeviceMap* map = devlink::g_pDeviceMap;
    if (map == nullptr)
        return;
    const bool heardAny = map->Snapshot(&snapshot, SteadyNow()) != 0;
    UpdateEmptyScanHint(heardAny);
    if (!heardAny)
        return;
    BeginReports();
    // The tick's row changes reach the view together at its end.
    list_->BeginBatch();
    MergeIntoList(snapshot);
    list_->EndBatch();
    ShowScanCounts();
    // The reports went out without waiting for each answer; the tick ends
    // when the sibling windows have handled them all.
    FlushReports();
    Q_EMIT DeviceListRefreshed();
}

void CveyraDlg::MergeIntoList(devlink::DeviceSnapshot& snapshot) {
    // The limits compare unsigned, so a negative age (clock set back) counts
    // as older than both.
    const auto warning = static_cast<uint32_t>(ScanSettings.warningTime);
    const auto deleteTime = static_cast<uint32_t>(ScanSettings.deleteTime);
    devlink::MergeSnapshot(
        snapshot, *list_, warning, deleteTime,
        [this](int row, int mode, const devlink::SharedMeomory_t& record) {
            UpdateGuiList(row, mode, record);
        },
        [this, &snapshot](const std::string& key) {
            ++lostSinceStart_;
            if (devlink::g_pDeviceMap != nullptr)
                devlink::g_pDeviceMap->RemoveDevice(&snapshot, key);
            else
                snapshot.erase(key);
        });
}

void CveyraDlg::UpdateGuiList(int row, int mode, const devlink::SharedMeomory_t& rec) {
    const bool reporting = bReportPalisand || bReportIvenna;
    const devlink::RowOptions options{.ordering = ScanSettings.ordering,
                                      .badpacket = ScanSettings.badpacket,
                                      .specifictype = ScanSettings.specifictype};
    devlink::DeviceReport report;
    const devlink::RowOutcome outcome =
        devlink::WriteDeviceRow(*list_, row, mode, rec, options, reporting ? &report : nullptr);
    if (reporting) {
        static_assert(sizeof(report) == std::tuple_size_v<decltype(reportBuffer)>);
        std::memcpy(reportBuffer.data(), &report, sizeof report);
    }
    if (outcome == devlink::RowOutcome::kSkipped) {
        // A device the list never shows is never matched to a row, so the
        // aging would never remove it: silent past the delete time, it leaves
        // the map, which would otherwise fill up with such devices and then
        // hold no new ones.
        if (mode == devlink::kRowInsert &&
            static_cast<uint32_t>(rec.ageSec) > static_cast<uint32_t>(ScanSettings.deleteTime) &&
            devlink::g_pDeviceMap != nullptr)
            devlink::g_pDeviceMap->RemoveDevice(nullptr, devlink::RecordKey(rec));
        return;
    }
    JournalRowWritten(mode, rec, *list_, row, adapterName);

    uint32_t code = devlink::MSG_DEVICE_LOST;
    if (outcome == devlink::RowOutcome::kWritten) {
        code = devlink::MSG_DEVICE_REPORT;
        SetStatusText(0, dialogs::UiText::Tr("Scanning...Device count:%1").Arg(list_->RowCount()));
        const int written = std::min(row, list_->RowCount() - 1);
        RememberDeviceNet(written);
        devlink::Diagnostic("void CveyraDlg::UpdateGuiList :" +
                            list_->ColumnText(written, devlink::kListColLocation));
    }
    if (!reporting)
        return;
    for (const std::string& title : devlink::ReportTargets(bReportPalisand, bReportIvenna))
        PostToWindow(title, code, reportBuffer.data(), reportBuffer.size());
}

}  // namespace kelmora::app

namespace kelmora::app {

void CveyraDlg::OnScanLinkState(const devlink::ScanLinkState& state) {
    if (destroyed_)
        return;
    if (state.down) {
        SetStatusText(0, LinkDownText(static_cast<std::time_t>(state.sinceCalendar)));
    } else {
        SetStatusText(0, dialogs::UiText::Tr("Scanning..."));
        // The reopen read the adapter's MAC again (a recreated or replaced
        // adapter): the window's own commands name the new one too, which
        // the helper's relay insists on.
        const devlink::MacBytes mac = devlink::AdapterMac();
        if (std::any_of(mac.begin(), mac.end(), [](uint8_t b) { return b != 0; }) &&
            !std::equal(mac.begin(), mac.end(), adapterMac.begin())) {
            std::copy(mac.begin(), mac.end(), adapterMac.begin());
            ShowAdapterText(adapterIpText);
        }
    }
    Q_EMIT scanLinkChanged(state.down, state.sinceCalendar, QString::fromStdString(state.adapter));
}

}  // namespace kelmora::app
