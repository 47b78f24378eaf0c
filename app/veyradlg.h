// CveyraDlg: the program's one top-level window ("Kelmora", dialog 102). The
// operator picks an adapter, starts and stops scans and readdresses checked
// devices here; siblings drive the same handlers through the copy-data bus.
// The window owns the session state the rest of the program reads: the chosen
// adapter and its addresses, the scan settings, the four scan timers, the
// report flags and FirmwareDirectory.
#pragma once

#include "app/address_plan_dlg.h"
#include "app/capture_adapters.h"
#include "app/copydata_records.h"
#include "app/message_box.h"
#include "app/report_dialog.h"
#include "app/ring_view.h"
#include "app/window_operations.h"
#include "core/scan_conditions.h"
#include "devlink/address_plan.h"
#include "devlink/capture_recording.h"
#include "devlink/device_map.h"
#include "devlink/device_table.h"
#include "devlink/scan_engine.h"
#include "devlink/scan_options.h"
#include "dialogs/local_network_dlg.h"
#include "dialogs/message_sink.h"
#include "platform/adapter_table.h"
#include "platform/copydata_bus.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QDateTime;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QScrollArea;
class QSocketNotifier;
class QStatusBar;
class QTabBar;
class QTimer;

namespace kelmora::app {

class DeviceListView;
class HistoryPanel;
using dialogs::IpAddressEdit;

class CveyraDlg : public QWidget {
    Q_OBJECT
  public:
    // Control ids used as object names.
    enum ControlId {
        IDC_LIST = 1000,
        IDC_IPADDRESS = 1002,
        IDC_SCAN = 1003,
        IDC_INTERFACE = 1004,
        IDC_DESC = 1005,
        IDC_IPSETTING = 1006,
        IDC_LOCALNETWORK = 1007,
        IDC_REFRESH = 1008,
        IDC_SUBMASK = 1009,
        IDC_AUTOINC = 1010,
        IDC_GATEWAY = 1011,
        IDC_CONFIG = 1020,
        IDC_FWUPDATE = 1034,
        IDC_DEVMAC = 1035,
        IDC_INFO = 1039,
        IDC_VER = 1040,
        IDC_COMPANY = 1041,
        IDC_COPYRIGHT = 1042,
        IDC_DATE = 1046,
        IDC_STATUSBAR = 59393,
    };
    static constexpr int kStatusBarHeight = 20;
    // The list's distance from the window's right and bottom edges.
    static constexpr int kEdgeMargin = 20;
    // Height in dialog units of the filter line above the device list.
    static constexpr int kFilterRowDlu = 14;

    struct Options {
        // The whole command line after the program path ("h", "g" or other).
        std::string commandLine;
        // Window title served on the copy-data bus; the program's is "Kelmora".
        std::string title = kMainWindowTitle;
        // Null: a QtMessageBox, or standard error when hidden.
        std::shared_ptr<MessageBoxSeam> messageBox;
        // Unset members are taken from DefaultWindowOperations().
        std::optional<WindowOperations> operations;
        // Adapter list and adapter table; unset: the capture library and the system.
        std::function<std::optional<std::vector<CaptureAdapter>>()> enumerateAdapters;
        std::function<std::vector<platform::AdapterEntry>()> readAdapterTable;
        // Trace texts such as "MSG_SCAN_BK"; unset: devlink's trace.
        std::function<void(const std::string&)> trace;
        // The Local Network dialog's helper and adapter table; unset: the system's.
        std::optional<dialogs::CLocalNetworkDlg::Operations> localNetwork;
        // The calendar clock: the scan start as shown and logged; unset: the system's.
        std::function<std::chrono::system_clock::time_point()> clock;
        // The monotonic clock of every duration: the auto stop, the timers'
        // due times and the devices' ages; unset: the system's steady clock.
        std::function<std::chrono::steady_clock::time_point()> steadyClock;
        // Remember the adapter, geometry, columns and sort of the last run
        // (the program sets it; tests and tools start from the defaults).
        bool rememberState = false;
        // Opens a file the window wrote (the commissioning report); unset:
        // the desktop's viewer for it.
        std::function<void(const std::string& path)> openFile;
    };

    explicit CveyraDlg(Options options, QWidget* parent = nullptr);
    ~CveyraDlg() override;

    // True when the command line keeps the window hidden ("h" or "g").
    static bool IsHiddenCommandLine(const std::string& commandLine);
    bool hiddenMode() const { return hidden_; }

