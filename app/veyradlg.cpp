// The main window's life: construction with its operations and message-box
// seam, initialisation (controls, adapters, timers, the copy-data name) and
// the ordered teardown of engines and bus.
#include "app/veyradlg.h"

#include "app/journal_hooks.h"

#include "app/device_list_view.h"
#include "app/window_widgets.h"
#include "devlink/device_map.h"
#include "devlink/scan_engine.h"
#include "devlink/scan_lock.h"
#include "devlink/trace.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace kelmora::app {

// The whole text must match: "h" is hidden, while "h x" or "H" opens a normal window.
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
    KELMORA_DEFAULT(reportFirmwareStatus);
    KELMORA_DEFAULT(tftpStart);
    KELMORA_DEFAULT(tftpListenProblem);
#undef KELMORA_DEFAULT
    messageBox_ = options_.messageBox;
    if (!messageBox_) {
        if (hidden_)
            messageBox_ = std::make_shared<StderrMessageBox>();
        else
            messageBox_ = std::make_shared<QtMessageBox>(this);
    }
    messageBox_ = JournalingMessageBox(messageBox_);
    devlink::SetMessageBoxSink([box = messageBox_](std::string_view text) { box->Show(text); });
    // Status answers arrive on the receive thread; the reports go out from the
    // window thread, in the order heard, so the receive thread never waits
    // for a sibling. qApp outlives the window; the pointer is checked there.
    devlink::SetStatusAnswerSink(
        [self = QPointer<CveyraDlg>(this)](
            const std::array<uint8_t, devlink::kStatusAnswerRecordSize>& answer) {
            QMetaObject::invokeMethod(
                qApp,
                [self, answer] {
                    if (self)
                        self->ReportStatusAnswer(answer);
                },
                Qt::QueuedConnection);
        });
    // The scan's link state changes on the receive thread; the window shows
    // it and passes it on from its own thread.
    devlink::SetLinkStateSink([self = QPointer<CveyraDlg>(this)](const devlink::ScanLinkState& s) {
        QMetaObject::invokeMethod(
            qApp,
            [self, s] {
                if (self)
                    self->OnScanLinkState(s);
            },
            Qt::QueuedConnection);
    });
    connect(this, &CveyraDlg::scanLinkChanged, this, &JournalLinkChanged);
    startedWall_ = double(NowMs()) / 1000.0;
    OnInitDialog();
}

// OnDestroy may have run before this; its destroyed_ flag turns the second call into a no-op.
CveyraDlg::~CveyraDlg() {
    OnDestroy();
}

void CveyraDlg::Trace(const std::string& text) {
    if (options_.trace)
        options_.trace(text);
    else
        devlink::Trace(text);
}

void CveyraDlg::OnInitDialog() {
    BuildControls();
    SetStatusText(0, dialogs::UiText::Tr("Ready"));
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
    ShowVersionInfo();

    for (int t = 1; t <= 4; ++t) {
        auto* timer = new QTimer(this);
        timer->setObjectName(QStringLiteral("timer%1").arg(t));
        // A coarse timer may tick up to 5% early; the scan's ticks never do.
        timer->setTimerType(Qt::PreciseTimer);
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
        JournalRefusals(*bus_);
        busNotifier_ = new QSocketNotifier(bus_->NotifyFd(), QSocketNotifier::Read, this);
        connect(busNotifier_, &QSocketNotifier::activated, this, [this] { bus_->ServePending(); });
    } else {
        std::fprintf(stderr, "veyra: cannot serve the window title \"%s\": %s\n",
                     options_.title.c_str(), std::strerror(err));
    }
    UpdateScanTip();
    RestoreWindowState();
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
    devlink::SetStatusAnswerSink({});
    devlink::SetLinkStateSink({});
}

}  // namespace kelmora::app
