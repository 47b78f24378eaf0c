#include "app/veyradlg.h"

#include "app/copydata_commands.h"
#include "app/device_list_view.h"
#include "app/ip_address_edit.h"
#include "devlink/capture_session.h"
#include "devlink/device_protocol.h"
#include "devlink/list_rows.h"
#include "devlink/scan_engine.h"
#include "devlink/scan_lock.h"
#include "devlink/trace.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QShortcut>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

namespace kelmora::app {
namespace {

// Dialog units of the 9-point dialog font to pixels.
int Dx(int dlu) {
    return dlu * 7 / 4;
}
int Dy(int dlu) {
    return dlu * 15 / 8;
}

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

QString IdName(int id) {
    return QString::number(id);
}

// The wait cursor for the length of a handler.
class WaitCursor {
  public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

const std::string& BuildStamp() {
    // Compiler date and time: "Mmm dd yyyy" and "hh:mm:ss".
    static const std::string stamp = std::string(__DATE__) + ", " + __TIME__;
    return stamp;
}

bool CveyraDlg::IsHiddenCommandLine(const std::string& commandLine) {
    return commandLine == "h" || commandLine == "g";
}

CveyraDlg::CveyraDlg(Options options, QWidget* parent)
    : QWidget(parent, Qt::Window), options_(std::move(options)) {
    hidden_ = IsHiddenCommandLine(options_.commandLine);
    WindowOperations defaults = DefaultWindowOperations();
    ops_ = options_.operations ? *options_.operations : defaults;
    // Fill whatever a caller left unset.
#define KELMORA_DEFAULT(member) \
    if (!ops_.member)           \
    ops_.member = defaults.member
    KELMORA_DEFAULT(openScanSession);
    KELMORA_DEFAULT(startReceiveThread);
    KELMORA_DEFAULT(stopPending);
    KELMORA_DEFAULT(receiveThreadRunning);
    KELMORA_DEFAULT(receiveThreadHandleHeld);
    KELMORA_DEFAULT(sendProbe);
    KELMORA_DEFAULT(sendStatusPoll);
    KELMORA_DEFAULT(deleteScanStopSession);
    KELMORA_DEFAULT(specificStopPending);
    KELMORA_DEFAULT(specificInit);
    KELMORA_DEFAULT(specificStartReceiver);
    KELMORA_DEFAULT(specificSendProbe);
    KELMORA_DEFAULT(specificReceiverExists);
    KELMORA_DEFAULT(specificStop);
    KELMORA_DEFAULT(specificSendSet);
    KELMORA_DEFAULT(ipSetFromRecord);
    KELMORA_DEFAULT(sendAddrPair);
    KELMORA_DEFAULT(startFirmwareJob);
    KELMORA_DEFAULT(tftpStart);
#undef KELMORA_DEFAULT
    messageBox_ = options_.messageBox;
    if (!messageBox_) {
        if (hidden_)
            messageBox_ = std::make_shared<StderrMessageBox>();
        else
            messageBox_ = std::make_shared<QtMessageBox>(this);
    }
    devlink::SetMessageBoxSink([box = messageBox_](std::string_view text) { box->Show(text); });
    OnInitDialog();
}

CveyraDlg::~CveyraDlg() {
    OnDestroy();
}

void CveyraDlg::Trace(const std::string& text) {
    if (options_.trace)
        options_.trace(text);
    else
        devlink::Trace(text);
}

// ---------------------------------------------------------------------------
// Controls

void CveyraDlg::BuildControls() {
    setWindowTitle(Q(options_.title));
    // The application icon, as large and small icon; the desktop's theme
    // supplies it.
    setWindowIcon(QIcon::fromTheme(QStringLiteral("network-wired")));
    setObjectName(QStringLiteral("102"));
    setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    QFont dialogFont = font();
    dialogFont.setPointSize(9);
    setFont(dialogFont);

    auto place = [](QWidget* w, int x, int y, int cx, int cy) {
        w->setGeometry(Dx(x), Dy(y), Dx(cx), Dy(cy));
    };
    auto label = [&](const char* text, int x, int y, int cx, int cy, int id = -1) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        if (id != -1)
            l->setObjectName(IdName(id));
        place(l, x, y, cx, cy);
        // Fixed labels never clip their text, whatever the font's metrics.
        if (id == -1)
            l->resize(std::max(l->width(), l->sizeHint().width()), l->height());
        return l;
    };
    auto button = [&](const char* text, int id, int x, int y, int cx, int cy) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        b->setObjectName(IdName(id));
        b->setAutoDefault(false);
        place(b, x, y, cx, cy);
        return b;
    };
    auto group = [&](const char* text, int id, int x, int y, int cx, int cy) {
        auto* g = new QGroupBox(QString::fromUtf8(text), this);
        if (id != -1)
            g->setObjectName(IdName(id));
        place(g, x, y, cx, cy);
        g->lower();
        return g;
    };
    auto ipEdit = [&](int id, int x, int y) {
        auto* e = new IpAddressEdit(this);
        e->setObjectName(IdName(id));
        place(e, x, y, 100, 13);
        return e;
    };

