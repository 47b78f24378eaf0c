// Adapter choice: the combo box of capture adapters, the lookup in the
// adapter table, and the description line with MAC and IP.
#include "app/veyradlg.h"

#include "app/adapter_list_delegate.h"

#include "app/window_widgets.h"
#include "devlink/capture_session.h"
#include "devlink/device_protocol.h"
#include "devlink/scan_engine.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <cstdio>

namespace kelmora::app {

void CveyraDlg::EnumerateAdapters() {
    selectedAdapter.reset();
    auto list =
        options_.enumerateAdapters ? options_.enumerateAdapters() : FindAllCaptureAdapters();
    if (!list)
        return;
    adapterList = std::move(*list);
    QStringList entries;
    for (const auto& text : ComboEntries(adapterList))
        entries << Q(text);
    // The combo box is a sorted one: entries in case-insensitive order.
    std::stable_sort(entries.begin(), entries.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    interface_->addItems(entries);
    // Each entry's address and link state, shown in the drop-down beside its
    // description (AdapterListDelegate) and as its tooltip; the entry's text,
    // which the choice is matched by, stays the description.
    const auto table =
        options_.readAdapterTable ? options_.readAdapterTable() : platform::ReadAdapterTable();
    for (int i = 0; i < interface_->count(); ++i) {
        const std::string description = interface_->itemText(i).toStdString();
        auto it =
            std::find_if(adapterList.begin(), adapterList.end(),
                         [&](const CaptureAdapter& a) { return a.description == description; });
        if (it == adapterList.end())
            continue;
        const auto entry = platform::FindAdapter(table, SystemNameOf(*it));
        const auto ifname = platform::InterfaceOfAdapterName(SystemNameOf(*it));
        const QString summary = Q(AdapterSummary(entry ? &*entry : nullptr,
                                                 ReadLinkState(ifname ? *ifname : std::string())));
        interface_->setItemData(i, summary, kAdapterSummaryRole);
        interface_->setItemData(i, summary, Qt::ToolTipRole);
    }
    interface_->setCurrentIndex(-1);
}

// Works on a freshly read table at each call. When the name is not found, neither the outputs nor
// the adapter texts are changed.
bool CveyraDlg::LookupAdapterTable(const std::string& name, std::vector<uint8_t>* mac,
                                   std::string* ip) {
    auto table =
        options_.readAdapterTable ? options_.readAdapterTable() : platform::ReadAdapterTable();
    auto found = platform::LookupAdapter(table, name);
    if (!found)
        return false;
    *mac = found->hardwareAddress;
    *ip = found->ip;
    adapterIpText = found->ip;
    adapterMaskText = found->mask;
    if (found->hasGateway)
        adapterGatewayText = found->gateway;
    adapterName = found->name;
    return true;
}

void CveyraDlg::AdapterNotUsable(const QString& text) {
    selectedAdapter.reset();
    desc_->setText(text);
    scan_->setEnabled(false);
    localNetwork_->setEnabled(false);
    UpdateScanTip();
}

void CveyraDlg::AdapterChosen(size_t index, const std::vector<uint8_t>& mac,
                              const std::string& ip) {
    selectedAdapter = index;
    // At most 6 bytes are copied and the other 18 stay zero, as does the tail of a shorter
    // address. This must come before ShowAdapterText and SetAdapterMac, which both read
    // adapterMac.
    adapterMac.fill(0);
    std::copy_n(mac.begin(), std::min<size_t>(mac.size(), 6), adapterMac.begin());
    ShowAdapterText(ip);
    scan_->setEnabled(true);
    UpdateScanTip();
    devlink::SetAdapterMac(adapterMac.data());
}

void CveyraDlg::ShowAdapterText(const std::string& ip) {
    desc_->setText(QString::fromUtf8("MAC=" + devlink::MacText(adapterMac.data()) + ", IP=" + ip));
}

void CveyraDlg::OnSelchangeInterface() {
    const std::string text = interface_->currentText().toStdString();
    auto it = std::find_if(adapterList.begin(), adapterList.end(),
                           [&](const CaptureAdapter& a) { return a.description == text; });
    if (it == adapterList.end() || interface_->currentIndex() < 0) {
        AdapterNotUsable(tr("Not Found!"));
        return;
    }
    std::vector<uint8_t> mac;
    std::string ip;
    if (!LookupAdapterTable(SystemNameOf(*it), &mac, &ip)) {
        AdapterNotUsable(tr("Invalid"));
        return;
    }
    AdapterChosen(static_cast<size_t>(it - adapterList.begin()), mac, ip);
}

void CveyraDlg::SelectAdapterByName(const std::string& name) {
    auto it = std::find_if(adapterList.begin(), adapterList.end(),
                           [&](const CaptureAdapter& a) { return SystemNameOf(a) == name; });
    if (it == adapterList.end()) {
        AdapterNotUsable(tr("Not Found!"));
        return;
    }
    std::vector<uint8_t> mac;
    std::string ip;
    if (!LookupAdapterTable(name, &mac, &ip)) {
        AdapterNotUsable(tr("Invalid"));
        return;
    }
    managerIpText = ip.substr(0, 31);
    devlink::SetManagerIpText(managerIpText);
    AdapterChosen(static_cast<size_t>(it - adapterList.begin()), mac, ip);
}

}  // namespace kelmora::app
