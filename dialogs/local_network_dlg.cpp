#include "dialogs/local_network_dlg.h"

#include "dialogs/ip_address_edit.h"
#include "platform/adapter_table.h"

#include <QApplication>
#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <future>
#include <utility>

namespace kelmora::dialogs {
namespace {

// The helper may first wait for the operator's password at the polkit agent.
constexpr int kHelperTimeoutMs = 120000;

std::string DottedOf(const IpAddressEdit* edit) {
    const uint32_t a = edit->Address();
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
           std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
}

// Text that does not parse leaves the control showing whatever it held before, which matters when
// this runs again after a change.
void ShowParsed(IpAddressEdit* edit, const std::string& text) {
    uint32_t v = 0;
    if (ParseDottedAddress(text, &v))
        edit->SetAddress(v);
}

}  // namespace

CLocalNetworkDlg::Operations CLocalNetworkDlg::DefaultOperations(std::string helperPath) {
    Operations ops;
    // The path is captured by value because the function outlives this call. The dialog runs it on
    // a worker thread, so it must not touch widgets.
    ops.apply = [helperPath](const std::string& interface, const std::string& ip,
                             const std::string& mask, const std::string& gateway) {
        return ApplyLocalAddress(helperPath, interface, ip, mask, gateway, kHelperTimeoutMs);
    };
    ops.readAdapterAddress = ReadAdapterAddress;
    return ops;
}

CLocalNetworkDlg::CLocalNetworkDlg(const std::string& ip, const std::string& mask,
                                   const std::string& gateway, const std::string& connectionName,
                                   const std::string& adapterName, Operations operations,
                                   AppliedCallback applied, MessageSink messages, QWidget* parent)
    : QDialog(parent),
      ip_(ip),
      mask_(mask),
      gateway_(gateway),
      connectionName_(connectionName),
      adapterName_(adapterName),
      ops_(std::move(operations)),
      applied_(std::move(applied)),
      messages_(std::move(messages)) {
    setObjectName(QStringLiteral("132"));
    auto* group = new QGroupBox(tr("Local Network"), this);
    auto edit = [this](int id) {
        auto* e = new IpAddressEdit(this);
        e->setObjectName(QString::number(id));
        return e;
    };
    ipEdit_ = edit(IDC_IPADDRESS);
    maskEdit_ = edit(IDC_SUBMASK);
    gatewayEdit_ = edit(IDC_GATEWAY);
    auto* grid = new QGridLayout(group);
    grid->addWidget(new QLabel(tr("IP Adress"), this), 0, 0);
    grid->addWidget(ipEdit_, 0, 1);
    grid->addWidget(new QLabel(tr("Sub Mask"), this), 1, 0);
    grid->addWidget(maskEdit_, 1, 1);
    grid->addWidget(new QLabel(tr("Gateway"), this), 2, 0);
    grid->addWidget(gatewayEdit_, 2, 1);
    auto* setting = new QPushButton(tr("IP Setting"), this);
    setting->setObjectName(QString::number(IDC_IPSETTING_LOCAL));
    setting->setAutoDefault(false);
    grid->addWidget(setting, 3, 1, Qt::AlignRight);
    auto* ok = new QPushButton(tr("Ok"), this);
    ok->setObjectName(QString::number(IDOK));
    ok->setDefault(true);
    // The adapter whose address the dialog changes, named before anything is
    // typed: the caption holds only the connection name.
    const std::string interfaceName =
        platform::InterfaceOfAdapterName(adapterName_).value_or(adapterName_);
    auto* adapter = new QLabel(
        tr("Adapter: %1").arg(QString::fromStdString(interfaceName)) +
            (connectionName_.empty() || connectionName_ == interfaceName
                 ? QString()
                 : tr(" (connection \"%1\")").arg(QString::fromStdString(connectionName_))),
        this);
    adapter->setObjectName(QStringLiteral("adapterName"));
    auto* top = new QGridLayout(this);
    top->addWidget(adapter, 0, 0);
    top->addWidget(group, 1, 0);
    top->addWidget(ok, 2, 0, Qt::AlignRight);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(setting, &QPushButton::clicked, this, [this] { OnIpSettingLocal(); });

    // OnInitDialog: the caption is the connection name; texts that do not
    // parse ("N/A", empty) leave their control blank.
    setWindowTitle(QString::fromStdString(connectionName_));
    ShowParsed(ipEdit_, ip_);
    ShowParsed(maskEdit_, mask_);
    ShowParsed(gatewayEdit_, gateway_);
}

void CLocalNetworkDlg::OnIpSettingLocal() {
    // A field left empty is said, never sent as 0; an empty gateway is none.
    const struct {
        const IpAddressEdit* edit;
        const char* label;
        bool blankAllowed;
    } fields[] = {
        {ipEdit_, QT_TR_NOOP("IP Adress is incomplete: fill in all four numbers."), false},
        {maskEdit_, QT_TR_NOOP("Sub Mask is incomplete: fill in all four numbers."), false},
        {gatewayEdit_,
         QT_TR_NOOP("Gateway is incomplete: fill in all four numbers, or leave all four empty "
                    "for none."),
         true}};
    for (const auto& f : fields) {
        if (f.edit->CompleteAddress() || (f.blankAllowed && f.edit->IsBlank()))
            continue;
        messages_(UiText(f.label, tr(f.label)));
        return;
    }
    const std::string ip = DottedOf(ipEdit_);
    const std::string mask = DottedOf(maskEdit_);
    const std::string gateway = DottedOf(gatewayEdit_);
    const std::string interface =
        platform::InterfaceOfAdapterName(adapterName_).value_or(adapterName_);

    // The helper runs on a worker thread while this loop keeps the windows
    // painted: elevation may wait for the operator's password.
    setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    auto pending = std::async(std::launch::async, ops_.apply, interface, ip, mask, gateway);
    QEventLoop loop;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            loop.quit();
    });
    poll.start(20);
    loop.exec();
    // Stopped before anything below runs an event loop of its own (a message
    // box does): a tick after get() would ask a spent future.
    poll.stop();
    const ApplyResult result = pending.get();
    QApplication::restoreOverrideCursor();
    setEnabled(true);
    if (!result.ok) {
        messages_(result.message);
        return;
    }

    AdapterAddress back;
    if (!ops_.readAdapterAddress(adapterName_, &back))
        return;  // not found again: the dialog stays open, unchanged
    ip_ = back.ip;
    mask_ = back.mask;
    gateway_ = back.gateway;
    ShowParsed(ipEdit_, ip_);
    ShowParsed(maskEdit_, mask_);
    ShowParsed(gatewayEdit_, gateway_);
    if (applied_)
        applied_(ip, back);
    accept();
}

}  // namespace kelmora::dialogs