    group("Static", -1, 21, 0, 278, 38);
    label("Interface", 24, 9, 30, 8);
    interface_ = new QComboBox(this);
    interface_->setObjectName(IdName(IDC_INTERFACE));
    interface_->setEditable(true);
    interface_->setInsertPolicy(QComboBox::NoInsert);
    place(interface_, 70, 7, 225, 12);
    label("Description", 24, 23, 35, 8);
    desc_ = label("Interface's Desc", 70, 23, 175, 8, IDC_DESC);
    localNetwork_ = button("Local Network", IDC_LOCALNETWORK, 246, 21, 50, 14);

    group("Device", -1, 22, 37, 275, 64);
    label("IP Address", 32, 50, 40, 8);
    label("Sub Mask", 32, 66, 40, 8);
    label("Gateway", 32, 80, 40, 8);
    ipAddress_ = ipEdit(IDC_IPADDRESS, 75, 47);
    subMask_ = ipEdit(IDC_SUBMASK, 75, 63);
    gateway_ = ipEdit(IDC_GATEWAY, 75, 79);
    ipSetting_ = button("IP Setting", IDC_IPSETTING, 183, 48, 50, 14);
    autoInc_ = new QCheckBox(QStringLiteral("Auto IP Address Increment"), this);
    autoInc_->setObjectName(IdName(IDC_AUTOINC));
    place(autoInc_, 184, 66, 102, 10);

    fwUpdate_ = button("Firmware Update", IDC_FWUPDATE, 306, 8, 60, 14);
    devMac_ = button("Device MacAddress ", IDC_DEVMAC, 369, 8, 71, 14);
    config_ = button("Config", IDC_CONFIG, 306, 39, 50, 14);
    scan_ = button("ScanStart", IDC_SCAN, 306, 58, 51, 14);
    refresh_ = button("Refresh", IDC_REFRESH, 306, 78, 51, 14);

    group("Info", IDC_INFO, 371, 27, 179, 69);
    label("Ver: ", 392, 41, 156, 8, IDC_VER);
    label("Date:", 388, 52, 157, 8, IDC_DATE)->setEnabled(false);
    label("Company: ", 375, 64, 174, 8, IDC_COMPANY);
    label("Copyright: ", 374, 77, 174, 8, IDC_COPYRIGHT);

    list_ = new DeviceListView(this);
    list_->setObjectName(IdName(IDC_LIST));
    place(list_, 7, 105, 555, 186);

    statusBar_ = new QStatusBar(this);
    statusBar_->setObjectName(IdName(IDC_STATUSBAR));
    statusBar_->setSizeGripEnabled(false);
    for (int i = 0; i < 2; ++i) {
        auto* pane = new QLabel(statusBar_);
        pane->setObjectName(IdName(2000 + i));
        statusBar_->addWidget(pane, i == 0 ? 2 : 1);  // two thirds and one third
        panes_[static_cast<size_t>(i)] = pane;
    }

