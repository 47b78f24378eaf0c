// The dialogs the main window opens: Config (button 1020), Local Network
// (button 1007) and the operator login (Ctrl+M).
#include "app/veyradlg.h"

#include "app/journal_hooks.h"
#include "devlink/scan_options.h"
#include "dialogs/config_dlg.h"
#include "dialogs/local_network.h"
#include "dialogs/local_network_dlg.h"
#include "dialogs/login_dlg.h"
#include "dialogs/operator_credentials.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <cstdio>

namespace kelmora::app {

dialogs::MessageSink CveyraDlg::DialogMessages() {
    return [box = messageBox_](const dialogs::UiText& text) { box->Show(text); };
}

void CveyraDlg::OnConfig() {
    dialogs::CConfigDlg dlg(devlink::ScanConfigPath(), DialogMessages(), this);
    dlg.exec();  // its only effect is the file, read again at the next scan start
}

void CveyraDlg::OnLocalNetwork() {
    if (interface_->currentIndex() < 0) {
        messageBox_->Show(dialogs::UiText::Tr("Please choose a network adapter"));
        return;
    }
    const std::string connection = dialogs::FindConnectionName(adapterName);
    auto applied = [this](const std::string& enteredIp, const dialogs::AdapterAddress& back) {
        ShowAdapterText(enteredIp);
        // The adapter texts are 32-byte slots.
        adapterIpText = back.ip.substr(0, 31);
        adapterGatewayText = back.gateway.substr(0, 31);
        adapterMaskText = back.mask.substr(0, 31);
    };
    dialogs::CLocalNetworkDlg dlg(
        adapterIpText, adapterMaskText, adapterGatewayText, connection, adapterName,
        JournalingLocalNetwork(options_.localNetwork
                                   ? *options_.localNetwork
                                   : dialogs::CLocalNetworkDlg::DefaultOperations(),
                               adapterName, adapterIpText, adapterMaskText, adapterGatewayText),
        applied, DialogMessages(), this);
    dlg.exec();
}

void CveyraDlg::OnLogin() {
    dialogs::CLoginDlg dlg(fwUpdate_, devMac_, dialogs::LoadOperatorCredentials(), DialogMessages(),
                           this);
    JournalLogins(dlg, adapterName);
    dlg.exec();
}

}  // namespace kelmora::app
