// The main window on Qt's offscreen platform, with the scan engine replaced by
// a recorder and a fixed adapter list and adapter table.
#include "app/veyradlg.h"
#include "app/adapter_list_delegate.h"
#include "app/address_plan_dlg.h"
#include "app/device_list_view.h"
#include "core/user_files.h"
#include "devlink/capture_recording.h"
#include "devlink/capture_session.h"
#include "devlink/device_map.h"
#include "devlink/scan_options.h"
#include "dialogs/ip_address_edit.h"
#include "ip_typing_cases.h"
#include "tftp/served_folder.h"
#include "tftp/tftp_service.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace kelmora;
using app::ConfirmAnswer;
using app::Confirmation;
using app::CveyraDlg;

namespace {

// What the window asked the engine to do.
struct EngineRecorder {
    // Names of the calls in order, some with the mode appended, as in "open0" or "specificInit1".
    // Not each operation leaves one: the stop queries, the set requests and the TFTP calls are
    // kept elsewhere or not at all.
    std::vector<std::string> calls;
    // Set by the thread start and cleared by the session stop. A test clears it by hand to play a
    // capture that ended by itself.
    bool threadRunning = false;
    // While false, the UDP init and the receiver both fail, so a scan start runs on the link layer
    // alone. Tests that want timer 3 set it before they send 101.
    bool udpAvailable = false;
    bool udpProbeFails = false;
    // Stands for the bound receive socket: set by init mode 1, cleared by specificStop. It makes a
    // second bind fail while the first one still holds.
    bool udpBound = false;
    // Points into the window's own buffer and owns nothing. It is set by init mode 0 and read
    // again at each probe.
    const uint8_t* probe = nullptr;
    std::vector<std::vector<uint8_t>> probesSent;  // the 98 bytes of each probe
    // "DADIVEut", its zero byte, opcode 0x16 and the every-device MAC.
    static constexpr std::array<uint8_t, 16> kProbeHeader = {
        'D', 'A', 'D', 'I', 'V', 'E', 'u', 't', 0, 0x16, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::vector<app::IpSetRecord> ipSets;
    std::vector<app::SpecificSetParams> specificSets;
    // One mode for each opened session: 0 for a scan by code 108 and for the sends of IP Setting,
    // 1 for code 118.
    std::vector<int> openModes;
    std::vector<int> jobTypes;
    // The pointers themselves are kept, not copies of the text, so that a test can compare them
    // with the window's member.
    std::vector<char*> directories;
    int tftpStarts = 0;
    // These three texts are what the window is told about the TFTP server; an empty one means no
    // problem of that kind.
    std::string tftpRefusal;
    std::string tftpListenProblem;
    std::string tftpFolderProblem;

    // The lambdas hold `this`, so the recorder has to outlive the window and keep its address.
    // Assigning a fresh recorder to it is fine: the contents change and the address stays.
    app::WindowOperations Operations() {
        app::WindowOperations ops;
        // Fails with -1 while no adapter name is set, which is how a scan start without a chosen
        // adapter is played. The attempt is recorded either way.
        ops.openScanSession = [this](int mode) {
            openModes.push_back(mode);
            calls.push_back("open" + std::to_string(mode));
            return devlink::g_pAdapter.empty() ? -1 : 0;
        };
        ops.startReceiveThread = [this] {
            calls.push_back("thread");
            threadRunning = true;
            return 0;
        };
        ops.stopPending = [] { return false; };
        ops.receiveThreadRunning = [this] { return threadRunning; };
        ops.receiveThreadHandleHeld = [this] { return threadRunning; };
        ops.sendProbe = [this] {
            calls.push_back("probe");
            return 0;
        };
        ops.sendStatusPoll = [this] { calls.push_back("poll"); };
        // Recorded as "stop". Clearing the flag here makes the two receiveThread queries answer no
        // afterwards, as they do after a capture that ended by itself.
        ops.deleteScanStopSession = [this] {
            calls.push_back("stop");
            threadRunning = false;
            return 0;
        };
        ops.specificStopPending = [] { return false; };
        // As the engine does: the receive socket binds once until the stop,
        // mode 0 writes the probe header into the window's buffer, and each
        // probe goes out from that buffer.
        ops.specificInit = [this](int mode, uint8_t* buffer, size_t size) {
            calls.push_back("specificInit" + std::to_string(mode));
            // Mode 1 is refused while the socket is bound; mode 0 is not, so it would rewrite the
            // probe header if a caller went on to it after a failed mode 1.
            if (!udpAvailable || (mode == 1 && udpBound))
                return -1;
            udpBound |= mode == 1;
            // The header is 16 bytes; a null or smaller buffer is left alone and `probe` keeps its
            // value, yet the call still answers 0.
            if (mode == 0 && buffer != nullptr && size >= kProbeHeader.size()) {
                probe = buffer;
                std::memcpy(buffer, kProbeHeader.data(), kProbeHeader.size());
            }
            return 0;
        };
        ops.specificStartReceiver = [this] { return udpAvailable ? 0 : -1; };
        ops.specificSendProbe = [this] {
            calls.push_back("udpProbe");
            // Copies 98 bytes at the moment of sending. A later change of the window's buffer
            // therefore shows in the next probe and not in those already kept.
            if (probe != nullptr)
                probesSent.emplace_back(probe, probe + 98);
            return udpProbeFails ? -1 : 0;
        };
        ops.specificReceiverExists = [this] { return udpAvailable; };
        ops.specificStop = [this] {
            calls.push_back("specificStop");
            udpBound = false;
        };
        ops.specificSendSet = [this](const app::SpecificSetParams& p) {
            specificSets.push_back(p);
        };
        ops.ipSetFromRecord = [this](const app::IpSetRecord& r) { ipSets.push_back(r); };
        ops.sendAddrPair = [](const app::AddrPairRecord&) { return 0; };
        // The folder of the first item is written through the pointer the window passed in. A job
        // without items leaves that text as it was.
        ops.startFirmwareJob = [this](const app::FwJobRecord& job, int type, char* directory) {
            jobTypes.push_back(type);
            directories.push_back(directory);
            if (job.itemCount > 0)
                std::strcpy(directory, job.items[0].directory);
        };
        ops.reportFirmwareStatus = [](const auto&) {};
        ops.tftpStart = [this] {
            ++tftpStarts;
            return tftpRefusal;
        };
        ops.tftpListenProblem = [this] { return tftpListenProblem; };
        ops.tftpFolderProblem = [this] { return tftpFolderProblem; };
        return ops;
    }
};

// Five adapters for the cases of the list: two that can be chosen, one loopback, one without an
// address and one the adapter table does not know. The descriptions mix upper and lower case so
// that the sort order shows.
std::vector<app::CaptureAdapter> Adapters() {
    return {
        {"eth1", "Intel Ethernet", false, true},
        {"lo", "Loopback", true, true},
        {"wlan0", "another adapter", false, true},
        {"dummy0", "dummy0", false, false},      // no address: not listed
        {"eth9", "Ghost Adapter", false, true},  // not in the adapter table
    };
}

// Two entries. The first has two addresses, of which the window's text uses the last. The second
// is a copy of the first with its own name, MAC and address, so both share the gateway
// 192.168.1.1. eth9 is left out on purpose of the tests that choose it.
std::vector<platform::AdapterEntry> Table() {
    platform::AdapterEntry e;
    e.name = "{eth1}";
    e.description = "eth1";
    e.hardwareAddress = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    e.addresses = {{"10.0.0.9", "255.0.0.0"}, {"192.168.1.7", "255.255.255.0"}};
    e.gateway = "192.168.1.1";
    platform::AdapterEntry w = e;
    w.name = "{wlan0}";
    w.description = "wlan0";
    w.hardwareAddress = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x01};
    w.addresses = {{"172.16.0.2", "255.255.0.0"}};
    return {e, w};
}

}  // namespace

class VeyraDlgTest : public QObject {
    Q_OBJECT

    QTemporaryDir home_;
    // Declared before dlg_, and so destroyed after it: the window's destructor still calls the
    // stop operation of this recorder.
    EngineRecorder engine_;
    std::shared_ptr<app::RecordingMessageBox> boxes_;
    std::vector<std::string> traces_;
    std::unique_ptr<CveyraDlg> dlg_;
    // Set before Make(): the window's calendar clock, in ms since 1970, and
    // its steady clock, in ms (the calendar's value when unset).
    std::optional<int64_t> clockMs_;
    std::optional<int64_t> steadyMs_;

    // Builds a window on the recorder and the fixed lists. What it takes over by value, such as
    // the title and the message box, must be set before the call.
    std::unique_ptr<CveyraDlg> Make(const std::string& commandLine = "") {
        CveyraDlg::Options o;
        o.commandLine = commandLine;
        o.title = "test-veyra-" + std::to_string(::getpid());
        o.messageBox = boxes_;
        o.operations = engine_.Operations();
        o.enumerateAdapters = [] { return std::optional(Adapters()); };
        o.readAdapterTable = [] { return Table(); };
        o.trace = [this](const std::string& t) { traces_.push_back(t); };
        // Whether the window gets a clock is settled here, but the lambdas read clockMs_ and
        // steadyMs_ at each call. A test sets clockMs_ before Make() and afterwards moves time by
        // assigning to it.
        if (clockMs_) {
            o.clock = [this] {
                return std::chrono::system_clock::time_point(std::chrono::milliseconds(*clockMs_));
            };
            o.steadyClock = [this] {
                return std::chrono::steady_clock::time_point(
                    std::chrono::milliseconds(steadyMs_ ? *steadyMs_ : *clockMs_));
            };
        }
        return std::make_unique<CveyraDlg>(o);
    }
    template <typename T>
    T* Control(int id) {
        // Null when there is no such number or the control is of another type, which several
        // checks below use as the test for its presence.
        return dlg_->findChild<T*>(QString::number(id));
    }
    QString Desc() { return Control<QLabel>(1005)->text(); }
    dialogs::IpAddressEdit* Edit(int id) { return Control<dialogs::IpAddressEdit>(id); }
    void Choose(const QString& text) {
        auto* combo = Control<QComboBox>(1004);
        // The index is set in code and the window's handler is called by hand. A text that is not
        // in the list gives the index -1, that is, no current entry.
        combo->setCurrentIndex(combo->findText(text));
        dlg_->OnSelchangeInterface();
    }
    int64_t Send(uint32_t code, const void* payload = nullptr, size_t length = 0) {
        // Goes straight to the window's message handler with sender 0, without the bus, so the
        // effects can be checked on the next line.
        return dlg_->OnCopyData(0, code, static_cast<const uint8_t*>(payload), length);
    }
    int64_t SendText(uint32_t code, const std::string& text) {
        // The length includes the closing zero, so even an empty text is a payload of one byte.
        return Send(code, text.c_str(), text.size() + 1);
    }
    void AddRow(const std::string& mac, const std::string& type, bool checked,
                const std::string& model = "M") {
        auto* list = dlg_->deviceList();
        // The row is appended at the end, and the returned index is used for the cells.
        int r = list->InsertRow(list->RowCount());
        list->SetText(r, kelmora::devlink::kListColMac, mac);
        list->SetText(r, kelmora::devlink::kListColDeviceType, type);
        list->SetText(r, kelmora::devlink::kListColModel, model);
        list->SetChecked(r, checked);
    }