    connect(interface_, &QComboBox::activated, this, [this](int) { OnSelchangeInterface(); });
    connect(scan_, &QPushButton::clicked, this, [this] { OnScanButton(); });
    connect(ipSetting_, &QPushButton::clicked, this, [this] { OnIpSetting(); });
    connect(localNetwork_, &QPushButton::clicked, this, [this] { OnLocalNetwork(); });
    connect(config_, &QPushButton::clicked, this, [this] { OnConfig(); });
    connect(refresh_, &QPushButton::clicked, this, [this] { OnRefreshButton(); });
    connect(list_, &DeviceListView::AddressesOfSelectedRow, this,
            [this](const QString& ip, const QString& mask, const QString& gw) {
                uint32_t v = 0;
                if (devlink::ParseDottedOctets(ip.toStdString(), &v))
                    ipAddress_->SetAddress(v);
                if (devlink::ParseDottedOctets(mask.toStdString(), &v))
                    subMask_->SetAddress(v);
                if (devlink::ParseDottedOctets(gw.toStdString(), &v))
                    gateway_->SetAddress(v);
            });

    // Accelerator 137: Ctrl+M gives command 32775, the login.
    auto* login = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_M), this);
    login->setObjectName(QStringLiteral("32775"));
    login->setContext(Qt::WindowShortcut);
    connect(login, &QShortcut::activated, this, [this] { OnLogin(); });

    // The system menu's About item (command 16). X11 window managers own the
    // system menu, so the item lives in the window's context menu.
    auto* about = new QAction(QString::fromUtf8("veyra 정보(&A)..."), this);
    about->setObjectName(QStringLiteral("16"));
    connect(about, &QAction::triggered, this, [this] { OnAbout(); });
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    addAction(separator);
    addAction(about);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    resize(Dx(571), Dy(305));
    qApp->installEventFilter(this);
}

void CveyraDlg::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int w = event->size().width();
    const int h = event->size().height();
    if (list_) {
        QPoint tl = list_->geometry().topLeft();
        list_->setGeometry(tl.x(), tl.y(), std::max(0, w - 20 - tl.x()),
                           std::max(0, h - 20 - tl.y()));
    }
    if (statusBar_)
        statusBar_->setGeometry(0, h - kStatusBarHeight, w, kStatusBarHeight);
}

bool CveyraDlg::eventFilter(QObject* watched, QEvent* event) {
    // Enter and Escape never close the window, whichever control has the focus.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && w->window() == this) {
            int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
                event->accept();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CveyraDlg::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
}

void CveyraDlg::SetStatusText(int pane, const std::string& text) {
    if (pane == 0 || pane == 1)
        panes_[static_cast<size_t>(pane)]->setText(Q(text));
}

std::string CveyraDlg::StatusText(int pane) const {
    if (pane != 0 && pane != 1)
        return {};
    return panes_[static_cast<size_t>(pane)]->text().toStdString();
}

// ---------------------------------------------------------------------------
// Initialisation and destruction

void CveyraDlg::OnInitDialog() {
    BuildControls();
    SetStatusText(0, "Ready");
    desc_->clear();
    bScanning = false;
    fwUpdate_->hide();
    devMac_->hide();
    scan_->setEnabled(false);
    ipSetting_->setEnabled(false);
    std::memset(FirmwareDirectory, 0, sizeof FirmwareDirectory);
    devlink::CreateDeviceMap();
    bReportPalisand = true;
    bReportIvenna = false;
    // The command-line word decides the report flag and keeps the window hidden.
    if (options_.commandLine == "h")
        bReportPalisand = true;
    if (options_.commandLine == "g")
        bReportIvenna = true;
    EnumerateAdapters();
    FillVersionPanel();

    for (int t = 1; t <= 4; ++t) {
        auto* timer = new QTimer(this);
        timer->setObjectName(QStringLiteral("timer%1").arg(t));
        connect(timer, &QTimer::timeout, this, [this, t] { OnTimer(t); });
        timers_[static_cast<size_t>(t)] = timer;
    }

    int err = 0;
    bus_ = platform::CopyDataServer::Listen(
        options_.title,
        [this](uint32_t sender, uint32_t code, const uint8_t* payload, size_t length) {
            return OnCopyData(sender, code, payload, length);
        },
        &err);
    if (bus_) {
        busNotifier_ = new QSocketNotifier(bus_->NotifyFd(), QSocketNotifier::Read, this);
        connect(busNotifier_, &QSocketNotifier::activated, this, [this] { bus_->ServePending(); });
    } else {
        std::fprintf(stderr, "veyra: cannot serve the window title \"%s\": %s\n",
                     options_.title.c_str(), std::strerror(err));
    }
}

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
    interface_->setCurrentIndex(-1);
}

