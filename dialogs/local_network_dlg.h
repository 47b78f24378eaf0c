// CLocalNetworkDlg: sets a static IPv4 address, mask and gateway on the
// adapter chosen in the main window, then reads the adapter's addresses back
// into the dialog and the main window. The change itself is made by the
// privileged helper (local_network.h); a refusal or failure is shown to the
// operator and changes nothing.
#pragma once

#include "dialogs/local_network.h"
#include "dialogs/message_sink.h"

#include <QDialog>

#include <functional>
#include <string>

namespace kelmora::dialogs {

class IpAddressEdit;

class CLocalNetworkDlg : public QDialog {
    Q_OBJECT
  public:
    enum ControlId {
        IDOK = 1,
        IDC_IPADDRESS = 1002,
        IDC_SUBMASK = 1009,
        IDC_GATEWAY = 1011,
        IDC_IPSETTING_LOCAL = 1021,
    };

    struct Operations {
        // Sets the address (interface, ip, mask, gateway as dotted texts).
        std::function<ApplyResult(const std::string&, const std::string&, const std::string&,
                                  const std::string&)>
            apply;
        std::function<bool(const std::string& adapterName, AdapterAddress*)> readAdapterAddress;
    };
    // Operations with the given helper (default: NetconfigHelperPath()) and
    // the system's adapter table.
    static Operations DefaultOperations(std::string helperPath = NetconfigHelperPath());

    // After a successful change: the IP the operator entered, and the
    // addresses read back. The main window updates its adapter texts.
    using AppliedCallback =
        std::function<void(const std::string& enteredIp, const AdapterAddress& readBack)>;

    CLocalNetworkDlg(const std::string& ip, const std::string& mask, const std::string& gateway,
                     const std::string& connectionName, const std::string& adapterName,
                     Operations operations, AppliedCallback applied, MessageSink messages,
                     QWidget* parent = nullptr);

    void OnIpSettingLocal();

    // The dialog's texts (updated by the read-back).
    const std::string& ipText() const { return ip_; }
    const std::string& maskText() const { return mask_; }
    const std::string& gatewayText() const { return gateway_; }

  private:
    std::string ip_, mask_, gateway_;
    std::string connectionName_, adapterName_;
    Operations ops_;
    AppliedCallback applied_;
    MessageSink messages_;
    IpAddressEdit* ipEdit_ = nullptr;
    IpAddressEdit* maskEdit_ = nullptr;
    IpAddressEdit* gatewayEdit_ = nullptr;
};

}  // namespace kelmora::dialogs
