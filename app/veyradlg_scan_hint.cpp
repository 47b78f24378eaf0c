// The empty-scan hint of status pane 0: when a scan has heard no device after
// two packet intervals, the window names the likely causes instead of
// showing only an empty list. The checks run a few programs (the firewall
// listings), so they run beside the window thread and each refresh tick
// looks whether they are done.
#include "app/device_list_view.h"
#include "app/veyradlg.h"
#include "core/scan_conditions_probe.h"
#include "devlink/device_frames.h"
#include "devlink/list_rows.h"
#include "devlink/scan_options.h"

#include <QLabel>

#include <algorithm>

namespace kelmora::app {
namespace {

constexpr size_t kRememberedNets = 16;

std::string InterfaceName(const std::string& braced) {
    if (braced.size() >= 2 && braced.front() == '{' && braced.back() == '}')
        return braced.substr(1, braced.size() - 2);
    return braced;
}

}  // namespace

void CveyraDlg::RememberDeviceNet(int row) {
    const uint32_t ip = devlink::ParseIpText(list_->ColumnText(row, devlink::kListColIp).c_str());
    const uint32_t mask =
        devlink::ParseIpText(list_->ColumnText(row, devlink::kListColMask).c_str());
    if (ip == 0 || mask == 0)
        return;
    const core::Ipv4Net net{ip, mask};
    const bool known = std::any_of(deviceNets_.begin(), deviceNets_.end(), [&](auto& n) {
        return (n.address & n.mask) == (ip & mask) && n.mask == mask;
    });
    if (!known && deviceNets_.size() < kRememberedNets)
        deviceNets_.push_back(net);
}

void CveyraDlg::UpdateEmptyScanHint(bool heardAny) {
    if (heardAny) {
        if (!emptyScanHint_.empty())
            panes_[0]->setToolTip(QString());
        emptyScanHint_.clear();
        return;
    }
    const int periodMs = devlink::PacketPeriodMs(ScanSettings.packetInterval);
    const int64_t elapsedMs = SteadyMs() - scanStartSteadyMs_;  // a duration: the steady clock
    if (hintScanStart_ != scanStartTime && elapsedMs >= 2 * int64_t(periodMs) &&
        !emptyScanCauses_.valid()) {
        hintScanStart_ = scanStartTime;
        emptyScanHint_.clear();
        core::ScanConditions known;
        known.deviceNets = deviceNets_;
        emptyScanCauses_ =
            std::async(std::launch::async, [adapter = InterfaceName(adapterName), known] {
                core::ScanConditions c = core::ReadScanConditions(adapter);
                c.deviceNets = known.deviceNets;
                return core::EmptyScanCauses(c);
            });
    }
    if (emptyScanCauses_.valid() &&
        emptyScanCauses_.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        emptyScanHint_ = core::EmptyScanHint(2 * periodMs / 1000, emptyScanCauses_.get());
    if (!emptyScanHint_.empty()) {
        SetStatusText(0, dialogs::UiText::Tr("Scanning... %1").Arg(emptyScanHint_));
        panes_[0]->setToolTip(QString::fromStdString(emptyScanHint_));
    }
}

}  // namespace kelmora::app