    // --- handlers (public so that tests and the other areas call them) ---
    void OnSelchangeInterface();
    void OnScanButton();
    void OnIpSetting();
    void OnLocalNetwork();
    void OnLogin();
    void OnConfig();
    void OnRefreshButton();
    void OnAbout();
    // "Firmware Update" (1034): the firmware dialog for the checked rows.
    void OnFirmwareUpdate();
    void OnTimer(int timer);
    // The window menu's tools (app/veyradlg_tools.cpp): the ring view, the
    // list's export to CSV and address plans. An empty path asks for a file.
    void OnRingView();
    void OnExportList(const QString& path = {});
    void OnApplyPlan(const QString& path = {});
    // "Save capture…" (app/veyradlg_capture.cpp): the current scan session's
    // frames as pcapng. An empty path asks for a file.
    void OnSaveCapture(const QString& path = {});
    // The History tab (app/veyradlg_history.cpp): the journal in the list's
    // place, filtered to `mac` when one is given (the row menu's "Show
    // history"); ShowDeviceList goes back to the list.
    void ShowHistory(const QString& mac = {});
    void ShowDeviceList();
    // Null until the History tab was first shown.
    HistoryPanel* historyPanel() const { return history_; }
    // "Commissioning report…" (app/veyradlg_report.cpp): the handover report
    // of the list, the rings and the journal.
    void OnCommissioningReport();
    // Writes it as chosen and offers to open it; false when it was not written.
    bool WriteCommissioningReport(const ReportChoice& choice);
    RingViewDialog* ringView() const { return ringView_; }
    AddressPlanDialog* planDialog() const { return planDialog_; }
    // The list as a device table, each row's duplicateIp set.
    std::vector<devlink::DeviceTableRow> ListTable() const;
    // Each listed device's MAC and IP address.
    std::vector<devlink::AddressHolder> ListAddressHolders() const;
    // The copy-data handler: runs the command and answers 0.
    int64_t OnCopyData(uint32_t sender, uint32_t code, const uint8_t* payload, size_t length);
    // Chooses the adapter whose braced system name equals `name`.
    void SelectAdapterByName(const std::string& name);
    // Sends a command-only copy-data message (codes 101, 102, 104, 105, 118)
    // to the window titled `target`: its answer, 0 when no such window, -1 for
    // any other code.
    int64_t NotifyWindow(const std::string& target, uint32_t code);

    // --- for the refresh cycle (app/veyradlg_refresh.cpp) ---
    void RefreshDevices();
    void MergeIntoList(devlink::DeviceSnapshot& snapshot);
    void UpdateGuiList(int row, int mode, const devlink::SharedMeomory_t& rec);
    // The auto stop at the start of every timer-2 tick; true when it ends the
    // tick (the receive thread no longer runs).
    bool RunAutoStop();
    // Writes status pane 0, 1 or 2 (pane 2: the scan's state and counts).
    void SetStatusText(int pane, const dialogs::UiText& text);
    std::string StatusText(int pane) const;
    // Sends a copy-data message with a payload to the window titled `title`
    // (nothing when none exists); returns the answer, 0 when not delivered.
    int64_t SendToWindow(const std::string& title, uint32_t code, const void* payload,
                         size_t length, bool withSender = true);
    // The same without waiting for the answer: the refresh's reports, which
    // it waits for together at the end of the tick (FlushReports).
    // A sibling that leaves its reports unanswered for longer than the
    // refresh may wait is skipped (its reports counted) until it has answered
    // them, so one stalled window never holds the scan or the other siblings.
    void PostToWindow(const std::string& title, uint32_t code, const void* payload, size_t length);
    void FlushReports();
    // At the start of a refresh's reports: stalled siblings that have
    // answered again are no longer skipped.
    void BeginReports();
    bool SiblingStalled(const std::string& title) const;
    // Reports skipped since `title` stalled (0 when it does not).
    uint64_t SkippedReports(const std::string& title) const;
    DeviceListView* deviceList() const { return list_; }
    // False once the scan that filled the list has ended, in whatever way:
    // its rows are then no longer live.
    bool ListLive() const { return stoppedText_.Source().empty(); }
    MessageBoxSeam& messageBox() { return *messageBox_; }
    uint32_t windowId() const { return bus_ ? bus_->id() : 0; }

    // --- session state read by the other areas ---
    std::vector<CaptureAdapter> adapterList;
    std::optional<size_t> selectedAdapter;  // index into adapterList
    std::array<uint8_t, 24> adapterMac{};
    std::string adapterIpText, adapterGatewayText, adapterMaskText;
    std::string adapterName;
    std::string managerIpText;
    bool bScanning = false;
    devlink::ScanSettings ScanSettings;
    int64_t scanStartTime = 0;
    bool bReportPalisand = false;
    bool bReportIvenna = false;
    char FirmwareDirectory[256] = {};
    std::array<uint8_t, 1024> probeBuffer{};
    std::array<uint8_t, 896> reportBuffer{};