  private Q_SLOTS:
    void initTestCase() {
        // Both folders are set before the first window exists, so no test reads or writes the
        // settings of the user who runs it.
        qputenv("KELMORA_HOME", home_.path().toUtf8());
        // The remembered choices go to this test's own configuration folder.
        qputenv("XDG_CONFIG_HOME", home_.filePath(QStringLiteral("config")).toUtf8());
    }
    void init() {
        // A new recorder and a new message box come before Make(), which wires both into the
        // window. With the clocks reset too, no test sees a time or an answer of the one before.
        engine_ = EngineRecorder();
        boxes_ = std::make_shared<app::RecordingMessageBox>();
        traces_.clear();
        clockMs_.reset();
        steadyMs_.reset();
        dlg_ = Make();
    }
    // The window goes at the end of each test, while the recorder it calls is still the one it was
    // built with.
    void cleanup() { dlg_.reset(); }

    void controlsCarryTheirIdsTextsAndStartStates() {
        QCOMPARE(dlg_->windowTitle(),
                 QString::fromStdString("test-veyra-" + std::to_string(::getpid())));
        struct {
            int id;
            const char* text;
        } buttons[] = {{1007, "Local Network"},   {1006, "IP Setting"},
                       {1034, "Firmware Update"}, {1035, "Device MacAddress "},
                       {1020, "Config"},          {1003, "ScanStart"},
                       {1008, "Refresh"}};
        for (auto& b : buttons) {
            auto* w = Control<QPushButton>(b.id);
            QVERIFY2(w, b.text);
            QCOMPARE(w->text(), QString::fromLatin1(b.text));
        }
        QCOMPARE(Control<QCheckBox>(1010)->text(), QStringLiteral("Auto IP Address Increment"));
        QCOMPARE(Control<QGroupBox>(1039)->title(), QStringLiteral("Info"));
        QCOMPARE(Control<QLabel>(1040)->text(), QStringLiteral("Ver: 1.0.0.2"));
        // "Date: Mmm dd yyyy, hh:mm:ss"
        QVERIFY(QRegularExpression(
                    QStringLiteral("^Date: [A-Z][a-z]{2} [ 0-9]\\d \\d{4}, \\d\\d:\\d\\d:\\d\\d$"))
                    .match(Control<QLabel>(1046)->text())
                    .hasMatch());
        QVERIFY(Control<QLabel>(1041)->text().startsWith(QStringLiteral("Company: ")));
        QVERIFY(Control<QLabel>(1042)->text().startsWith(QStringLiteral("Copyright: ")));
        QVERIFY(!Control<QLabel>(1046)->isEnabled());
        QVERIFY(Control<QWidget>(1000));
        QVERIFY(Control<QWidget>(1002) && Control<QWidget>(1009) && Control<QWidget>(1011));
        QVERIFY(Control<QWidget>(59393));

        // Before an adapter is chosen neither a scan nor an IP setting can start. The two
        // maintenance buttons exist from the start but are hidden.
        QVERIFY(!Control<QPushButton>(1003)->isEnabled());
        QVERIFY(!Control<QPushButton>(1006)->isEnabled());
        QVERIFY(Control<QPushButton>(1034)->isHidden());
        QVERIFY(Control<QPushButton>(1035)->isHidden());
        QCOMPARE(Desc(), QString());
        QCOMPARE(dlg_->StatusText(0), std::string("Ready"));
        QVERIFY(dlg_->bReportPalisand);
        QVERIFY(!dlg_->bReportIvenna);
        QCOMPARE(dlg_->FirmwareDirectory[0], '\0');
        // The window creates the shared device map itself, so it is there before any scan.
        QVERIFY(devlink::g_pDeviceMap != nullptr);

        // Loopback and address-less adapters are left out; the rest sorted without case.
        auto* combo = Control<QComboBox>(1004);
        // The order is another, Ghost, Intel. By byte value the lower-case "another" would come
        // last, since capitals sort before small letters.
        QStringList entries;
        for (int i = 0; i < combo->count(); ++i)
            entries << combo->itemText(i);
        QCOMPARE(entries, (QStringList{"another adapter", "Ghost Adapter", "Intel Ethernet"}));
    }