void CveyraDlg::FillVersionPanel() {
    // The file version comes from the build; company and copyright keep their
    // template texts until the product owner's texts are set.
#ifdef KELMORA_FILE_VERSION
    if (auto* ver = findChild<QLabel*>(IdName(IDC_VER)))
        ver->setText(QStringLiteral("Ver: ") + QStringLiteral(KELMORA_FILE_VERSION));
#endif
    if (auto* date = findChild<QLabel*>(IdName(IDC_DATE)))
        date->setText(QStringLiteral("Date: ") + Q(BuildStamp()));
}

void CveyraDlg::OnDestroy() {
    if (destroyed_)
        return;
    destroyed_ = true;
    qApp->removeEventFilter(this);
    for (int t : {2, 3, 1, 4})
        KillTimer(t);
    if (ops_.specificReceiverExists())
        ops_.specificStop();
    if (ops_.receiveThreadHandleHeld())
        ops_.deleteScanStopSession();
    {
        std::lock_guard lock(devlink::g_csScan);
        devlink::DestroyDeviceMap();
    }
    delete busNotifier_;
    busNotifier_ = nullptr;
    bus_.reset();
    devlink::SetMessageBoxSink({});
}

// ---------------------------------------------------------------------------
// Adapter choice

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
    adapterDescription = found->description;
    return true;
}

void CveyraDlg::AdapterNotUsable(const char* text) {
    selectedAdapter.reset();
    desc_->setText(QString::fromUtf8(text));
    scan_->setEnabled(false);
    localNetwork_->setEnabled(false);
}

void CveyraDlg::AdapterChosen(size_t index, const std::vector<uint8_t>& mac,
                              const std::string& ip) {
    selectedAdapter = index;
    adapterMac.fill(0);
    std::copy_n(mac.begin(), std::min<size_t>(mac.size(), 6), adapterMac.begin());
    char text[160];
    std::snprintf(text, sizeof text, "MAC=%02X-%02X-%02X-%02X-%02X-%02X, IP=%s", adapterMac[0],
                  adapterMac[1], adapterMac[2], adapterMac[3], adapterMac[4], adapterMac[5],
                  ip.c_str());
    desc_->setText(QString::fromUtf8(text));
    scan_->setEnabled(true);
    devlink::SetAdapterMac(adapterMac.data());
}

void CveyraDlg::OnSelchangeInterface() {
    const std::string text = interface_->currentText().toStdString();
    auto it = std::find_if(adapterList.begin(), adapterList.end(),
                           [&](const CaptureAdapter& a) { return a.description == text; });
    if (it == adapterList.end() || interface_->currentIndex() < 0) {
        AdapterNotUsable("Not Found!");
        return;
    }
    std::vector<uint8_t> mac;
    std::string ip;
    if (!LookupAdapterTable(SystemNameOf(*it), &mac, &ip)) {
        AdapterNotUsable("Invalid");
        return;
    }
    AdapterChosen(static_cast<size_t>(it - adapterList.begin()), mac, ip);
}