    // Whether timer n (1 to 4) runs, and its period in ms.
    bool TimerRunning(int timer) const;
    int TimerInterval(int timer) const;
    // Ticks delivered per timer since construction (for diagnostics and tests).
    int TimerTicks(int timer) const { return ticks_[static_cast<size_t>(timer)]; }

    WindowOperations& operations() { return ops_; }

  Q_SIGNALS:
    // Each firmware-status answer the receive thread hears, on the window
    // thread, after its code-114 report went to the siblings.
    void firmwareStatusHeard(const std::string& mac, const std::string& status);
    // After every refresh of the device list (timer 2, the Refresh button).
    void DeviceListRefreshed();
    // The scan's own link went down (down true) or came back, at
    // sinceCalendarSec (seconds since 1970), on adapter `adapter` (its capture
    // name). For whoever keeps a record of the scan's events.
    void scanLinkChanged(bool down, qint64 sinceCalendarSec, const QString& adapter);

  public:
    // A change of the scan's link as the receive thread reported it, run on
    // the window thread.
    void OnScanLinkState(const devlink::ScanLinkState& state);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    // Pane 0 after two packet intervals without a device: the likely causes
    // (core/scan_conditions.h), read beside the window thread.
    void UpdateEmptyScanHint(bool heardAny);
    void RememberDeviceNet(int row);

    void BuildControls();
    // The tools' items of the window menu (the context menu).
    void AddToolActions();
    // "Save capture…" in the window menu, enabled once a session has frames.
    void AddCaptureAction();
    // A tab of the Devices | History bar was chosen.
    void OnListTab(int tab);
    // After each refresh: the duplicate-address marks and note, and the
    // address plan's outcome.
    void AfterListRefresh();
    // One line for each new address that a listed device outside the change
    // holds ("\n<ip> for <mac> is held by <mac>"); empty when none.
    // changes: MAC, new IP.
    std::string DuplicateConflicts(
        const std::vector<std::pair<std::string, std::string>>& changes) const;
    // With no scan running, readies the engines so set requests can go out;
    // true when it did so (and a scan is to start after the sends).
    bool PrepareSendsWithoutScan();
    // Sends the plan's steps as code 302 to this window; the number sent.
    int SendPlanSteps(const std::vector<devlink::PlanStep>& steps, bool allowDuplicates);
    void OnInitDialog();
    void EnumerateAdapters();
    void ShowVersionInfo();
    // How the dialogs raise their message boxes: through the window's seam.
    dialogs::MessageSink DialogMessages();
    void OnDestroy();
    // The operator's choices of the last run (app/veyradlg_settings.cpp).
    void RestoreWindowState();
    void SaveWindowState();
    void ApplyRememberedSort();
    // Says why ScanStart is disabled, in its tooltip.
    void UpdateScanTip();
    // The address of the adapter the operator chose, which the firmware
    // dialog's jobs and polls name as their TFTP server; empty with *problem
    // when that adapter has no usable IPv4 address or the scan runs elsewhere.
    std::string FirmwareServerAddress(std::string* problem) const;
    // The adapter-table lookup; fills the adapter texts; false when not found.
    bool LookupAdapterTable(const std::string& name, std::vector<uint8_t>* mac, std::string* ip);
    void AdapterNotUsable(const QString& text);
    void AdapterChosen(size_t index, const std::vector<uint8_t>& mac, const std::string& ip);
    // Control 1005: "MAC=XX-XX-XX-XX-XX-XX, IP=<ip>" of the chosen adapter.
    void ShowAdapterText(const std::string& ip);
    void StartScan(int mode, bool statusPolls, bool udpDiscovery);
    void ShowRightsProblem();
    void StartTimer(int timer, int intervalMs);
    // Now on the window's calendar clock, in ms since 1970.
    int64_t NowMs() const;
    // Now on the window's steady clock, and in ms of that clock.
    std::chrono::steady_clock::time_point SteadyNow() const;
    int64_t SteadyMs() const;
    void KillTimer(int timer);
    // Kills the scan timers that run (and the UDP engine with timer 3).
    void StopScanTimers();
    // Hands a firmware-status answer heard by the receive thread to the
    // siblings, on the window thread.
    void ReportStatusAnswer(const std::array<uint8_t, devlink::kStatusAnswerRecordSize>& answer);
    void ResetScanButton();
    // The scan that filled the list has ended (how: what ended it): the
    // status bar says so and since when, and the rows show they are stale.
    void ScanEnded(const std::string& how);
    // Timers about to start: a live list, fresh counts, the device limit.
    void ScanStarted();
    // Pane 2: whether the list is live, devices lost since the start, and
    // answers dropped at the device limit. Once per tick, never per frame.
    void ShowScanCounts();
    void Trace(const std::string& text);
    // Code 140 (app/veyradlg_rollout.cpp): answers a sibling's rollout facts
    // query with code 141 to the window it names; ignores one that does not decode.
    void AnswerFactsQuery(const std::string& queryJson);
    // One extra scan request now, rate limited: a rollout awaits a switch.
    void ScanSoon();

