// Window timers 1-4 and the scan start and stop they belong to: probes,
// refresh, UDP probes, status polls, and the auto stop.
#include "app/veyradlg.h"

#include "app/device_list_view.h"
#include "app/rollout_facts_source.h"
#include "app/window_widgets.h"
#include "devlink/scan_engine.h"
#include "devlink/scan_lock.h"
#include "devlink/trace.h"

#include <QDateTime>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace kelmora::app {
namespace {

// A rollout is followed while its facts are asked for at least this often.
constexpr double kFollowedSec = 5;

}  // namespace

int64_t CveyraDlg::NowMs() const {
    const auto now = options_.clock ? options_.clock() : std::chrono::system_clock::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
}

std::chrono::steady_clock::time_point CveyraDlg::SteadyNow() const {
    return options_.steadyClock ? options_.steadyClock() : std::chrono::steady_clock::now();
}

int64_t CveyraDlg::SteadyMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyNow().time_since_epoch())
        .count();
}

void CveyraDlg::StartTimer(int timer, int intervalMs) {
    // Window timers never run faster than every 10 ms, whatever the settings say.
    const auto t = static_cast<size_t>(timer);
    timers_[t]->start(std::max(intervalMs, 10));
    nextDueMs_[t] = SteadyMs();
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
    const auto t = static_cast<size_t>(timer);
    ++ticks_[t];
    tickDueMs_[t] = nextDueMs_[t];
    if (timers_[t]->isActive())
        nextDueMs_[t] += timers_[t]->interval();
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
    // The whole seconds since the start are counted at the tick's due time
    // when the tick comes before it: the event loop may deliver a tick a few
    // ms early, and a tick due at 21 s must not see 20 s and leave the stop
    // to the next tick. A late tick counts at the time it comes. The stop
    // time is a duration: it is measured on the steady clock, so setting the
    // PC's clock neither brings the stop forward nor puts it off.
    const int64_t nowMs = std::max(SteadyMs(), tickDueMs_[2]);
    if (!devlink::AutoStopDue(ScanSettings.autostop, ScanSettings.stopTime,
                              scanStartSteadyMs_ / 1000, nowMs / 1000))
        return false;
    // A firmware rollout needs the scan's answers and status polls to go on:
    // while one is followed (the firmware dialog holds the stop, or a
    // sibling asked for the rollout facts lately) the stop waits, and once
    // it is no longer followed the stop that is due comes at the next tick.
    const double lastQuery = LastFactsQuerySec();
    if (AutoStopHeld() || (lastQuery >= 0 && core::SteadySeconds() - lastQuery < kFollowedSec))
        return false;
    WaitCursor wait;
    const bool running = ops_.receiveThreadRunning();
    scan_->setEnabled(false);
    if (!running) {
        scan_->setEnabled(true);
        return true;
    }
    stopReason_ = "auto stop after " + std::to_string(ScanSettings.stopTime) + " s";
    int64_t result = NotifyWindow(options_.title, MSG_SCAN_STOP);
    devlink::Diagnostic("Stop sendMessage: " + std::to_string(result));
    if (result == 0) {
        ResetScanButton();
    }
    scan_->setEnabled(true);
    return false;
}

// A scan that could not open its link for want of a right says so in the
// status bar, and once per window in a message box.
void CveyraDlg::ShowRightsProblem() {
    const std::string problem = devlink::SessionRightsProblem();
    if (problem.empty())
        return;
    SetStatusText(0, problem);
    if (!rightsProblemShown_) {
        rightsProblemShown_ = true;
        messageBox().Show(problem);
    }
}