void CveyraDlg::SelectAdapterByName(const std::string& name) {
    auto it = std::find_if(adapterList.begin(), adapterList.end(),
                           [&](const CaptureAdapter& a) { return SystemNameOf(a) == name; });
    if (it == adapterList.end()) {
        AdapterNotUsable("Not Found!");
        return;
    }
    std::vector<uint8_t> mac;
    std::string ip;
    if (!LookupAdapterTable(name, &mac, &ip)) {
        AdapterNotUsable("Invalid");
        return;
    }
    managerIpText = ip.substr(0, 31);
    devlink::SetManagerIpText(managerIpText);
    AdapterChosen(static_cast<size_t>(it - adapterList.begin()), mac, ip);
}

// ---------------------------------------------------------------------------
// Timers

void CveyraDlg::StartTimer(int timer, int intervalMs) {
    // Window timers never run faster than every 10 ms, whatever the settings say.
    timers_[static_cast<size_t>(timer)]->start(std::max(intervalMs, 10));
    OnTimer(timer);  // one tick at once
}

void CveyraDlg::KillTimer(int timer) {
    QTimer* t = timers_[static_cast<size_t>(timer)];
    if (t && t->isActive())
        t->stop();
}

bool CveyraDlg::TimerRunning(int timer) const {
    if (timer < 1 || timer > 4)
        return false;
    QTimer* t = timers_[static_cast<size_t>(timer)];
    return t && t->isActive();
}

int CveyraDlg::TimerInterval(int timer) const {
    if (timer < 1 || timer > 4)
        return 0;
    return timers_[static_cast<size_t>(timer)]->interval();
}

void CveyraDlg::OnTimer(int timer) {
    if (timer < 1 || timer > 4)
        return;
    ++ticks_[static_cast<size_t>(timer)];
    switch (timer) {
        case 1:
            if (ops_.sendProbe() == -1)
                KillTimer(1);
            break;
        case 2:
            RefreshDevices();
            break;
        case 3:
            if (ops_.specificSendProbe() == -1)
                KillTimer(3);
            break;
        case 4:
            ops_.sendStatusPoll();
            break;
    }
}

bool CveyraDlg::RunAutoStop() {
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    if (!devlink::AutoStopDue(ScanSettings.autostop, ScanSettings.stopTime, scanStartTime, now))
        return false;
    WaitCursor wait;
    const bool running = ops_.receiveThreadRunning();
    scan_->setEnabled(false);
    if (!running) {
        scan_->setEnabled(true);
        return true;
    }
    int64_t result = NotifyWindow(options_.title, MSG_SCAN_STOP);
    devlink::Diagnostic("Stop sendMessage: " + std::to_string(result));
    if (result == 0) {
        ResetScanButton();
    }
    scan_->setEnabled(true);
    return false;
}

void CveyraDlg::ResetScanButton() {
    scan_->setText(QStringLiteral("ScanStart"));
    bScanning = false;
    config_->setEnabled(true);
    localNetwork_->setEnabled(true);
    SetStatusText(0, "ScanStop Device Count:" + std::to_string(list_->RowCount()));
}

// ---------------------------------------------------------------------------
// Buttons

int64_t CveyraDlg::NotifyWindow(const std::string& target, uint32_t code) {
    if (code != 101 && code != 102 && code != 104 && code != 105 && code != 118)
        return -1;
    return SendToWindow(target, code, nullptr, 0);
}

int64_t CveyraDlg::SendToWindow(const std::string& title, uint32_t code, const void* payload,
                                size_t length, bool withSender) {
    // The own window is served directly, also when the bus could not be opened.
    if (title == options_.title)
        return OnCopyData(windowId(), code, static_cast<const uint8_t*>(payload), length);
    // A sibling that does not answer in time costs the window at most this long.
    constexpr int kSiblingAnswerMs = 3000;
    auto r = platform::SendCopyData(title, code, static_cast<const uint8_t*>(payload), length,
                                    withSender ? windowId() : 0, kSiblingAnswerMs);
    return r.status == platform::SendStatus::kOk ? r.answer : 0;
}