    Options options_;
    WindowOperations ops_;
    std::shared_ptr<MessageBoxSeam> messageBox_;
    bool hidden_ = false;
    bool destroyed_ = false;
    std::unique_ptr<platform::CopyDataServer> bus_;
    QSocketNotifier* busNotifier_ = nullptr;
    std::array<QTimer*, 5> timers_{};
    std::array<int, 5> ticks_{};
    // The scan start on the steady clock (ms): the auto stop counts from it.
    int64_t scanStartSteadyMs_ = 0;
    // Per timer, the steady time (ms) its next tick is due: the start, then
    // one period more after each tick. tickDueMs_: the tick being delivered.
    std::array<int64_t, 5> nextDueMs_{};
    std::array<int64_t, 5> tickDueMs_{};
    void SkipStalledSibling(const std::string& title, uint64_t skipped);
    // Siblings skipped until they answer again, with the reports skipped.
    std::map<std::string, uint64_t> stalled_;
    // What this refresh may still wait for each sibling it reports to (ms).
    std::map<std::string, int> reportWaitLeftMs_;
    // Within one refresh's reports: the titles no window held at their first
    // post, so that the tick looks each one up once, not once per row.
    bool reportingTick_ = false;
    std::set<std::string> absentThisTick_;
    // Scan stops run so far: a start that sees it change stops starting.
    uint64_t scanStops_ = 0;
    bool rightsProblemShown_ = false;
    // What the next scan stop is (the auto stop, the button); empty: a stop
    // command from elsewhere.
    std::string stopReason_;
    dialogs::UiText stoppedText_ = "";  // empty while the list is live
    int lostSinceStart_ = 0;
    uint64_t droppedAtStart_ = 0;
    // When the window was made (seconds since 1970): the report's period
    // starts there unless the operator chooses otherwise.
    double startedWall_ = 0;
    // While the Refresh button's emptied list is announced: no scan result.
    bool listEmptied_ = false;

    // The fixed-position controls above the list, on one widget that
    // scrolls sideways when the window is narrower than they are; the list's
    // row moves down by the scroll bar's height while it shows.
    QScrollArea* topArea_ = nullptr;
    QWidget* topControls_ = nullptr;
    int topBarHeight_ = 0;
    QComboBox* interface_ = nullptr;
    QLabel* desc_ = nullptr;
    QPushButton* localNetwork_ = nullptr;
    IpAddressEdit* ipAddress_ = nullptr;
    IpAddressEdit* subMask_ = nullptr;
    IpAddressEdit* gateway_ = nullptr;
    QPushButton* ipSetting_ = nullptr;
    QCheckBox* autoInc_ = nullptr;
    QPushButton* fwUpdate_ = nullptr;
    QPushButton* devMac_ = nullptr;
    QPushButton* config_ = nullptr;
    QPushButton* scan_ = nullptr;
    QPushButton* refresh_ = nullptr;
    DeviceListView* list_ = nullptr;
    QStatusBar* statusBar_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QLabel* shownCount_ = nullptr;
    QMenuBar* menuBar_ = nullptr;
    QMenu* toolsMenu_ = nullptr;  // the menu bar's Tools menu
    QTabBar* listTabs_ = nullptr;
    HistoryPanel* history_ = nullptr;
    int sortColumn_ = -1;
    bool sortAscending_ = true;
    std::array<QLabel*, 3> panes_{};
    QPointer<RingViewDialog> ringView_;
    std::future<std::vector<std::string>> emptyScanCauses_;
    int64_t hintScanStart_ = -1;  // the scan the hint was asked for
    std::string emptyScanHint_;
    std::vector<core::Ipv4Net> deviceNets_;  // subnets devices answered from
    QPointer<AddressPlanDialog> planDialog_;
};

// The save dialog's default file name for a capture: the adapter's name
// without braces and the time, "kelmora-eth0-20270102-140311.pcapng".
QString DefaultCaptureFileName(const std::string& adapterName, const QDateTime& now);
// The save dialog's title: which span the file will hold.
QString CaptureSpanText(const devlink::CaptureSpan& span);

// The build stamp "Mmm dd yyyy, hh:mm:ss" of this program.
const std::string& BuildStamp();

}  // namespace kelmora::app