    // A link that comes back on a recreated or replaced adapter has a new
    // MAC: the window's own commands (and the text it shows) take it.
    void linkBackWithAnotherMacIsTheWindowsMacToo() {
        Choose("Intel Ethernet");
        const uint8_t replaced[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
        // The new MAC is put where the device link keeps it, while the window still holds the old
        // one. The window is expected to take it over only when it hears that the link is up
        // again.
        devlink::SetAdapterMac(replaced);
        devlink::ScanLinkState down;
        down.down = true;
        dlg_->OnScanLinkState(down);
        QCOMPARE(dlg_->adapterMac[0], uint8_t(0x00));  // nothing changes while down
        dlg_->OnScanLinkState(devlink::ScanLinkState{});
        QCOMPARE(Desc(), QStringLiteral("MAC=02-11-22-33-44-55, IP=192.168.1.7"));
        QCOMPARE(dlg_->adapterMac[5], uint8_t(0x55));
        // adapterMac has a seventh byte, which stays zero after the six of the MAC.
        QCOMPARE(dlg_->adapterMac[6], uint8_t(0));
        // This MAC is global and outlives the window, so it is cleared for the tests that follow.
        devlink::SetAdapterMac(nullptr);
    }

    void adapterChoiceShowsMacAndIpOrTheProblem() {
        Choose("Intel Ethernet");
        QCOMPARE(Desc(),
                 QStringLiteral("MAC=00-1A-2B-3C-4D-5E, IP=192.168.1.7"));  // last address wins
        QVERIFY(Control<QPushButton>(1003)->isEnabled());
        QCOMPARE(dlg_->adapterMaskText, std::string("255.255.255.0"));
        QCOMPARE(dlg_->adapterGatewayText, std::string("192.168.1.1"));
        QCOMPARE(dlg_->adapterName, std::string("{eth1}"));
        QCOMPARE(dlg_->adapterMac[0], uint8_t(0x00));
        QCOMPARE(dlg_->adapterMac[5], uint8_t(0x5E));
        QCOMPARE(dlg_->adapterMac[6], uint8_t(0));

        Choose("Ghost Adapter");  // listed, but not in the adapter table
        QCOMPARE(Desc(), QStringLiteral("Invalid"));
        // An adapter without table data can neither be scanned nor configured, and the earlier
        // choice is dropped rather than kept in the background.
        QVERIFY(!Control<QPushButton>(1003)->isEnabled());
        QVERIFY(!Control<QPushButton>(1007)->isEnabled());
        QVERIFY(!dlg_->selectedAdapter);

        auto* combo = Control<QComboBox>(1004);
        // A text typed into the box matches no entry. This gives its own message, apart from the
        // "Invalid" of an entry that is listed but has no data.
        combo->setEditText("typed by hand");
        dlg_->OnSelchangeInterface();
        QCOMPARE(Desc(), QStringLiteral("Not Found!"));
        QVERIFY(!Control<QPushButton>(1003)->isEnabled());

        // A good choice enables the scan button again; Local Network keeps its state.
        Choose("another adapter");
        QCOMPARE(Desc(), QStringLiteral("MAC=AA-BB-CC-DD-EE-01, IP=172.16.0.2"));
        QVERIFY(Control<QPushButton>(1003)->isEnabled());
        QVERIFY(!Control<QPushButton>(1007)->isEnabled());
    }

    void enterAndEscapeDoNotCloseTheWindow() {
        dlg_->show();
        QVERIFY(QTest::qWaitForWindowExposed(dlg_.get()));
        auto* config = Control<QPushButton>(1020);
        config->setFocus();
        int clicks = 0;
        connect(config, &QPushButton::clicked, [&] { ++clicks; });
        // In a plain QDialog, Escape rejects the dialog and Enter presses the default button. Each
        // key goes once to the focused button and once to the window, because either could pass it
        // on.
        for (auto key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
            QTest::keyClick(config, key);
            QTest::keyClick(dlg_.get(), key);
        }
        QVERIFY(dlg_->isVisible());
        QCOMPARE(clicks, 0);
    }

    // packetinterval as a timer period: a negative value is a very long
    // period, zero is raised to one second; neither floods the wire.
    void packetIntervalNeverFloodsTheWire() {
        // The value is in seconds and the timer in milliseconds. 2147484 s would be 2147484000 ms,
        // above the largest 32-bit signed number, 2147483647, so it is held at the maximum instead
        // of turning negative.
        const struct {
            const char* value;
            int periodMs;
        } cases[] = {{"-1", devlink::kMaxPacketPeriodMs},
                     {"0", 1000},
                     {"2147484", devlink::kMaxPacketPeriodMs}};
        const std::string ini = home_.path().toStdString() + "/scanconfig.ini";
        for (const auto& c : cases) {
            // The settings file is written anew for each value, and the scan start that follows
            // takes the period from it. The stop at the end of the pass ends the timers before the
            // next value is tried.
            std::ofstream(ini) << "[SCANOPTION]\npacketinterval=" << c.value << "\n";
            QCOMPARE(SendText(108, "{eth1}"), int64_t(0));
            QCOMPARE(dlg_->TimerInterval(1), c.periodMs);
            QCOMPARE(dlg_->TimerInterval(2), c.periodMs);
            Send(102);
        }
        // The later tests count on the default interval of 3 s, so the file must not stay behind.
        std::remove(ini.c_str());
    }

    void siblingScanOnNamedAdapterRunsTimers124() {
        QCOMPARE(SendText(108, "{eth1}"), int64_t(0));
        QCOMPARE(Desc(), QStringLiteral("MAC=00-1A-2B-3C-4D-5E, IP=192.168.1.7"));
        QCOMPARE(dlg_->managerIpText, std::string("192.168.1.7"));
        // The braces of the message are gone here: the capture side knows the adapter as eth1, the
        // table as {eth1}.
        QCOMPARE(devlink::g_pAdapter, std::string("eth1"));
        QCOMPARE(engine_.openModes, std::vector<int>{0});
        // A scan named by a sibling uses timers 1, 2 and 4. Timer 3 belongs to the UDP probes,
        // which this kind of scan does not start.
        QVERIFY(dlg_->TimerRunning(1) && dlg_->TimerRunning(2) && dlg_->TimerRunning(4));
        QVERIFY(!dlg_->TimerRunning(3));
        QCOMPARE(dlg_->TimerInterval(1), 3000);
        QCOMPARE(dlg_->TimerInterval(2), 3000);
        QCOMPARE(dlg_->TimerInterval(4), 1000);
        // One tick each at once: the first request and poll leave immediately.
        QCOMPARE(dlg_->TimerTicks(1), 1);
        QCOMPARE(dlg_->TimerTicks(2), 1);
        QCOMPARE(dlg_->TimerTicks(4), 1);
        QCOMPARE(dlg_->StatusText(0), std::string("Scanning..."));
        QVERIFY(traces_.empty());  // 108 writes no trace

        Send(102);
        QVERIFY(!dlg_->TimerRunning(1) && !dlg_->TimerRunning(2) && !dlg_->TimerRunning(4));
        QCOMPARE(engine_.calls.back(), std::string("stop"));
        // With no UDP engine started there is none to stop, so the stop command must not call
        // specificStop.
        QCOMPARE(std::count(engine_.calls.begin(), engine_.calls.end(), "specificStop"), 0);

        // 118: background mode, with its trace.
        SendText(118, "{eth1}");
        // Code 118 does the same with mode 1 and writes one trace line, which code 108 does not.
        QCOMPARE(engine_.openModes.back(), 1);
        QCOMPARE(traces_, std::vector<std::string>{"MSG_SCAN_BK"});
        QVERIFY(dlg_->TimerRunning(4));
        Send(102);
    }

    void siblingScanEdgeCases() {
        // Empty text: nothing, but 118 still writes its trace.
        SendText(108, "");
        SendText(118, "");
        QVERIFY(engine_.openModes.empty());
        // One line, although both codes were sent: only 118 writes it, and it does so before it
        // finds the text empty.
        QCOMPARE(traces_, std::vector<std::string>{"MSG_SCAN_BK"});
        // Unknown adapter: "Not Found!", the session cannot open, no timer.
        SendText(108, "{nope}");
        QCOMPARE(Desc(), QStringLiteral("Not Found!"));
        // The name is not in the table, so no adapter is set and the session open answers -1.
        // Without a session there is nothing for the timers to do.
        QVERIFY(!dlg_->TimerRunning(1) && !dlg_->TimerRunning(4));
        // Ignored codes change nothing and still answer 0.
        for (uint32_t code : {104u, 0u, 106u, 0x0464u, 0xFFFFFFFFu})
            QCOMPARE(Send(code), int64_t(0));
        // A scan a sibling asked for must not put up a message box that waits for the operator.
        QVERIFY(boxes_->texts.empty());
    }

    void scanStartWithUdpDiscoveryRunsTimer3AndStopEndsIt() {
        // Lets the UDP init and receiver succeed. Set after Make(), which works because the
        // operations look at the flag when they are called.
        engine_.udpAvailable = true;
        Choose("Intel Ethernet");
        Send(101);
        QVERIFY(dlg_->TimerRunning(1) && dlg_->TimerRunning(2) && dlg_->TimerRunning(3));
        // Code 101 runs timers 1, 2 and 3; timer 4 is the mark of the scans by 108 and 118.
        QVERIFY(!dlg_->TimerRunning(4));
        QCOMPARE(dlg_->TimerTicks(3), 1);
        Send(102);
        QVERIFY(!dlg_->TimerRunning(3));
        // Exactly one stop of the UDP engine, neither none nor a second one for the same scan.
        QVERIFY(std::count(engine_.calls.begin(), engine_.calls.end(), "specificStop") == 1);
    }

    // A second 101 while the engine runs cannot bind its receive socket
    // again; the running engine goes on, its probes still whole.
    void secondScanStartLeavesTheRunningProbesAlone() {
        engine_.udpAvailable = true;
        Choose("Intel Ethernet");
        Send(101);
        Send(101);
        // The second 101 fails at mode 1, as the socket is bound, and must end there. A second
        // mode 0 would mean that the buffer of the running engine had been written again.
        QCOMPARE(std::count(engine_.calls.begin(), engine_.calls.end(), "specificInit0"), 1);
        dlg_->OnTimer(3);
        QVERIFY(dlg_->TimerRunning(3));
        // Two probes: the immediate tick of the first start and the tick called by hand above. The
        // refused start sends none.
        QCOMPARE(engine_.probesSent.size(), size_t(2));
        for (const auto& sent : engine_.probesSent) {
            QVERIFY(std::equal(EngineRecorder::kProbeHeader.begin(),
                               EngineRecorder::kProbeHeader.end(), sent.begin()));
            // Behind the 16 header bytes the other 82 of the 98 are zero, so nothing wrote into
            // the buffer between the two probes.
            QVERIFY(std::all_of(sent.begin() + 16, sent.end(), [](uint8_t b) { return b == 0; }));
        }
        Send(102);
        QVERIFY(!dlg_->TimerRunning(3));
    }

    void failedLinkLayerStartStillRunsTheUdpPart() {
        engine_.udpAvailable = true;
        Send(101);  // no adapter chosen: the capture session cannot open
        // Timers 1 and 2 serve the capture session and stay off without it. Timer 3 does not
        // depend on it and runs.
        QVERIFY(!dlg_->TimerRunning(1) && !dlg_->TimerRunning(2));
        QVERIFY(dlg_->TimerRunning(3));
        QCOMPARE(dlg_->TimerTicks(3), 1);
        Send(102);
        QVERIFY(!dlg_->TimerRunning(3));
        // The stop ends the UDP engine although the link-layer part never ran.
        QCOMPARE(std::count(engine_.calls.begin(), engine_.calls.end(), "specificStop"), 1);
    }

    void scanStopEndsTheUdpEngineAfterAFailedProbeKilledTimer3() {
        engine_.udpAvailable = true;
        // The engine starts, but each probe it is asked to send fails.
        engine_.udpProbeFails = true;
        Choose("Intel Ethernet");
        Send(101);
        QVERIFY(!dlg_->TimerRunning(3));  // the first tick failed and killed it
        QVERIFY(dlg_->TimerRunning(1));
        Send(102);
        // Timer 3 is dead by now, so the stop must not take that as a sign that the UDP engine is
        // down; the engine would keep its socket bound.
        QCOMPARE(std::count(engine_.calls.begin(), engine_.calls.end(), "specificStop"), 1);
    }

    void scanButtonStartsAndStopsThroughTheOwnWindow() {
        Choose("Intel Ethernet");
        auto* scan = Control<QPushButton>(1003);
        // The one handler serves both directions: the first call starts the scan, the second ends
        // it, and the caption changes with it.
        dlg_->OnScanButton();
        QCOMPARE(scan->text(), QStringLiteral("ScanStop"));
        QVERIFY(dlg_->bScanning);
        // While a scan runs IP Setting is open and the two configuration buttons are closed. The
        // stop opens those two again.
        QVERIFY(Control<QPushButton>(1006)->isEnabled());
        QVERIFY(!Control<QPushButton>(1020)->isEnabled());
        QVERIFY(!Control<QPushButton>(1007)->isEnabled());
        QVERIFY(scan->isEnabled());
        QVERIFY(dlg_->TimerRunning(1));

        // One row, so that the count in the stop text below is 1 and cannot be mistaken for an
        // empty or default value.
        AddRow("00-11-22-33-44-55", "0", false);
        dlg_->OnScanButton();
        QCOMPARE(scan->text(), QStringLiteral("ScanStart"));
        QVERIFY(!dlg_->bScanning);
        QVERIFY(Control<QPushButton>(1020)->isEnabled());
        QVERIFY(Control<QPushButton>(1007)->isEnabled());
        QCOMPARE(dlg_->StatusText(0), std::string("ScanStop Device Count:1"));
        QVERIFY(!dlg_->TimerRunning(1));
        QVERIFY(boxes_->texts.empty());  // the usual stop shows no box
    }

    // Packet interval 3 s and stop time 20 s (the defaults): the stop comes
    // on the tick due at 21 s, the first with more than 20 whole seconds
    // since the start, whatever the start's fraction of a second, also when
    // every tick comes a little before it is due.
    void autoStopActsOnTheTickDueAt21sInEveryRun() {
        // With {0, 1} the seventh tick comes 20999 ms after the start. Cut to whole seconds that
        // is 20, not more than 20, yet the tick must stop the scan; otherwise the stop would slip
        // to 24 s.
        const struct {
            int64_t startFractionMs, earlyMs;
        } runs[] = {{0, 0}, {50, 100}, {0, 1}, {999, 150}, {120, 150}, {500, 30}};
        const int64_t kSecond = 1'700'000'000'000;  // a whole second, in ms
        for (const auto& run : runs) {
            const QString what = QStringLiteral("start +%1 ms, ticks %2 ms early")
                                     .arg(run.startFractionMs)
                                     .arg(run.earlyMs);
            const int64_t start = kSecond + run.startFractionMs;
            clockMs_ = start;
            // The old window goes before the new one is built. In a plain assignment the new one
            // would be made first, and the old destructor would then delete the shared device map
            // under it.
            dlg_.reset();
            dlg_ = Make();
            Choose("Intel Ethernet");
            dlg_->OnScanButton();
            QVERIFY2(dlg_->TimerRunning(2), qPrintable(what));
            int stoppedAt = 0;
            // Eight ticks reach to 24 s, one past the expected stop. If the scan has not stopped
            // by then, stoppedAt is still 0 and the check below fails.
            for (int tick = 1; tick <= 8 && stoppedAt == 0; ++tick) {
                clockMs_ = start + tick * 3000 - run.earlyMs;
                // The window sees only the clock set above and this call; no real time passes.
                dlg_->OnTimer(2);
                if (!dlg_->TimerRunning(1))
                    stoppedAt = tick * 3;
            }
            QVERIFY2(stoppedAt == 21,
                     qPrintable(what + QStringLiteral(": stopped at %1 s").arg(stoppedAt)));
            // The auto stop leaves the window as the button does: timers off, caption back, button
            // usable.
            QVERIFY(!dlg_->TimerRunning(2));
            QCOMPARE(Control<QPushButton>(1003)->text(), QStringLiteral("ScanStart"));
            QVERIFY(Control<QPushButton>(1003)->isEnabled());
            QVERIFY(!dlg_->bScanning);
            QCOMPARE(dlg_->StatusText(0), std::string("ScanStop Device Count:0"));
        }
    }

    // The PC's clock set an hour on or back during a scan of 50 devices that
    // answer every interval: no device is late or lost, and the auto stop
    // (stop time 60 s) comes on the tick due at 63 s, as without the step.
    void clockStepAgesNoDeviceAndMovesNoAutoStop() {
        // The two clocks start at quite different values, so a time taken from one and compared
        // with the other would be far off at once.
        const int64_t kCalendar = 1'700'000'000'000;
        const int64_t kSteady = 5'000'000'000;
        for (const int64_t stepMs : {int64_t{3'600'000}, int64_t{-3'600'000}}) {
            const QString what = QStringLiteral("step %1 ms").arg(stepMs);
            clockMs_ = kCalendar;
            steadyMs_ = kSteady;
            dlg_.reset();
            dlg_ = Make();  // with a map of its own
            Choose("Intel Ethernet");
            dlg_->OnScanButton();
            // Set after the start, in the settings of the running scan, so the 20 s default does
            // not end it.
            dlg_->ScanSettings.stopTime = 60;
            // Stores one fresh record for each of the 50 devices. The MACs differ in the last byte
            // only, and each record carries the calendar time in seconds next to the steady time
            // it was heard at.
            auto answerAll = [&] {
                const auto heard =
                    std::chrono::steady_clock::time_point(std::chrono::milliseconds(*steadyMs_));
                for (uint8_t i = 1; i <= 50; ++i) {
                    devlink::SharedMeomory_t r{};
                    const uint8_t mac[6] = {0x02, 0x4B, 0x4D, 0x00, 0x01, i};
                    std::memcpy(r.frameHead + 6, mac, 6);
                    r.lastSeen = *clockMs_ / 1000;
                    devlink::g_pDeviceMap->StoreRecord(r, heard);
                }
            };
            int stoppedAt = 0;
            for (int tick = 1; tick <= 25 && stoppedAt == 0; ++tick) {
                steadyMs_ = kSteady + tick * 3000;
                // The calendar jumps at the fourth tick, 12 s into the scan, and stays moved; the
                // steady clock goes on by 3 s a tick.
                clockMs_ = kCalendar + tick * 3000 + (tick >= 4 ? stepMs : 0);
                // After the step the devices answer on even ticks only. On an odd tick the last
                // answer is 3 s old, so the ages must come out right and not merely be zero.
                if (tick < 4 || tick % 2 == 0)  // answers before the step, and after it
                    answerAll();
                dlg_->OnTimer(2);
                // On the stopping tick the rows are not compared: after a stop they are no longer
                // judged as live. Only their number is checked, below the loop.
                if (!dlg_->TimerRunning(1)) {
                    stoppedAt = tick * 3;
                    break;
                }
                QVERIFY2(dlg_->deviceList()->RowCount() == 50,
                         qPrintable(what + QStringLiteral(" at %1 s").arg(tick * 3)));
                for (int row = 0; row < 50; ++row)
                    QVERIFY2(
                        dlg_->deviceList()->ColumnText(row, devlink::kListColState) == "SUCCESS",
                        qPrintable(what));
            }
            // Tick 20 falls on exactly 60 s, which is not more than the stop time; tick 21 at 63 s
            // is the first that is.
            QVERIFY2(stoppedAt == 63,
                     qPrintable(what + QStringLiteral(": stopped at %1 s").arg(stoppedAt)));
            QCOMPARE(dlg_->deviceList()->RowCount(), 50);
        }
    }

    // However a scan ends, the status bar says that it stopped, when and
    // how, and the rows show they are no longer live; the next start makes
    // the list live again with a fresh count of lost devices.
    void everyWayAScanEndsSaysSoAndGreysTheList() {
        // The ways a scan ends. The text beside each way is the one the status bar gives, and two
        // of them share the text of the stop command.
        enum class Way { kButton, kStopCommand, kAdapterScanStopped, kAutoStop, kCaptureError };
        const struct {
            Way way;
            const char* how;
        } ways[] = {
            {Way::kButton, "(ScanStop button)"},
            {Way::kStopCommand, "(stop command)"},
            {Way::kAdapterScanStopped, "(stop command)"},
            {Way::kAutoStop, "(auto stop after 20 s)"},
            {Way::kCaptureError, "(the capture ended with an error)"},
        };
        const int64_t start = 1'700'000'000'000;
        for (const auto& w : ways) {
            clockMs_ = start;
            dlg_.reset();
            dlg_ = Make();
            Choose("Intel Ethernet");
            // A scan by adapter name is started through its message, the others through the
            // button, so both kinds of start meet an end.
            if (w.way == Way::kAdapterScanStopped)
                QCOMPARE(SendText(108, "{eth1}"), int64_t(0));
            else
                dlg_->OnScanButton();
            // The row is there while the scan runs, so its change to stale can be seen and the
            // count in the stop text is 1.
            AddRow("00-11-22-33-44-55", "0", false);
            QVERIFY2(dlg_->ListLive(), w.how);
            QVERIFY(!dlg_->deviceList()->Stale());
            QVERIFY(dlg_->StatusText(2).find("lost since start: 0") != std::string::npos);
            // 21 s after the start, the time at which a timer tick would stop the scan. For the
            // other ways it only sets the time the text must show.
            clockMs_ = start + 21'000;
            switch (w.way) {
                case Way::kButton:
                    dlg_->OnScanButton();
                    break;
                case Way::kStopCommand:
                case Way::kAdapterScanStopped:
                    Send(102);
                    break;
                case Way::kAutoStop:
                    dlg_->OnTimer(2);
                    break;
                case Way::kCaptureError:
                    // The thread is gone without a stop having been asked for. The next tick of
                    // timer 2 has to notice it, at 3 s, where the stop time cannot be the cause.
                    engine_.threadRunning = false;
                    clockMs_ = start + 3'000;  // before the auto stop
                    dlg_->OnTimer(2);
                    break;
            }
            // Built from the test's clock and in local time, as the window shows it, so the text
            // is right in any time zone.
            const std::string at =
                QDateTime::fromMSecsSinceEpoch(*clockMs_).toString("HH:mm:ss").toStdString();
            QVERIFY2(!dlg_->ListLive(), w.how);
            QVERIFY2(dlg_->deviceList()->Stale(), w.how);
            QVERIFY2(dlg_->StatusText(2).find("Scan stopped at " + at + " " + w.how) !=
                         std::string::npos,
                     dlg_->StatusText(2).c_str());
            if (w.way != Way::kCaptureError)
                QCOMPARE(dlg_->StatusText(0), std::string("ScanStop Device Count:1"));
            // Puts the recorder back to no running thread, so the new start finds the same state
            // after each way of ending.
            engine_.threadRunning = false;
            // The new scan must clear what the old one left: the list is live and the rows are no
            // longer stale.
            Send(101);  // a new scan: live again
            QVERIFY2(dlg_->ListLive(), w.how);
            QVERIFY(!dlg_->deviceList()->Stale());
            Send(102);
        }
    }

    // IP Setting with a filter: the checked rows it hides are named apart
    // and left out, unless the operator includes them and confirms again;
    // every line names the location and the old and new address.
    void ipSettingLeavesOutCheckedRowsTheFilterHides() {
        const struct {
            const char* name;
            const char* filter;
            std::vector<ConfirmAnswer> answers;
            std::vector<std::string> firstLines, hidden, secondLines;
            std::vector<uint8_t> sentTo;  // last MAC byte of each request
        } cases[] = {
            {"no filter",
             "",
             {ConfirmAnswer::kYes},
             {"02-00-00-00-00-01  (Hall 1)  10.0.0.1 -> 192.168.0.10/24 gw none",
              "02-00-00-00-00-03  (Hall 2)  10.0.0.3 -> 192.168.0.11/24 gw none"},
             {},
             {},
             {1, 3}},
            {"hidden left out",
             "Hall 1",
             {ConfirmAnswer::kYes},
             {"02-00-00-00-00-01  (Hall 1)  10.0.0.1 -> 192.168.0.10/24 gw none"},
             {"02-00-00-00-00-03  (Hall 2)  10.0.0.3"},
             {},
             {1}},
            {"hidden included",
             "Hall 1",
             {ConfirmAnswer::kIncludeHidden, ConfirmAnswer::kYes},
             {"02-00-00-00-00-01  (Hall 1)  10.0.0.1 -> 192.168.0.10/24 gw none"},
             {"02-00-00-00-00-03  (Hall 2)  10.0.0.3"},
             {"02-00-00-00-00-01  (Hall 1)  10.0.0.1 -> 192.168.0.10/24 gw none",
              "02-00-00-00-00-03  (Hall 2)  10.0.0.3 -> 192.168.0.11/24 gw none"},
             {1, 3}},
            {"included, then no",
             "Hall 1",
             {ConfirmAnswer::kIncludeHidden, ConfirmAnswer::kNo},
             {"02-00-00-00-00-01  (Hall 1)  10.0.0.1 -> 192.168.0.10/24 gw none"},
             {"02-00-00-00-00-03  (Hall 2)  10.0.0.3"},
             {"02-00-00-00-00-01  (Hall 1)  10.0.0.1 -> 192.168.0.10/24 gw none",
              "02-00-00-00-00-03  (Hall 2)  10.0.0.3 -> 192.168.0.11/24 gw none"},
             {}},
        };
        for (const auto& c : cases) {
            // The old window goes first, while the recorder it may still call holds its state. The
            // recorder and the message lists are emptied next, so the counts below belong to this
            // case alone.
            dlg_.reset();
            engine_ = {};
            boxes_->texts.clear();
            boxes_->questions.clear();
            boxes_->confirmations.clear();
            // The answers are used in order, one for each confirmation.
            boxes_->confirmAnswers = c.answers;
            dlg_ = Make();
            Choose("Intel Ethernet");
            Control<QCheckBox>(1010)->setChecked(true);
            Edit(1002)->SetAddress(0xC0A8000A);  // 192.168.0.10
            Edit(1009)->SetAddress(0xFFFFFF00);
            auto* list = dlg_->deviceList();
            const char* halls[] = {"Hall 1", "Hall 1", "Hall 2"};
            for (int i = 1; i <= 3; ++i) {
                // Only the second row is left unchecked. It lies in Hall 1 and is visible under
                // the filter, yet it must appear in neither list.
                AddRow("02-00-00-00-00-0" + std::to_string(i), "0", i != 2);
                list->SetText(i - 1, devlink::kListColLocation, halls[i - 1]);
                list->SetText(i - 1, devlink::kListColIp, "10.0.0." + std::to_string(i));
            }
            // Set after the rows are filled and checked: the filter hides the third row, and its
            // check mark stays.
            list->SetFilter(QString::fromLatin1(c.filter));
            dlg_->OnIpSetting();
            QVERIFY2(boxes_->texts.empty(), c.name);
            // A second confirmation comes only when hidden rows were included, because the list of
            // changes is then another than the one first agreed to.
            QCOMPARE(boxes_->confirmations.size(), c.secondLines.empty() ? size_t(1) : size_t(2));
            const Confirmation& first = boxes_->confirmations[0];
            QCOMPARE(first.lines, c.firstLines);
            QCOMPARE(first.hidden, c.hidden);
            if (!c.hidden.empty())
                QVERIFY(first.Text().Source().find("1 checked row is hidden by the filter") !=
                        std::string::npos);
            if (!c.secondLines.empty()) {
                QCOMPARE(boxes_->confirmations[1].lines, c.secondLines);
                // In the second question the included row stands among the lines; only the
                // headline still says that it is hidden.
                QVERIFY(boxes_->confirmations[1].hidden.empty());
                QVERIFY(boxes_->confirmations[1].headline.Source().find(
                            "1 of them hidden by the filter") != std::string::npos);
            }
            std::vector<uint8_t> sent;
            // Compares which devices were addressed by their last MAC byte. "included, then no"
            // expects none, so the first answer alone sends nothing.
            for (const auto& rec : engine_.ipSets)
                sent.push_back(rec.deviceMac[5]);
            QVERIFY2(sent == c.sentTo, c.name);
        }
    }

    // The confirmation of a long list fits a 1366x768 screen: its lines
    // scroll and its buttons stay in reach.
    void theConfirmationFitsTheScreen() {
        app::Confirmation c;
        c.headline = "Set 290 devices:";
        // 290 lines are far more than a screen can show at once, which forces the dialog to
        // scroll.
        for (int i = 0; i < 290; ++i)
            c.lines.push_back("02-00-00-00-01-" + std::to_string(i) +
                              "  (Hall 1)  10.0.0.1 -> 10.0.1.1/24");
        c.hidden = {"02-00-00-00-00-03  (Hall 2)  10.0.0.3"};
        c.question = "Send these settings?";
        QWidget parent;
        app::QtMessageBox box(&parent);
        bool checked = false;
        // Queued before Confirm() is called and run by the dialog's own loop, where the dialog is
        // shown and can be measured.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            const QRect room = dialog->screen()->availableGeometry();
            QVERIFY(dialog->frameGeometry().height() <= room.height());
            QVERIFY(dialog->frameGeometry().width() <= room.width());
            auto* include = dialog->findChild<QPushButton*>("includeHidden");
            QVERIFY(include);
            QVERIFY(dialog->findChild<QLabel*>("hiddenRows")->text().contains("1 checked row"));
            // A failed QVERIFY in here leaves only this lambda. The flag proves afterwards that it
            // ran past its checks.
            checked = true;
            // This click ends the dialog and is what makes Confirm() return kIncludeHidden.
            include->click();
        });
        QCOMPARE(box.Confirm(c), ConfirmAnswer::kIncludeHidden);
        QVERIFY(checked);
    }

    // The drop-down names each adapter's address and link state before it
    // is chosen; the entry's text, which the choice matches, stays as it was.
    void adapterListShowsAddressAndLinkState() {
        auto* combo = Control<QComboBox>(1004);
        const int eth1 = combo->findText("Intel Ethernet");
        QVERIFY(eth1 >= 0);
        QCOMPARE(combo->itemData(eth1, app::kAdapterSummaryRole).toString(),
                 QString::fromStdString("10.0.0.9/8, link " + app::ReadLinkState("eth1")));
        const int ghost = combo->findText("Ghost Adapter");
        // Ghost Adapter has no table entry, so there is no address to name; the entry is still
        // listed with its link state.
        QCOMPARE(combo->itemData(ghost, app::kAdapterSummaryRole).toString(),
                 QString::fromStdString("no IPv4 address, link " + app::ReadLinkState("eth9")));
        platform::AdapterEntry lo;
        lo.addresses = {{"0.0.0.0", "0.0.0.0"}, {"10.1.2.3", "255.0.255.0"}};
        QCOMPARE(app::AdapterSummary(&lo, "up"), std::string("10.1.2.3/255.0.255.0, link up"));
        QCOMPARE(app::ReadLinkState("lo"), std::string("unknown"));  // lo's operstate
    }

    // Under the Korean translation the window shows Korean texts, the scan
    // button keeps working by its shown text, and what the journal, stderr
    // and siblings get stays the source text.
    void koreanWindowKeepsItsBehaviourAndSourceTexts() {
        QTranslator korean;
        QVERIFY(korean.load(QStringLiteral(KELMORA_QM_DIR "/kelmora_ko.qm")));
        // Installed before the window is built, because its texts are set during construction;
        // hence also the fresh window.
        QCoreApplication::installTranslator(&korean);
        dlg_.reset();
        dlg_ = Make();
        QCOMPARE(Control<QPushButton>(1003)->text(), QString::fromUtf8("스캔 시작"));
        QCOMPARE(Control<QPushButton>(1020)->text(), QString::fromUtf8("설정"));
        QCOMPARE(dlg_->StatusText(0), std::string("준비"));
        Choose("Intel Ethernet");
        AddRow("00-11-22-33-44-01", "0", true);
        AddRow("00-11-22-33-44-02", "0", true);
        dlg_->OnIpSetting();
        // The recorder gets the English source text although the window is Korean.
        QCOMPARE(boxes_->texts, std::vector<std::string>{"Please Check Auto Ip Address Increment"});
        // IP Setting while no scan runs opens the session first, then scans.
        Control<QCheckBox>(1010)->setChecked(true);
        Edit(1002)->SetAddress(0xC0A80010);
        Edit(1009)->SetAddress(0xFFFFFF00);
        boxes_->answer = true;
        dlg_->OnIpSetting();
        // Both rows were sent, and the scan that follows a send also started: the button now shows
        // the Korean text for stop.
        QCOMPARE(engine_.ipSets.size(), size_t(2));
        QVERIFY(!engine_.openModes.empty());
        QCOMPARE(engine_.openModes.front(), 0);
        QCOMPARE(Control<QPushButton>(1003)->text(), QString::fromUtf8("스캔 중지"));
        QVERIFY(boxes_->questions.back().starts_with("Set 2 devices:"));
        // The translator belongs to the application, not to the window, so later tests would see
        // Korean texts if it stayed.
        QCoreApplication::removeTranslator(&korean);
    }

    void ipSettingNeedsIncrementForSeveralRows() {
        Choose("Intel Ethernet");
        AddRow("00-11-22-33-44-01", "0", true);
        AddRow("00-11-22-33-44-02", "0", true);
        // Two checked rows and one address without the increment: both would get the same one. The
        // call ends with the message, before a session is opened.
        dlg_->OnIpSetting();
        QCOMPARE(boxes_->texts, std::vector<std::string>{"Please Check Auto Ip Address Increment"});
        QVERIFY(engine_.ipSets.empty());
        QVERIFY(engine_.openModes.empty());
    }

    void ipSettingSendsOneRecordPerCheckedRowAndStartsAScan() {
        Choose("Intel Ethernet");
        Control<QCheckBox>(1010)->setChecked(true);
        Edit(1002)->SetAddress(0xC0A800FE);  // 192.168.0.254
        Edit(1009)->SetAddress(0xFFFF0000);
        Edit(1011)->SetAddress(0xC0A80001);
        AddRow("00-11-22-33-44-01", "0", true);
        AddRow("00-11-22-33-44-02", "0", false);  // not checked
        // Rows that are skipped use up no address: row 4 gets the one right after row 1's.
        AddRow("not-a-mac", "0", true);           // skipped
        AddRow("00-11-22-33-44-03", "2", true);   // unknown type: skipped
        AddRow("00-11-22-33-44-04", "1", true, "Tarvex-8");
        AddRow("aa-bb-cc-dd-ee-05", "0", true);
        boxes_->answer = true;
        dlg_->OnIpSetting();
        // The dash before the arrow in each line stands for the present address, which these rows
        // do not have. The lines name the three rows that will be sent and none of the skipped
        // ones.
        QVERIFY(boxes_->texts.empty());
        // One confirmation names every change.
        QCOMPARE(boxes_->questions, std::vector<std::string>{
                                        "Set 3 devices:\n"
                                        "00-11-22-33-44-01  - -> 192.168.0.254/16 gw 192.168.0.1\n"
                                        "00-11-22-33-44-04  - -> 192.168.0.255/16 gw 192.168.0.1\n"
                                        "aa-bb-cc-dd-ee-05  - -> 192.168.1.0/16 gw 192.168.0.1\n\n"
                                        "Send these settings?"});
        // Type 0 goes out as an IP-setting record and type 1 as a UDP set request with its model,
        // so the three devices split into two and one.
        QCOMPARE(engine_.ipSets.size(), size_t(2));
        QCOMPARE(engine_.specificSets.size(), size_t(1));
        const auto& first = engine_.ipSets[0];
        QCOMPARE(first.deviceMac[5], uint8_t(0x01));
        QCOMPARE(first.ip, uint32_t(0xC0A800FE));
        QCOMPARE(first.mask, uint32_t(0xFFFF0000));
        QCOMPARE(first.gateway, uint32_t(0xC0A80001));
        // The row count is that of the whole list, six, and not the number of checked or sent
        // rows.
        QCOMPARE(first.rowCount, uint32_t(6));
        // The sender is the chosen adapter, whose MAC ends in 5E.
        QCOMPARE(first.sourceMac[5], uint8_t(0x5E));
        const auto& specific = engine_.specificSets[0];
        QCOMPARE(specific.ip, uint32_t(0xC0A800FF));
        QCOMPARE(std::string(specific.model), std::string("Tarvex-8"));
        QCOMPARE(specific.mac[5], uint8_t(0x04));
        const auto& last = engine_.ipSets[1];
        QCOMPARE(last.ip, uint32_t(0xC0A80100));  // 192.168.0.255 + 1
        QCOMPARE(last.deviceMac[0], uint8_t(0xAA));
        // No scan ran: the session was opened for the requests, then a scan started.
        QCOMPARE(engine_.openModes.front(), 0);
        QCOMPARE(Control<QPushButton>(1003)->text(), QStringLiteral("ScanStop"));
        QVERIFY(Control<QPushButton>(1006)->isEnabled());
    }

    // What IP Setting refuses before it asks, and "No" to its one question:
    // nothing goes out in any of these.
    void ipSettingChecksTheSettingsBeforeItSends() {
        Choose("Intel Ethernet");
        Control<QCheckBox>(1010)->setChecked(true);
        // Each entry but the last has one thing wrong. In the broadcast case the first address is
        // fine: .253 for the first device and .254 for the second, but the third would get .255,
        // the broadcast address of a /24.
        struct {
            const char* ip;
            const char* mask;
            const char* gateway;
            int checkedRows;
            const char* says;  // the message, or nullptr when it asks
        } cases[] = {
            {"192.168.10.150", "", "", 3, "Sub Mask is incomplete"},
            {"192.168.10.150", "255.255.255.0", "192.168..", 3, "Gateway is incomplete"},
            {"", "255.255.255.0", "", 3, "IP Address is incomplete"},
            {"192.168.10.150", "255.255.255.0", "192.168.10.1", 0, "No device is checked"},
            {"192.168.10.150", "255.0.255.0", "", 3, "is not a contiguous subnet mask"},
            {"192.168.10.150", "255.255.255.0", "10.0.0.1", 3, "gateway 10.0.0.1 is outside"},
            {"192.168.10.253", "255.255.255.0", "192.168.10.1", 3,
             "02-4B-00-00-00-03: ip 192.168.10.255 is the broadcast address"},
            {"192.168.10.150", "255.255.255.0", "", 3, nullptr},  // no gateway: asks
        };
        for (int r = 0; r < 3; ++r)
            AddRow("02-4B-00-00-00-0" + std::to_string(r + 1), "0", false);
        for (const auto& c : cases) {
            boxes_->texts.clear();
            boxes_->questions.clear();
            for (int r = 0; r < 3; ++r)
                dlg_->deviceList()->SetChecked(r, r < c.checkedRows);
            // The text is split at the dots and put into the four fields, a missing part as an
            // empty field. "192.168.." gives two numbers and two empty fields, an incomplete
            // address; "" leaves the whole control empty.
            for (auto [id, text] : {std::pair{1002, c.ip}, {1009, c.mask}, {1011, c.gateway}}) {
                const QStringList parts = QString::fromLatin1(text).split(QLatin1Char('.'));
                for (int i = 0; i < 4; ++i)
                    Edit(id)->Field(i)->setText(i < parts.size() ? parts[i] : QString());
            }
            dlg_->OnIpSetting();
            // A refusal is one message and no question. The good entry is the reverse: one
            // question and no refusal text expected.
            if (c.says) {
                QVERIFY2(
                    boxes_->texts.size() == 1 && boxes_->texts[0].find(c.says) != std::string::npos,
                    c.says);
                QVERIFY(boxes_->questions.empty());
            } else {
                QCOMPARE(boxes_->questions.size(), size_t(1));
                QVERIFY(boxes_->questions[0].find(
                            "02-4B-00-00-00-03  - -> 192.168.10.152/24 gw none") !=
                        std::string::npos);
            }
        }
        // Checked once for the whole table, the last entry included: its question was answered
        // with No.
        QVERIFY(engine_.ipSets.empty());
        QVERIFY(engine_.openModes.empty());
    }

    // The program remembers the operator's adapter for the next run; with
    // one adapter it is chosen at once. ScanStart says why it is disabled.
    void theLastAdapterIsChosenAgainAndTheScanButtonSaysWhyItWaits() {
        QVERIFY(Control<QPushButton>(1003)->toolTip().contains("Choose a network adapter"));
        // Builds a window that remembers its choices, which Make() leaves off, so that the other
        // tests do not depend on what an earlier one chose.
        auto remembering = [this](std::vector<app::CaptureAdapter> adapters) {
            CveyraDlg::Options o;
            o.title = "test-veyra-remember-" + std::to_string(::getpid());
            o.messageBox = boxes_;
            o.operations = engine_.Operations();
            o.enumerateAdapters = [adapters] { return std::optional(adapters); };
            o.readAdapterTable = [] { return Table(); };
            o.rememberState = true;
            return std::make_unique<CveyraDlg>(o);
        };
        {
            // The first window lives in a block of its own. It must be gone before the second is
            // built, as both use the one global device map.
            auto first = remembering(Adapters());
            QVERIFY(!first->selectedAdapter);  // nothing remembered yet, several to choose
            auto* combo = first->findChild<QComboBox*>("1004");
            combo->setCurrentIndex(combo->findText("another adapter"));
            first->OnSelchangeInterface();
            // A width no default is likely to give, so that finding it again shows it was
            // remembered.
            first->deviceList()->horizontalHeader()->resizeSection(devlink::kListColLocation, 333);
            first->close();
        }
        auto second = remembering(Adapters());
        QVERIFY(second->selectedAdapter);
        QCOMPARE(second->adapterName, std::string("{wlan0}"));
        QVERIFY(second->findChild<QPushButton*>("1003")->isEnabled());
        QVERIFY(second->findChild<QPushButton*>("1003")->toolTip().isEmpty());
        // The operator's column widths stand over the fit of the first fill.
        auto* list = second->deviceList();
        // A text of 31 wide letters gives the fit a reason to choose another width; the 333 of the
        // last run must stand all the same.
        list->SetText(list->InsertRow(0), devlink::kListColLocation, std::string(31, 'W'));
        list->FitColumnsOnFirstFill();
        QCOMPARE(list->horizontalHeader()->sectionSize(devlink::kListColLocation), 333);
        second.reset();
        // With one adapter there is nothing to choose between. The remembered one, wlan0, is not
        // in this list, so eth1 is taken.
        auto only = remembering({{"eth1", "Intel Ethernet", false, true}});
        QCOMPARE(only->adapterName, std::string("{eth1}"));
    }

    void typedAndPastedAddressesFillTheFields() {
        dlg_->show();
        // The same typing cases are put through all three address controls; each must end with the
        // fields the case names.
        for (int id : {1002, 1009, 1011})
            for (const auto& c : kelmora::testing::IpTypingCases())
                QCOMPARE(kelmora::testing::Enter(*Edit(id), c), std::string(c.fields));
    }

    void ipSetNetConvertsAddressesAndTakesTheAdapterMac() {
        Choose("Intel Ethernet");
        // The record by byte offset: the MAC at 0, the address at 12, the mask at 16 and the
        // gateway at 20. The rest is zero.
        uint8_t payload[28] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
        // The message carries the three values in network order, first octet first. The window
        // turns them into plain numbers before it passes them on.
        const uint32_t ip = htonl(0xC0A8010A), mask = htonl(0xFFFFFF00), gw = htonl(0xC0A80101);
        std::memcpy(payload + 12, &ip, 4);
        std::memcpy(payload + 16, &mask, 4);
        std::memcpy(payload + 20, &gw, 4);
        // 28 bytes are taken, 27 are not: a payload shorter than the record is dropped whole, so
        // one request remains.
        Send(302, payload, sizeof payload);
        Send(302, payload, 27);  // short: ignored
        QCOMPARE(engine_.ipSets.size(), size_t(1));
        QCOMPARE(engine_.ipSets[0].ip, uint32_t(0xC0A8010A));  // 192.168.1.10
        QCOMPARE(engine_.ipSets[0].mask, uint32_t(0xFFFFFF00));
        QCOMPARE(engine_.ipSets[0].gateway, uint32_t(0xC0A80101));
        QCOMPARE(engine_.ipSets[0].deviceMac[5], uint8_t(0x55));
        // The source MAC is not part of the message. The window fills in that of the chosen
        // adapter, 00-1A-2B-3C-4D-5E.
        QCOMPARE(engine_.ipSets[0].sourceMac[0], uint8_t(0x00));
        QCOMPARE(engine_.ipSets[0].sourceMac[5], uint8_t(0x5E));
        QCOMPARE(engine_.ipSets[0].rowCount, uint32_t(0));
    }

    // A row as a scan would fill it: address, mask, gateway and state on top of what AddRow sets,
    // and not checked.
    void AddAddressedRow(const std::string& mac, const std::string& ip,
                         const std::string& state = "SUCCESS", const std::string& type = "0",
                         const std::string& model = "M") {
        AddRow(mac, type, false, model);
        auto* list = dlg_->deviceList();
        const int r = list->RowCount() - 1;
        list->SetText(r, kelmora::devlink::kListColIp, ip);
        list->SetText(r, kelmora::devlink::kListColMask, "255.255.255.0");
        list->SetText(r, kelmora::devlink::kListColGateway, "10.0.0.254");
        list->SetText(r, kelmora::devlink::kListColState, state);
    }
    std::string WriteFile(const char* name, const std::string& text) {
        const std::string path = home_.filePath(QString::fromLatin1(name)).toStdString();
        // Binary mode writes the line ends as given; the stream is a temporary, so the file is
        // closed before the path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // After a refresh: the rows sharing an address are marked (a late one
    // keeps its red), and status pane 1 names the address and its holders.
    void duplicateAddressesAreMarkedAndNamedAfterEachRefresh() {
        AddAddressedRow("02-00-00-00-00-01", "10.0.0.5");
        AddAddressedRow("02-00-00-00-00-02", "10.0.0.5", "FAIELD");
        AddAddressedRow("02-00-00-00-00-03", "10.0.0.6");
        // The signal is raised by hand in place of a real refresh, which would fill the list from
        // the device map and not from these rows.
        Q_EMIT dlg_->DeviceListRefreshed();
        auto* list = dlg_->deviceList();
        QVERIFY(list->IsDuplicateAddress(0));
        QVERIFY(list->IsDuplicateAddress(1));
        QVERIFY(!list->IsDuplicateAddress(2));
        const QModelIndex late = list->model()->index(1, kelmora::devlink::kListColIp);
        // This row is both late and a duplicate, and the colour of lateness wins.
        QCOMPARE(late.data(Qt::ForegroundRole).value<QColor>(), QColor(255, 102, 102));
        QCOMPARE(
            dlg_->StatusText(1),
            std::string("Duplicate IP address 10.0.0.5: 02-00-00-00-00-01, 02-00-00-00-00-02"));
        // The first row's own text has not changed, yet its mark must go too: the address now has
        // one holder only.
        list->SetText(1, kelmora::devlink::kListColIp, "10.0.0.7");
        Q_EMIT dlg_->DeviceListRefreshed();
        QVERIFY(!list->IsDuplicateAddress(0));
        QCOMPARE(dlg_->StatusText(1), std::string());
    }

    // A UDP device the list never shows (not a Tarvex, specifictype off)
    // leaves the map once silent past the delete time, so that such devices
    // cannot fill it up and keep new ones out; while it answers it stays.
    // The map's limit counts what it drops, shown in the status bar.
    void unlistedDevicesAgeOutOfTheMapAndTheLimitIsShown() {
        Choose("Intel Ethernet");
        dlg_->OnScanButton();
        devlink::DeviceMap& map = *devlink::g_pDeviceMap;
        // A type 1 record with a model name at offset 16 of its info and a MAC that differs in its
        // last byte. `heard` is the calendar time in seconds.
        auto udp = [](uint8_t last, int64_t heard) {
            devlink::SharedMeomory_t r;
            std::memset(&r, 0, sizeof r);
            r.frameHead[6] = 0x02;
            r.frameHead[11] = last;
            std::memcpy(r.info + 16, "KM-OTHER", 8);
            r.deviceType = 1;
            r.lastSeen = heard;
            return r;
        };
        const int64_t now = std::time(nullptr);
        map.StoreRecord(udp(1, now));
        // Last heard 20 s ago, past the delete time, while the first device was heard just now.
        // Neither is shown, so only the map tells them apart.
        map.StoreRecord(udp(2, now - 20));
        dlg_->RefreshDevices();
        QCOMPARE(dlg_->deviceList()->RowCount(), 0);
        QCOMPARE(map.Count(), size_t(1));
        QVERIFY(map.Find("02-00-00-00-00-01"));

        // The map is full with the one device it already holds. Devices 3 and 4 are both new, so
        // both are turned away and counted, which gives the 2 in the text.
        map.SetCapacity(1);
        map.StoreRecord(udp(3, now));
        map.StoreRecord(udp(4, now));
        QCOMPARE(map.Count(), size_t(1));
        dlg_->RefreshDevices();
        QVERIFY2(dlg_->StatusText(2).find("device limit 1 reached: 2 answers of new devices "
                                          "ignored") != std::string::npos,
                 dlg_->StatusText(2).c_str());
        dlg_->OnScanButton();
    }

    // IP Setting asks before it gives a device an address another listed
    // device holds; No sends nothing, Yes sends.
    void ipSettingAsksBeforeCreatingADuplicate() {
        Choose("Intel Ethernet");
        AddAddressedRow("02-00-00-00-00-01", "10.0.0.1");
        AddAddressedRow("02-00-00-00-00-09", "10.0.0.9");
        dlg_->deviceList()->SetChecked(0, true);
        Edit(1002)->SetAddress(0x0A000009);  // 10.0.0.9
        Edit(1009)->SetAddress(0xFFFFFF00);
        // The recorder answers No here, so the question is asked, nothing is sent and no session
        // is opened.
        dlg_->OnIpSetting();
        QCOMPARE(boxes_->questions.size(), size_t(1));
        QVERIFY(boxes_->questions[0].find("10.0.0.9 for 02-00-00-00-00-01 is held by "
                                          "02-00-00-00-00-09") != std::string::npos);
        QVERIFY(engine_.ipSets.empty());
        QVERIFY(engine_.openModes.empty());
        // Readdressing the holder away in the same run is no duplicate.
        dlg_->deviceList()->SetChecked(1, true);
        Control<QCheckBox>(1010)->setChecked(true);
        // Counting from .8, the first device gets .8 and the second .9, the address it has
        // already. No device is given an address that another one keeps, so the question must not
        // speak of a holder.
        Edit(1002)->SetAddress(0x0A000008);  // .8, .9
        boxes_->answer = true;
        dlg_->OnIpSetting();
        QCOMPARE(boxes_->questions.size(), size_t(2));
        QVERIFY(boxes_->questions[1].find("is held by") == std::string::npos);
        QCOMPARE(engine_.ipSets.size(), size_t(2));
        // Emptied so that the one request expected below can only come from the last run.
        engine_.ipSets.clear();
        dlg_->deviceList()->SetChecked(1, false);
        Control<QCheckBox>(1010)->setChecked(false);
        Edit(1002)->SetAddress(0x0A000009);
        // The same conflict as at first, now answered with Yes: the duplicate is allowed once the
        // operator has agreed.
        dlg_->OnIpSetting();
        QCOMPARE(boxes_->questions.size(), size_t(3));
        QCOMPARE(engine_.ipSets.size(), size_t(1));
        QCOMPARE(engine_.ipSets[0].ip, uint32_t(0x0A000009));
    }

    void exportWritesTheListAsCsv() {
        AddAddressedRow("02-00-00-00-00-01", "10.0.0.5");
        AddAddressedRow("02-00-00-00-00-02", "10.0.0.5");
        // The Location a switch reports is exported, a formula-like one as text.
        dlg_->deviceList()->SetText(1, devlink::kListColLocation, "=Hall 2");
        const QString path = home_.filePath(QStringLiteral("devices.csv"));
        dlg_->OnExportList(path);
        QCOMPARE(boxes_->texts.back(), "2 device(s) written to " + path.toStdString());
        std::ifstream in(path.toStdString(), std::ios::binary);
        const std::string csv((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
        // Where and when it came from first, then the table.
        const size_t header = csv.find("\r\n") + 2;
        QVERIFY2(csv.rfind("# exported 20", 0) == 0, csv.c_str());
        // The first line ends with the user and the host. They are asked for here in the same way,
        // as they differ from machine to machine.
        const std::string by = " by " + core::UserName() + "@" + core::HostName() + "\r\n";
        // `header` is the start of the second line, so stepping back by the length of `by`
        // compares the end of the first one, line break included.
        QVERIFY2(csv.compare(header - by.size(), by.size(), by) == 0, csv.c_str());
        QCOMPARE(csv.substr(header), devlink::DeviceTableCsv(dlg_->ListTable()));
        // 61 is the length of the column line with its two line-end characters.
        QVERIFY(csv.compare(header, 61,
                            "mac,ip,mask,gateway,model,version,ring,order,location,state\r\n") ==
                0);
        QVERIFY(csv.find(",'=Hall 2,") != std::string::npos);
        QVERIFY(csv.find("02-00-00-00-00-02,10.0.0.5,255.255.255.0,10.0.0.254") !=
                std::string::npos);
        // The folder does not exist, so the file cannot be created, and the operator is told so.
        dlg_->OnExportList(home_.filePath(QStringLiteral("no/such/folder/devices.csv")));
        QVERIFY(boxes_->texts.back().rfind("Cannot write ", 0) == 0);
    }

    // "Save capture…" writes the session's frames, and says why when it cannot.
    void saveCaptureWritesTheSessionsFrames() {
        auto* action = dlg_->findChild<QAction*>(QStringLiteral("saveCapture"));
        QVERIFY(action);
        // Begins a session without frames. The menu item follows the session at the next refresh
        // of the list, which is why the signal is raised before each look at it.
        devlink::BeginCaptureSession("eth1");
        emit dlg_->DeviceListRefreshed();
        QVERIFY(!action->isEnabled());
        const QString path = home_.filePath(QStringLiteral("scan.pcapng"));
        // The item is disabled, but the handler can still be called; it must then write nothing
        // and say why.
        dlg_->OnSaveCapture(path);
        QCOMPARE(boxes_->texts.back(), std::string("No frames recorded yet: start a scan first."));
        const uint8_t frame[60] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        // One frame out and one in, with times 1 and 2, which makes the two frames counted below.
        devlink::RecordLinkFrame(devlink::PacketDirection::Outbound, frame, sizeof frame,
                                 sizeof frame, 1);
        devlink::RecordLinkFrame(devlink::PacketDirection::Inbound, frame, sizeof frame,
                                 sizeof frame, 2);
        emit dlg_->DeviceListRefreshed();
        QVERIFY(action->isEnabled());
        dlg_->OnSaveCapture(path);
        QCOMPARE(boxes_->texts.back(), "2 frame(s) written to " + path.toStdString());
        std::ifstream in(path.toStdString(), std::ios::binary);
        const std::string file((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        // 0A 0D 0D 0A is the block type that opens a pcapng file. The length is given to the
        // string because these are raw bytes, not a text.
        QVERIFY(file.rfind(std::string("\x0A\x0D\x0D\x0A", 4), 0) == 0);
        QVERIFY(file.find("eth1") != std::string::npos);
        // The dialog names the span the file holds; the default name has no braces.
        const devlink::CaptureSpan span = devlink::CurrentCaptureSpan();
        QCOMPARE(span.frames, size_t(2));
        QVERIFY(app::CaptureSpanText(span).startsWith("Save capture: 2 frames from "));
        const QDateTime at(QDate(2027, 1, 2), QTime(14, 3, 11));
        // The braces of the adapter name are left out and the time follows as date and clock. An
        // empty name is replaced by "scan".
        QCOMPARE(app::DefaultCaptureFileName("{eth0}", at),
                 QStringLiteral("kelmora-eth0-20270102-140311.pcapng"));
        QCOMPARE(app::DefaultCaptureFileName("", at),
                 QStringLiteral("kelmora-scan-20270102-140311.pcapng"));
        dlg_->OnSaveCapture(home_.filePath(QStringLiteral("no/such/folder/scan.pcapng")));
        QVERIFY(boxes_->texts.back().rfind("The capture could not be written: cannot create", 0) ==
                0);
        // The capture session is shared by the whole process, so the recorded frames are dropped
        // for the tests that follow.
        devlink::BeginCaptureSession("");
    }

    // A plan with bad lines shows each with its line number, and nothing can
    // be sent.
    void planWithBadLinesIsShownAndNothingIsSent() {
        Choose("Intel Ethernet");
        AddAddressedRow("02-00-00-00-00-01", "10.0.0.1");
        const std::string path = WriteFile("bad.csv",
                                           "mac,ip,mask,gateway\n"
                                           "02-00-00-00-00-01,10.0.0.11,255.255.255.0,10.0.0.254\n"
                                           "02-00-00-00-00-02,10.0.0.300,255.255.255.0,0.0.0.0\n"
                                           "02-00-00-00-00-03,10.0.0.13,255.0.255.0,0.0.0.0\n");
        dlg_->OnApplyPlan(QString::fromStdString(path));
        app::AddressPlanDialog* plan = dlg_->planDialog();
        QVERIFY(plan);
        QVERIFY(plan->isVisible());
        QTableWidget* table = plan->table();
        QCOMPARE(table->rowCount(), 2);
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("3"));
        QCOMPARE(table->item(1, 0)->text(), QStringLiteral("4"));
        QVERIFY(table->item(0, 1)->text().contains(QStringLiteral("10.0.0.300")));
        QVERIFY(table->item(1, 1)->text().contains(QStringLiteral("contiguous")));
        QVERIFY(!plan->sendButton()->isEnabled());
        // The refusal lies in Apply() itself and not only in the disabled button.
        QVERIFY(!plan->Apply());
        QVERIFY(plan->summary().contains(QStringLiteral("Nothing will be sent")));
        QVERIFY(engine_.ipSets.empty());
        QVERIFY(engine_.openModes.empty());
    }

    // A good plan: the preview says what each line does, a duplicate is asked
    // about, the sends take the code-302 path, and the next refreshes decide
    // applied, did not take or not seen.
    void planPreviewAsksForDuplicatesSendsAndJudges() {
        Choose("Intel Ethernet");
        AddAddressedRow("02-00-00-00-00-01", "10.0.0.1");
        AddAddressedRow("02-00-00-00-00-02", "10.0.0.2");
        AddAddressedRow("02-00-00-00-00-05", "10.0.0.5");
        AddAddressedRow("02-00-00-00-00-09", "10.0.0.9");
        // One line for each outcome: a plain change, a change to the address 09 holds, a device
        // that is not in the list, and one that already has these settings. A comment line and
        // spaces in the header are allowed.
        const std::string path = WriteFile("plan.csv",
                                           "# commissioning hall 1\n"
                                           "MAC, IP, Mask, Gateway\n"
                                           "02-00-00-00-00-01,10.0.0.11,255.255.255.0,10.0.0.254\n"
                                           "02-00-00-00-00-02,10.0.0.9,255.255.255.0,10.0.0.254\n"
                                           "02-00-00-00-00-04,10.0.0.14,255.255.255.0,10.0.0.254\n"
                                           "02-00-00-00-00-05,10.0.0.5,255.255.255.0,10.0.0.254\n");
        dlg_->OnApplyPlan(QString::fromStdString(path));
        app::AddressPlanDialog* plan = dlg_->planDialog();
        QVERIFY(plan);
        QTableWidget* table = plan->table();
        QCOMPARE(table->rowCount(), 4);
        const int kAction = 4, kResult = 5;
        QCOMPARE(table->item(0, kAction)->text(), QStringLiteral("send"));
        QCOMPARE(table->item(1, kAction)->text(),
                 QStringLiteral("would create a duplicate: 10.0.0.9 is held by 02-00-00-00-00-09"));
        QCOMPARE(table->item(2, kAction)->text(), QStringLiteral("not present"));
        QCOMPARE(table->item(3, kAction)->text(), QStringLiteral("unchanged"));
        QCOMPARE(table->item(0, 2)->text(),
                 QStringLiteral("10.0.0.1 / 255.255.255.0 / 10.0.0.254"));
        QCOMPARE(table->item(0, 3)->text(),
                 QStringLiteral("10.0.0.11 / 255.255.255.0 / 10.0.0.254"));
        // Two of the four lines would send: the plain change and the duplicate, which is still
        // counted because the operator may allow it.
        QCOMPARE(plan->sendButton()->text(), QStringLiteral("Send 2 change(s)"));

        // A No leaves the plan as it was, so Apply() can be called again below and then succeeds.
        QVERIFY(!plan->Apply());  // the duplicate question answered No
        QCOMPARE(boxes_->questions.size(), size_t(1));
        QVERIFY(engine_.ipSets.empty());
        boxes_->answer = true;
        QVERIFY(plan->Apply());
        QCOMPARE(engine_.ipSets.size(), size_t(2));
        const app::IpSetRecord& first = engine_.ipSets[0];
        QCOMPARE(first.deviceMac[5], uint8_t(0x01));
        QCOMPARE(first.ip, uint32_t(0x0A00000B));  // 10.0.0.11, host order after 302
        QCOMPARE(first.mask, uint32_t(0xFFFFFF00));
        QCOMPARE(first.gateway, uint32_t(0x0A0000FE));
        QCOMPARE(first.sourceMac[5], uint8_t(0x5E));  // the adapter's MAC, as 302 fills it
        QCOMPARE(engine_.ipSets[1].deviceMac[5], uint8_t(0x02));
        QCOMPARE(engine_.ipSets[1].ip, uint32_t(0x0A000009));
        QCOMPARE(engine_.openModes.front(), 0);  // no scan ran: session opened, then a scan
        QCOMPARE(Control<QPushButton>(1003)->text(), QStringLiteral("ScanStop"));
        // A plan is sent once. A second Apply() must not repeat the requests while the first ones
        // are being judged.
        QVERIFY(!plan->Apply());  // once only

        // Device 1 answers with its new address; device 2 keeps its old one.
        dlg_->deviceList()->SetText(0, kelmora::devlink::kListColIp, "10.0.0.11");
        Q_EMIT dlg_->DeviceListRefreshed();
        QCOMPARE(table->item(0, kResult)->text(), QStringLiteral("applied"));
        // One refresh with the old address is not yet a failure: the device may need longer, so
        // the line waits.
        QCOMPARE(table->item(1, kResult)->text(), QStringLiteral("waiting"));
        QVERIFY(!plan->judged());
        // Counts from 1 because one refresh has been raised already; with these the number needed
        // for a verdict is reached.
        for (int i = 1; i < app::AddressPlanDialog::kRefreshesToJudge; ++i)
            Q_EMIT dlg_->DeviceListRefreshed();
        QVERIFY(plan->judged());
        using O = devlink::PlanOutcome;
        // The unchanged line counts as applied and the absent device as not seen. The summary
        // below keeps the two apart from the sent ones: "1 unchanged, 1 not sent".
        QCOMPARE(plan->outcomes(),
                 (std::vector<O>{O::kApplied, O::kDidNotTake, O::kNotSeen, O::kApplied}));
        QCOMPARE(table->item(1, kResult)->text(), QStringLiteral("did not take"));
        QCOMPARE(plan->summary(),
                 QStringLiteral(
                     "Sent 2: 1 applied, 1 did not take, 0 not seen; 1 unchanged, 1 not sent."));
    }

    // Each row of a plan goes by its own device's protocol: the IP-setting
    // request for a link-layer row, the UDP set request (with the model) for
    // a specific-type row; a row of another type is named before sending.
    // Pressing Refresh while the plan is judged is no refresh of it.
    void planReaddressesEachDeviceByItsOwnProtocol() {
        // Three devices of types 0, 1 and 7: the first two have a request of their own kind, the
        // third has none.
        Choose("Intel Ethernet");
        AddAddressedRow("02-00-00-00-00-01", "10.0.0.1");
        AddAddressedRow("02-55-44-00-00-02", "10.0.0.2", "SUCCESS", "1", "Tarvex-PX20");
        AddAddressedRow("02-00-00-00-00-03", "10.0.0.3", "SUCCESS", "7");
        const std::string path =
            WriteFile("kinds.csv",
                      "mac,ip,mask,gateway\n"
                      "02-00-00-00-00-01,10.0.0.11,255.255.255.0,10.0.0.254\n"
                      "02-55-44-00-00-02,10.0.0.12,255.255.255.0,10.0.0.254\n"
                      "02-00-00-00-00-03,10.0.0.13,255.255.255.0,10.0.0.254\n");
        dlg_->OnApplyPlan(QString::fromStdString(path));
        app::AddressPlanDialog* plan = dlg_->planDialog();
        QVERIFY(plan);
        QTableWidget* table = plan->table();
        const int kAction = 4, kResult = 5;
        QCOMPARE(table->item(0, kAction)->text(), QStringLiteral("send"));
        QCOMPARE(table->item(1, kAction)->text(), QStringLiteral("send (UDP set request)"));
        QVERIFY(table->item(2, kAction)->text().startsWith(QStringLiteral("cannot be changed")));
        QVERIFY(plan->summary().contains(QStringLiteral("1 cannot be changed")));
        // The third line is left out of the count, and the other two can still be sent.
        QCOMPARE(plan->sendButton()->text(), QStringLiteral("Send 2 change(s)"));

        QVERIFY(plan->Apply());
        // One request of each kind, so neither device was addressed by both protocols.
        QCOMPARE(engine_.ipSets.size(), size_t(1));
        QCOMPARE(engine_.ipSets[0].deviceMac[5], uint8_t(0x01));
        QCOMPARE(engine_.ipSets[0].ip, uint32_t(0x0A00000B));
        QCOMPARE(engine_.specificSets.size(), size_t(1));
        const app::SpecificSetParams& udp = engine_.specificSets[0];
        QCOMPARE(udp.mac[0], uint8_t(0x02));
        QCOMPARE(udp.mac[1], uint8_t(0x55));
        QCOMPARE(udp.mac[5], uint8_t(0x02));
        QCOMPARE(udp.ip, uint32_t(0x0A00000C));  // as an IP-address control gives it
        QCOMPARE(udp.mask, uint32_t(0xFFFFFF00));
        QCOMPARE(udp.gateway, uint32_t(0x0A0000FE));
        QCOMPARE(std::string(udp.model), std::string("Tarvex-PX20"));
        // A line that was never sent has no result to wait for.
        QCOMPARE(table->item(2, kResult)->text(), QStringLiteral("-"));

        // The operator empties the list while the plan is judged: not one
        // of its refreshes, however often.
        for (int i = 0; i < app::AddressPlanDialog::kRefreshesToJudge + 1; ++i)
            dlg_->OnRefreshButton();
        QVERIFY(!plan->judged());
        QCOMPARE(table->item(0, kResult)->text(), QStringLiteral("waiting"));
        QCOMPARE(table->item(1, kResult)->text(), QStringLiteral("waiting"));
        // The scan lists both again, with their new addresses.
        AddAddressedRow("02-00-00-00-00-01", "10.0.0.11");
        AddAddressedRow("02-55-44-00-00-02", "10.0.0.12", "SUCCESS", "1", "Tarvex-PX20");
        // The first real refresh since the sending. Both devices are back with the planned
        // addresses, and one refresh is enough to call them applied.
        Q_EMIT dlg_->DeviceListRefreshed();
        QCOMPARE(table->item(0, kResult)->text(), QStringLiteral("applied"));
        QCOMPARE(table->item(1, kResult)->text(), QStringLiteral("applied"));
    }

    void firmwareJobsWriteTheWindowsFirmwareDirectory() {
        auto job = std::make_unique<app::FwJobRecord>();
        // Zeroed so that the fields not set here are zero and the texts are empty.
        std::memset(job.get(), 0, sizeof *job);
        job->itemCount = 1;
        std::strcpy(job->items[0].directory, "/srv/fw/");
        // Codes 112 and 129 carry the same record and differ in the job type they start, 5 and 7.
        Send(112, job.get(), sizeof *job);
        Send(129, job.get(), sizeof *job);
        QCOMPARE(engine_.jobTypes, (std::vector<int>{5, 7}));
        QCOMPARE(engine_.directories.size(), size_t(2));
        // Compares addresses, not texts: both jobs were given the window's own buffer, so what the
        // engine writes there is what the window reads.
        QCOMPARE(engine_.directories[0], dlg_->FirmwareDirectory);  // the window's own text
        QCOMPARE(std::string(dlg_->FirmwareDirectory), std::string("/srv/fw/"));

        // A job whose folder the TFTP server refuses still goes out, and the
        // status bar says why the devices will find nothing.
        engine_.tftpFolderProblem = "refusing to serve /home/u/.config/kelmora/: it is the folder";
        Send(112, job.get(), sizeof *job);
        // The problem is reported and does not hold the job back: a third job has gone out.
        QCOMPARE(engine_.jobTypes.size(), size_t(3));
        QCOMPARE(dlg_->StatusText(0), engine_.tftpFolderProblem);
        engine_.tftpFolderProblem.clear();
    }

    // A sibling's TFTP start is answered 0 either way; a refused start, or a
    // server that binds no address, is shown in the status bar.
    void tftpStartProblemsReachTheStatusBar() {
        engine_.tftpRefusal = "TFTP server not started: another TFTP server is running on this PC";
        QCOMPARE(Send(app::MSG_TFTP_START), int64_t(0));
        // A refusal is known when the start returns, so the text is there at once, without
        // waiting.
        QCOMPARE(dlg_->StatusText(0), engine_.tftpRefusal);

        engine_.tftpRefusal.clear();
        engine_.tftpListenProblem = tftp::kNotListeningText;
        QCOMPARE(Send(app::MSG_TFTP_START), int64_t(0));
        // A server that started finds out later that it has no address, so the window has to look
        // again after the start; hence the wait of up to 5 s.
        QTRY_COMPARE_WITH_TIMEOUT(dlg_->StatusText(0), std::string(tftp::kNotListeningText), 5000);
        // The refused start counts too: one call for each message sent so far.
        QCOMPARE(engine_.tftpStarts, 2);

        // A server that runs but whose firmware folder is refused says so too.
        engine_.tftpListenProblem.clear();
        engine_.tftpFolderProblem = tftp::kNoServedFolderText;
        QCOMPARE(Send(app::MSG_TFTP_START), int64_t(0));
        QTRY_COMPARE_WITH_TIMEOUT(dlg_->StatusText(0), std::string(tftp::kNoServedFolderText),
                                  5000);
        engine_.tftpFolderProblem.clear();
    }

    void ipAddressFieldsClampAndMoveOnAtTheDot() {
        dialogs::IpAddressEdit edit;
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        edit.Field(0)->setFocus();
        // 300 is above the largest octet and becomes 255. Three digits fill the field, so the
        // cursor moves on without a dot.
        QTest::keyClicks(edit.Field(0), "300");  // clamped, and the third digit moves on
        QCOMPARE(edit.Field(0)->text(), QStringLiteral("255"));
        QVERIFY(edit.Field(1)->hasFocus());
        // Two digits could still be followed by a third; here the dot ends the field. It moves the
        // cursor and is not kept in the text.
        QTest::keyClicks(edit.Field(1), "10.");
        QCOMPARE(edit.Field(1)->text(), QStringLiteral("10"));
        QVERIFY(edit.Field(2)->hasFocus());
        QTest::keyClicks(edit.Field(2), "7.");
        QVERIFY(edit.Field(3)->hasFocus());
        QTest::keyClicks(edit.Field(3), "1");
        QCOMPARE(edit.Address(), uint32_t(0xFF0A0701));
    }

    void hiddenCommandLineWords() {
        QVERIFY(CveyraDlg::IsHiddenCommandLine("h"));
        QVERIFY(CveyraDlg::IsHiddenCommandLine("g"));
        // Only the single letters h and g count, in lower case and with nothing before or after
        // them.
        for (const char* shown : {"", "H", "h g", " h", "help"})
            QVERIFY2(!CveyraDlg::IsHiddenCommandLine(shown), shown);
        // The window of init() goes first, since both would share the global device map.
        dlg_.reset();
        dlg_ = Make("g");
        QVERIFY(dlg_->hiddenMode());
        QVERIFY(dlg_->bReportIvenna);
        QVERIFY(dlg_->bReportPalisand);  // initialisation sets it and nothing clears it
    }

    void destructionStopsTheScanAndDeletesTheMap() {
        Choose("Intel Ethernet");
        Send(101);
        QVERIFY(engine_.threadRunning);
        // The scan is still running when the window goes. The destructor has to stop it before it
        // deletes the map, which a running capture would still write to.
        dlg_.reset();
        QCOMPARE(engine_.calls.back(), std::string("stop"));
        QVERIFY(devlink::g_pDeviceMap == nullptr);
    }

    void screenshot() {
        const QByteArray path = qgetenv("KELMORA_SCREENSHOT");
        // Skipped in an ordinary run; it writes a picture only when the variable names a file.
        if (path.isEmpty())
            QSKIP("set KELMORA_SCREENSHOT=file.png to save a picture of the window");
        Choose("Intel Ethernet");
        AddRow("00-11-22-33-44-01", "0", true);
        dlg_->show();
        QVERIFY(QTest::qWaitForWindowExposed(dlg_.get()));
        QVERIFY(dlg_->grab().save(QString::fromUtf8(path)));
    }
};

QTEST_MAIN(VeyraDlgTest)
#include "veyradlg_test.moc"