void CveyraDlg::OnScanButton() {
    scan_->setEnabled(false);
    {
        WaitCursor wait;
        if (!bScanning) {
            if (!ops_.receiveThreadRunning()) {
                if (NotifyWindow(options_.title, MSG_SCAN_START) != 0) {
                    messageBox_->Show("Start Failed");
                } else {
                    scan_->setText(QStringLiteral("ScanStop"));
                    bScanning = true;
                    ipSetting_->setEnabled(true);
                    config_->setEnabled(false);
                    localNetwork_->setEnabled(false);
                }
            }
        } else if (ops_.receiveThreadRunning()) {
            if (NotifyWindow(options_.title, MSG_SCAN_STOP) != 0)
                messageBox_->Show("Stop Failed");
            // The stop command has waited for the thread. A thread that is still
            // recorded after it ended (a capture error) is the wait that succeeds.
            if (!ops_.receiveThreadRunning()) {
                const bool waited = ops_.receiveThreadHandleHeld();
                ResetScanButton();
                if (waited)
                    messageBox_->Show("Scan Stop.");
            }
        }
    }
    scan_->setEnabled(true);
}

void CveyraDlg::OnIpSetting() {
    uint32_t a = ipAddress_->Address();
    const uint32_t m = subMask_->Address();
    const uint32_t g = gateway_->Address();
    const int rows = list_->RowCount();
    const bool increment = autoInc_->isChecked();
    if (!increment) {
        int checked = 0;
        for (int r = 0; r < rows; ++r)
            checked += list_->IsChecked(r) ? 1 : 0;
        if (checked > 1) {
            messageBox_->Show("Please Check Auto Ip Address Increment");
            return;
        }
    }
    ipSetting_->setEnabled(false);
    bool startScanAfter = false;
    {
        WaitCursor wait;
        if (scan_->text() == QStringLiteral("ScanStart")) {
            startScanAfter = true;
            probeBuffer.fill(0);
            ops_.specificInit(0, probeBuffer.data(), probeBuffer.size());
            // The set requests go out on the chosen adapter even when no scan
            // has run since it was chosen.
            if (selectedAdapter)
                devlink::SetSessionAdapter(adapterList[*selectedAdapter].name, adapterMac.data(),
                                           devlink::ManagerIpText());
            ops_.openScanSession(0);
        }
        for (int r = 0; r < rows; ++r) {
            if (!list_->IsChecked(r))
                continue;
            const auto parsed =
                devlink::ParseMacText(list_->ColumnText(r, DeviceListView::kColMac).substr(0, 31));
            if (!parsed)
                continue;
            const uint8_t* mac = parsed->data();
            const std::string typeText = list_->ColumnText(r, DeviceListView::kColDeviceType);
            const int type = std::atoi(typeText.c_str());
            if (type == 0) {
                IpSetRecord rec;
                std::memset(&rec, 0, sizeof rec);
                std::memcpy(rec.deviceMac, mac, 6);
                std::memcpy(rec.sourceMac, adapterMac.data(), 24);
                rec.ip = a;
                rec.mask = m;
                rec.gateway = g;
                rec.rowCount = static_cast<uint32_t>(rows);
                SendToWindow(options_.title, MSG_IP_SET, &rec, sizeof rec);
            } else if (type == 1) {
                SpecificSetParams p;
                std::memset(&p, 0, sizeof p);
                std::memcpy(p.mac, mac, 6);
                p.ip = a;
                p.mask = m;
                p.gateway = g;
                std::string model = list_->ColumnText(r, DeviceListView::kColModel).substr(0, 30);
                std::memcpy(p.model, model.data(), model.size());
                SendToWindow(options_.title, MSG_SPECIFIC_IP_SET, &p, sizeof p);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            } else {
                continue;
            }
            if (increment)
                ++a;
        }
    }
    if (startScanAfter)
        OnScanButton();
    ipSetting_->setEnabled(true);
}

void CveyraDlg::OnLocalNetwork() {
    if (interface_->currentIndex() < 0) {
        messageBox_->Show("Please choose a network adapter");
        return;
    }
    // The local network dialog arrives with its own area.
    std::fprintf(stderr, "veyra: the local network dialog is not available in this build\n");
}