void CveyraDlg::StartScan(int mode, bool statusPolls, bool udpDiscovery) {
    // Each timer's first tick runs at once, and the refresh's reports wait for
    // the siblings, which may answer with a stop that runs right here. Once a
    // stop has run, this start starts nothing more.
    const uint64_t stopsBefore = scanStops_;
    auto stopped = [&] { return scanStops_ != stopsBefore; };
    {
        std::lock_guard lock(devlink::g_csScan);
        devlink::g_pAdapter = selectedAdapter ? adapterList[*selectedAdapter].name : std::string();
    }
    scanStartTime = NowMs() / 1000;
    scanStartSteadyMs_ = SteadyMs();
    ScanSettings.scanStartTime = scanStartTime;
    devlink::LoadScanOptions(&ScanSettings);
    const int interval = devlink::PacketPeriodMs(ScanSettings.packetInterval);
    const int opened = ops_.openScanSession(mode);
    if (opened != 0)
        ShowRightsProblem();
    if (opened == 0 && ops_.startReceiveThread() == 0 && !ops_.stopPending()) {
        ScanStarted();
        StartTimer(1, interval);
        if (!stopped())
            StartTimer(2, interval);
        if (statusPolls && !stopped())
            StartTimer(4, 1000);
    }
    if (udpDiscovery && !stopped() && !ops_.specificStopPending()) {
        // The probe buffer is cleared only once the receiver runs: a second
        // start fails to bind while the engine runs, and timer 3 goes on
        // sending this buffer, which must keep its probe.
        if (ops_.specificInit(1, nullptr, 0) == 0 && ops_.specificStartReceiver() == 0) {
            probeBuffer.fill(0);
            ops_.specificInit(0, probeBuffer.data(), probeBuffer.size());
            StartTimer(3, interval);
        }
    }
}

void CveyraDlg::ScanStarted() {
    lostSinceStart_ = 0;
    stoppedText_ = "";
    {
        std::lock_guard lock(devlink::g_csScan);
        devlink::DeviceMap* map = devlink::CreateDeviceMap();
        map->SetCapacity(static_cast<size_t>(ScanSettings.maxDevices));
        droppedAtStart_ = map->Dropped();
    }
    list_->SetStale(false);
    // Rows now come in insertion order: no sort arrow, and widths that the
    // new site's texts do not fit are fitted again.
    list_->ClearSortIndicator();
    list_->RecheckColumnWidths();
    ShowScanCounts();
}

void CveyraDlg::ScanEnded(const std::string& how) {
    const QString at = QDateTime::fromMSecsSinceEpoch(NowMs()).toString(QStringLiteral("HH:mm:ss"));
    stoppedText_ = dialogs::UiText::Tr("Scan stopped at %1 (%2): the list is not live")
                       .Arg(at.toStdString())
                       .Arg(how);
    list_->SetStale(true);
    ShowScanCounts();
}

void CveyraDlg::ShowScanCounts() {
    using dialogs::UiText;
    UiText text = ListLive() ? UiText::Tr("Live") : stoppedText_;
    text.Append(UiText::Tr(" · lost since start: %1").Arg(lostSinceStart_));
    uint64_t dropped = 0;
    size_t limit = 0;
    {
        std::lock_guard lock(devlink::g_csScan);
        if (devlink::g_pDeviceMap != nullptr) {
            dropped = devlink::g_pDeviceMap->Dropped() - droppedAtStart_;
            limit = devlink::g_pDeviceMap->Capacity();
        }
    }
    if (dropped > 0)
        text.Append(UiText::Tr(" · device limit %1 reached: %2 answers of new devices ignored")
                        .Arg(limit)
                        .Arg(dropped));
    SetStatusText(2, text);
}

void CveyraDlg::StopScanTimers() {
    ++scanStops_;
    if (TimerRunning(2))
        KillTimer(2);
    if (TimerRunning(3))
        KillTimer(3);
    // Stopped whenever its receiver exists, not only with timer 3: a failed
    // probe kills the timer, and a receiver left running would keep port 62631
    // bound, so that every later scan start failed with "Bind Error".
    if (ops_.specificReceiverExists())
        ops_.specificStop();
    if (TimerRunning(1))
        KillTimer(1);
    if (TimerRunning(4))
        KillTimer(4);
}

}  // namespace kelmora::app