void CveyraDlg::OnLogin() {
    std::fprintf(stderr, "veyra: the login dialog is not available in this build\n");
}

void CveyraDlg::OnConfig() {
    std::fprintf(stderr, "veyra: the Config dialog is not available in this build\n");
}

void CveyraDlg::OnAbout() {
    std::fprintf(stderr, "veyra: the About box is not available in this build\n");
}

void CveyraDlg::OnRefreshButton() {
    list_->DeleteAllRows();
}

// ---------------------------------------------------------------------------
// Copy-data commands

void CveyraDlg::StartScan(int mode, bool statusPolls, bool udpDiscovery) {
    {
        std::lock_guard lock(devlink::g_csScan);
        devlink::g_pAdapter = selectedAdapter ? adapterList[*selectedAdapter].name : std::string();
    }
    scanStartTime = static_cast<int64_t>(std::time(nullptr));
    ScanSettings.scanStartTime = scanStartTime;
    devlink::LoadScanOptions(&ScanSettings);
    const int interval = ScanSettings.packetInterval * 1000;
    if (ops_.openScanSession(mode) == 0 && ops_.startReceiveThread() == 0 && !ops_.stopPending()) {
        StartTimer(1, interval);
        StartTimer(2, interval);
        if (statusPolls)
            StartTimer(4, 1000);
    }
    if (udpDiscovery && !ops_.specificStopPending()) {
        engineMode = 1;
        probeBuffer.fill(0);
        if (ops_.specificInit(1, nullptr, 0) == 0 && ops_.specificStartReceiver() == 0) {
            engineMode = 0;
            ops_.specificInit(0, probeBuffer.data(), probeBuffer.size());
            StartTimer(3, interval);
        }
    }
}

void CveyraDlg::StopScanTimers() {
    if (TimerRunning(2))
        KillTimer(2);
    if (TimerRunning(3)) {
        KillTimer(3);
        ops_.specificStop();
    }
    if (TimerRunning(1))
        KillTimer(1);
    if (TimerRunning(4))
        KillTimer(4);
}

int64_t CveyraDlg::OnCopyData(uint32_t /*sender*/, uint32_t code, const uint8_t* payload,
                              size_t length) {
    if (destroyed_)
        return 0;
    if (code == MSG_SCAN_BK)
        Trace("MSG_SCAN_BK");
    DecodedCommand cmd = DecodeCommand(code, payload, length);
    using Kind = DecodedCommand::Kind;
    switch (cmd.kind) {
        case Kind::kScanStart:
            StartScan(0, false, true);
            break;
        case Kind::kScanStop:
            StopScanTimers();
            ops_.deleteScanStopSession();
            break;
        case Kind::kScanAdapter:
            if (cmd.adapterName.empty())
                break;
            SelectAdapterByName(cmd.adapterName);
            StartScan(cmd.background ? 1 : 0, true, false);
            break;
        case Kind::kSpecificIpSet:
            ops_.specificSendSet(cmd.specific);
            break;
        case Kind::kIpSet:
            ops_.ipSetFromRecord(cmd.ipSet);
            break;
        case Kind::kIpSetNet:
            ops_.ipSetFromRecord(IpSetFromNetRecord(cmd.ipSetNet, adapterMac.data()));
            break;
        case Kind::kAddrPair:
            ops_.sendAddrPair(cmd.addrPair);
            break;
        case Kind::kFirmwareJob:
            ops_.startFirmwareJob(*cmd.firmwareJob, cmd.jobType);
            break;
        case Kind::kTftpStart:
            ops_.tftpStart();
            break;
        case Kind::kPrivate:
            break;
        case Kind::kIgnored:
            if (cmd.refusal)
                devlink::Diagnostic("copy-data code " + std::to_string(code) +
                                    " ignored: " + cmd.refusal);
            break;
    }
    return 0;
}

}  // namespace kelmora::app
