// What the window writes to the journal: each change path, the refresh's
// device events, logins, the PC adapter's address; the History tab's filters
// and the row menu's "Show history"; the Commissioning report from the Tools
// menu. The window on Qt's offscreen platform, its journal in a folder of
// the test's own.
#include "app/device_list_view.h"
#include "app/history_panel.h"
#include "app/journal_hooks.h"
#include "app/veyradlg.h"
#include "core/commissioning_report.h"
#include "core/journal_files.h"
#include "core/journal_query.h"
#include "core/journal_writer.h"
#include "devlink/device_map.h"
#include "devlink/device_protocol.h"
#include "devlink/device_table.h"
#include "dialogs/login_dlg.h"

#include "device_fixture.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace kelmora;

// A record's field against what it should be, the field shown when not.
#define JSON_EQ(field, expected) \
    QVERIFY2((field) == (expected), nlohmann::json(field).dump().c_str())
using app::CveyraDlg;

namespace {

// A link-layer device as the receive thread stores it: MAC 02-4B-4D-00-00-<i>.
devlink::SharedMeomory_t Device(int i, uint8_t lastOctet) {
    // Zeroing the record first gives every byte not written below a known value, so two calls with
    // the same arguments differ in lastSeen at most.
    devlink::SharedMeomory_t r;
    std::memset(&r, 0, sizeof r);
    const uint8_t mac[6] = {0x02, 0x4B, 0x4D, 0x00, 0x00, uint8_t(i)};
    std::memcpy(r.frameHead + 6, mac, 6);
    std::snprintf(reinterpret_cast<char*>(r.info + 16), 16, "KM-R8");
    std::snprintf(reinterpret_cast<char*>(r.info + 32), 16, "3.1.4");
    const uint8_t ip[4] = {10, 0, 0, lastOctet};
    std::memcpy(r.info + 48, ip, 4);
    std::memset(r.info + 52, 0xFF, 3);
    // The MAC stands in the record twice, at offset 6 of the frame head and at offset 108 of info,
    // and the two copies must agree.
    std::memcpy(r.info + 108, mac, 6);
    r.lastSeen = std::time(nullptr);
    return r;
}

// A ring member with its two ring ports (up or down) and its place in the
// ring; the master blocks its first port. MAC 02-4B-4D-00-01-<macEnd>.
devlink::SharedMeomory_t RingMember(uint8_t macEnd, bool master, bool upA, bool upB, uint8_t order,
                                    uint8_t ringNo) {
    test::DeviceSpec spec;
    spec.mac = {0x02, 0x4B, 0x4D, 0x00, 0x01, macEnd};
    spec.ip = {10, 0, 1, macEnd};
    spec.model = "KM-R8";
    devlink::SharedMeomory_t r = test::MakeRecord(spec);
    // The role is written to the fourth byte from kOffRingRole: 1 for the master, 2 for the other
    // members.
    r.info[devlink::kOffRingRole + 3] = master ? 1 : 2;
    uint8_t* pa = r.info + devlink::kOffRingPortA;
    uint8_t* pb = r.info + devlink::kOffRingPortB;
    // Port numbers follow from macEnd so that no two members share one: macEnd 1 gives 0 and 1,
    // macEnd 3 gives 4 and 5. macEnd must be at least 1, as 0 would wrap to 254 and 255.
    pa[1] = master, pa[2] = upA, pa[3] = uint8_t(2 * macEnd - 2);
    pb[1] = false, pb[2] = upB, pb[3] = uint8_t(2 * macEnd - 1);
    r.info[devlink::kOffRingOrder] = order;
    // The record holds the ring number less one: ring 7 is stored as 6. A ringNo of 0 would wrap
    // to 255.
    r.info[devlink::kOffRingNo] = uint8_t(ringNo - 1);
    r.lastSeen = std::time(nullptr);
    return r;
}

// The text form of the MAC that Device(i) stores, as the journal writes it: Mac(0x42) is
// 02-4B-4D-00-00-42. The two agree for i from 0 to 255, because Device keeps just the low byte.
std::string Mac(int i) {
    char text[24];
    std::snprintf(text, sizeof text, "02-4B-4D-00-00-%02X", i);
    return text;
}

}  // namespace

// One journal serves the whole run, while each test function gets a window and a message box of
// its own. Records of earlier tests therefore stay in the file, and a test either compares counts
// before and after a step, looks at the newest record, or picks out its own devices. A new test
// that adds records of a type counted in full elsewhere can upset that count.
class WindowJournalTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Set once in initTestCase, after the environment points into dir_; Records and the password
    // check read the file from here.
    std::string journalPath_;
    // Shared with the window through its options, so a test can choose the answer to a question
    // and read afterwards what was asked.
    std::shared_ptr<app::RecordingMessageBox> boxes_;
    std::unique_ptr<CveyraDlg> dlg_;

    // Gives the records of one type written since the program started, not just those of the
    // running test. The flush comes first so that entries still held by the writer are in the file
    // before it is read. Callers take back() as the newest record, so the order of the file must
    // be kept.
    std::vector<nlohmann::json> Records(const std::string& type) {
        core::ProcessJournal()->Flush();
        std::string error;
        std::vector<nlohmann::json> out;
        for (auto& r : core::ReadJournalRecords(core::ReadJournalFiles(journalPath_, &error), {}))
            if (r.value("type", "") == type)
                out.push_back(r);
        return out;
    }
    // Devices base+1.. in the map and the list (the process's records know
    // every device since its start: a test of first sightings takes new ones).
    void List(const std::vector<uint8_t>& lastOctets, int base = 0) {
        for (size_t i = 0; i < lastOctets.size(); ++i)
            devlink::g_pDeviceMap->StoreRecord(Device(base + int(i) + 1, lastOctets[i]));
        // The refresh is called directly rather than awaited from a timer, so one List call stands
        // for one refresh and tests can count them.
        dlg_->RefreshDevices();
    }

  private Q_SLOTS:
    // The order matters: the environment is set before JournalPath is asked, and the path is
    // checked to begin with the temporary folder before a writer is installed, so that a run
    // cannot write into the user's own journal.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        qputenv("KELMORA_HOME", dir_.path().toUtf8());
        qputenv("XDG_STATE_HOME", (dir_.path() + "/state").toUtf8());
        journalPath_ = core::JournalPath();
        QVERIFY(journalPath_.find(dir_.path().toStdString()) == 0);
        core::JournalSettings s;
        s.path = journalPath_;
        // The History test expects this name at the start of a record's tooltip.
        s.program = "window_journal_test";
        s.systemJournal = false;
        core::InstallProcessJournal(std::make_unique<core::JournalWriter>(s));
    }
    // Runs once after the last test. The writer has to go while its folder still exists, since
    // dir_ removes the folder when the test object is destroyed.
    void cleanupTestCase() { core::InstallProcessJournal(nullptr); }
    // Qt Test calls this before each test function. The adapter lists are empty and the operations
    // replaced, so the window does not depend on the network setup of the machine.
    void init() {
        boxes_ = std::make_shared<app::RecordingMessageBox>();
        CveyraDlg::Options o;
        o.title = "test-window-journal-" + std::to_string(::getpid());
        o.messageBox = boxes_;
        o.enumerateAdapters = [] { return std::optional(std::vector<app::CaptureAdapter>{}); };
        o.readAdapterTable = [] { return std::vector<platform::AdapterEntry>{}; };
        app::WindowOperations ops;
        // An address setting handed to these two goes nowhere, so a device changes its address
        // only when a test stores a record with the new one.
        ops.ipSetFromRecord = [](const app::IpSetRecord&) {};
        ops.specificSendSet = [](const app::SpecificSetParams&) {};
        ops.tftpStart = [] { return std::string(); };
        ops.tftpListenProblem = [] { return std::string(); };
        ops.tftpFolderProblem = [] { return std::string(); };
        o.operations = ops;
        dlg_ = std::make_unique<CveyraDlg>(o);
        dlg_->ScanSettings.autostop = false;
        dlg_->bReportPalisand = false;
        dlg_->show();
    }
    // The window is destroyed while the device map pointer is still set, and the pointer is
    // cleared after that. The next init builds a new window, and List needs the pointer to be set
    // again by then.
    void cleanup() {
        dlg_.reset();
        devlink::g_pDeviceMap = nullptr;
    }

    // Each path is one message given to OnCopyData, as another program or dialog would send it,
    // and must add exactly one record of its type.
    void eachChangePathIsRecorded() {
        List({11, 12, 13});
        const uint8_t mac[6] = {0x02, 0x4B, 0x4D, 0x00, 0x00, 0x01};
        app::IpSetRecord set{};
        std::memcpy(set.deviceMac, mac, 6);
        set.ip = 0x0A000063;
        set.mask = 0xFFFFFF00;
        const app::IpSetNetRecord net = app::MakeIpSetNetRecord(mac, 0x0A000064, 0xFFFFFF00, 0);
        const app::SpecificSetParams specific =
            app::MakeSpecificSetParams(mac, 0x0A000065, 0xFFFFFF00, 0, "KM-R8");
        // Must be filled before the loop, because the tftp_start record quotes the folder.
        std::strcpy(dlg_->FirmwareDirectory, "/srv/firmware");
        struct Path {
            uint32_t code;
            const void* payload;
            size_t size;
            const char* type;
            const char* detail;  // the record's details hold it
        } paths[] = {
            {app::MSG_IP_SET, &set, sizeof set, "ip_set", "\"ip\":\"10.0.0.99\""},
            {app::MSG_IP_SET_NET, &net, sizeof net, "ip_set", "\"ip\":\"10.0.0.100\""},
            {app::MSG_SPECIFIC_IP_SET, &specific, sizeof specific, "ip_set",
             "\"ip\":\"10.0.0.101\""},
            {app::MSG_TFTP_START, nullptr, 0, "tftp_start", "\"folder\":\"/srv/firmware\""},
        };
        for (const Path& p : paths) {
            // Counted anew for each path, since three of the four write the same type and the
            // total keeps growing.
            const size_t before = Records(p.type).size();
            dlg_->OnCopyData(0, p.code, static_cast<const uint8_t*>(p.payload), p.size);
            const auto after = Records(p.type);
            QVERIFY2(after.size() == before + 1, p.type);
            const std::string text = after.back().dump();
            QVERIFY2(text.find(p.detail) != std::string::npos, text.c_str());
            if (std::string(p.type) == "ip_set") {
                JSON_EQ(after.back()["device"], Mac(1));
                // The message code is kept in the record, so the three ways of setting an address
                // stay distinguishable under one type.
                JSON_EQ(after.back()["details"]["path"], p.code);
                JSON_EQ(after.back()["details"]["old_ip"], "10.0.0.11");
            }
        }
        // None of them taken (nothing answers): four refreshes later, said so.
        for (int i = 0; i < 4; ++i)
            List({11, 12, 13});
        const auto outcome = Records("ip_set_outcome");
        QVERIFY(!outcome.empty());
        JSON_EQ(outcome.back()["result"], "not_taken");
        JSON_EQ(outcome.back()["details"]["ip"], "10.0.0.101");  // the newest setting counts
    }

    void ipSettingTakenAndThePlan() {
        List({21, 22});
        const std::string plan = (dir_.path() + "/plan.csv").toStdString();
        // An exported list edited into a plan: its leading comment is skipped.
        std::ofstream(plan) << devlink::ExportCommentLine(1798884000, "{eth1}", "ana", "pc")
                            << "mac,ip,mask,gateway\n"
                            << Mac(2) << ",10.0.0.42,255.255.255.0,0.0.0.0\n";
        // The stream above is a temporary, closed at the end of its statement, so the whole plan
        // is on disk before it is read here.
        dlg_->OnApplyPlan(QString::fromStdString(plan));
        QVERIFY(dlg_->planDialog());
        QVERIFY(dlg_->planDialog()->Apply());
        List({21, 42});  // the device took it
        // The outcome of device 1 from the test before may be in the journal as well, so the
        // newest record is the one to check.
        const auto taken = Records("ip_set_outcome");
        QVERIFY(!taken.empty());
        JSON_EQ(taken.back()["device"], Mac(2));
        JSON_EQ(taken.back()["result"], "taken");
        // With the List call above these make four refreshes since Apply, the same number the
        // not-taken case waits for, before the plan's record is looked for.
        for (int i = 0; i < 3; ++i)
            List({21, 42});
        const auto plans = Records("plan_applied");
        // This counts over the whole journal and holds because no other test here applies a plan.
        QCOMPARE(plans.size(), size_t(1));
        JSON_EQ(plans[0]["result"], "ok");
        JSON_EQ(plans[0]["details"]["file"], plan);
        // A SHA-256 digest is 32 bytes, written as 64 hexadecimal digits.
        JSON_EQ(plans[0]["details"]["sha256"].get<std::string>().size(), size_t(64));
        JSON_EQ(plans[0]["details"]["steps"][0]["result"], "applied");
    }

    void deviceEventsOfTheRefresh() {
        // Each step is judged against the list the step before left, so the order is fixed: device
        // 0x42 appears at .32, moves to .33, then shares .31 with device 0x41, and ends the clash
        // by moving to .34.
        struct Step {
            std::vector<uint8_t> octets;
            const char* type;  // recorded by this refresh
            int device;
        } steps[] = {
            {{31, 32}, "first_seen", 0x42},
            {{31, 33}, "address_changed", 0x42},
            {{31, 31}, "duplicate_found", 0x41},
            {{31, 34}, "duplicate_cleared", 0x41},
        };
        for (const Step& s : steps) {
            const size_t before = Records(s.type).size();
            List(s.octets, 0x40);
            const auto after = Records(s.type);
            // More than before, not exactly one more: the first step brings two new devices in a
            // single refresh, and each may have its own record.
            QVERIFY2(after.size() > before, s.type);
            JSON_EQ(after.back()["device"], Mac(s.device));
        }
        // The test emits the signal itself, so no scan or real link is needed. The second time,
        // 1798884060, is 10:01:00 UTC on 2 January 2027, the value expected in the link_back
        // record.
        Q_EMIT dlg_->scanLinkChanged(true, 1798884000, QStringLiteral("veth-a"));
        Q_EMIT dlg_->scanLinkChanged(false, 1798884060, QStringLiteral("veth-a"));
        JSON_EQ(Records("link_down").back()["adapter"], "veth-a");
        JSON_EQ(Records("link_back").back()["details"]["since"], "2027-01-02T10:01:00.000Z");
    }

    // The refresh's rows feed the ring layout, and the layout's rings the
    // journal: a ring that opens and closes again is recorded each time, a
    // ring first seen closed or unchanged is not.
    void ringOpenAndClosedAgain() {
        dlg_->ScanSettings.ordering = true;
        // Three switches in ring 7; the link between 2 and 3 is up when `closed`.
        auto refresh = [&](bool closed) {
            // The flag goes to the second port of switch 2 and the first port of switch 3, the two
            // ends of one link, so both always report the same state. The other four ports stay up
            // throughout.
            devlink::g_pDeviceMap->StoreRecord(RingMember(1, true, true, true, 1, 7));
            devlink::g_pDeviceMap->StoreRecord(RingMember(2, false, true, closed, 2, 7));
            devlink::g_pDeviceMap->StoreRecord(RingMember(3, false, closed, true, 3, 7));
            dlg_->RefreshDevices();
        };
        // The counts are running totals. Closed twice gives 0 and 0, the first open refresh gives
        // one opening and the repeated one adds none, closing gives 1 and 1, and opening again
        // gives 2 and 1.
        struct Step {
            bool closed;
            size_t opens, closes;  // records of ring 7 so far
        } steps[] = {
            {true, 0, 0}, {true, 0, 0}, {false, 1, 0}, {false, 1, 0}, {true, 1, 1}, {false, 2, 1},
        };
        // Picks records that mention the master's MAC anywhere in their text, which keeps out
        // rings of other devices.
        auto ofRing = [&](const char* type) {
            std::vector<nlohmann::json> out;
            for (auto& r : Records(type))
                if (r.dump().find("02-4B-4D-00-01-01") != std::string::npos)
                    out.push_back(r);
            return out;
        };
        for (const Step& s : steps) {
            refresh(s.closed);
            QCOMPARE(ofRing("ring_open").size(), s.opens);
            QCOMPARE(ofRing("ring_closed").size(), s.closes);
        }
        const auto open = ofRing("ring_open").back();
        JSON_EQ(open["category"], "device");
        const std::string text = open.dump();
        // The opening record must name the switches at both ends of the link that went down.
        for (const char* mac : {"02-4B-4D-00-01-02", "02-4B-4D-00-01-03"})
            QVERIFY2(text.find(mac) != std::string::npos, text.c_str());
    }

    void loginLogoutAndTheAdapterAddress() {
        // Declared before the dialog that gets their addresses, so they are destroyed after it.
        QPushButton a, b;
        dialogs::CLoginDlg login(&a, &b, dialogs::OperatorCredentials{},
                                 [](const dialogs::UiText&) {});
        // Has to come before the first button press, as it is what ties the dialog's logins to the
        // journal.
        app::JournalLogins(login, "{eth1}");
        login.findChild<QLineEdit*>("1017")->setText("vovuvur");
        login.findChild<QLineEdit*>("1018")->setText("wrong");
        login.OnLoginButton();
        login.findChild<QLineEdit*>("1018")->setText(dialogs::kDefaultOperatorPassword);
        login.OnLoginButton();
        login.OnLogoutButton();
        JSON_EQ(Records("login_failed").back()["details"]["operator"], "vovuvur");
        JSON_EQ(Records("login").back()["result"], "ok");
        JSON_EQ(Records("logout").back()["adapter"], "{eth1}");
        // No record holds the password.
        core::ProcessJournal()->Flush();
        // The raw file is searched instead of parsed records, so the password would be found in
        // whatever field it ended up.
        std::ifstream in(journalPath_);
        const std::string all((std::istreambuf_iterator<char>(in)), {});
        QVERIFY(all.find(dialogs::kDefaultOperatorPassword) == std::string::npos);

        // The last two results both fail; the flag in third place is what separates "refused",
        // with its extra helper_refused record, from "failed".
        struct Case {
            dialogs::ApplyResult result;
            const char* recorded;
            const char* helper;  // helper_refused names it; null: none
        } cases[] = {
            {{true, "", false}, "ok", nullptr},
            {{false,
              "Changing the address of eth1 needs administrator rights, which were not granted.",
              true},
             "refused",
             "pkexec"},
            {{false, "The address of eth1 was not changed.", false}, "failed", nullptr},
        };
        for (const Case& c : cases) {
            dialogs::CLocalNetworkDlg::Operations ops;
            ops.apply = [&](const std::string&, const std::string&, const std::string&,
                            const std::string&) { return c.result; };
            const size_t refusals = Records("helper_refused").size();
            // The wrapper calls the apply set above, and its result must come back unchanged. The
            // old address in the record is the one passed here.
            ops = app::JournalingLocalNetwork(ops, "{eth1}", "192.168.1.7", "255.255.255.0", "N/A");
            QCOMPARE(ops.apply("eth1", "10.1.2.99", "255.255.255.0", "").ok, c.result.ok);
            const auto pc = Records("pc_address").back();
            JSON_EQ(pc["result"], c.recorded);
            JSON_EQ(pc["details"]["old_ip"], "192.168.1.7");
            JSON_EQ(pc["details"]["ip"], "10.1.2.99");
            QCOMPARE(Records("helper_refused").size(), refusals + (c.helper ? 1 : 0));
            if (c.helper)
                JSON_EQ(Records("helper_refused").back()["details"]["helper"], c.helper);
        }
    }

    void historyFiltersAndShowHistory() {
        List({51, 52});
        core::ProcessJournal()->Flush();
        QMenu* menu = dlg_->deviceList()->RowMenu(1);
        QAction* show = menu->findChild<QAction*>("showHistory");
        QVERIFY(show);
        // Triggering the action works without the menu being popped up, so nothing waits for a
        // mouse click.
        show->trigger();
        app::HistoryPanel* h = dlg_->historyPanel();
        QVERIFY(h && h->isVisible());
        QVERIFY(!dlg_->deviceList()->isVisible());
        const std::string mac = dlg_->deviceList()->ColumnText(1, devlink::kListColMac);
        QCOMPARE(h->deviceFilter()->text().toStdString(), mac);
        app::HistoryModel* m = h->model();
        // The shown count must be strictly below the total; otherwise a filter that lets
        // everything through would pass too.
        QVERIFY(m->ShownCount() > 0 && m->ShownCount() < m->TotalCount());
        for (int r = 0; r < m->ShownCount(); ++r)
            QVERIFY(m->ShownRow(r).line.find(mac) != std::string::npos);
        // Newest first.
        QVERIFY(m->ShownRow(0).record["seq"] > m->ShownRow(m->ShownCount() - 1).record["seq"]);
        // A part of a MAC, a category, a text.
        h->deviceFilter()->setText(QString::fromStdString(mac.substr(9)).toLower());
        // From 02-4B-4D-00-00-02 the filter text is 00-00-02, what follows the first nine
        // characters.
        const int byPart = m->ShownCount();
        QVERIFY(byPart > 0);
        // Chosen by its data, not its position, so the entries may be reordered without breaking
        // this step.
        h->categoryFilter()->setCurrentIndex(
            h->categoryFilter()->findData(QStringLiteral("device")));
        for (int r = 0; r < m->ShownCount(); ++r)
            JSON_EQ(m->ShownRow(r).record["category"], "device");
        // The type is stored in lower case, so this also checks that case is ignored. The device
        // and category filters are still set, and a shown row must pass all three.
        h->textFilter()->setText(QStringLiteral("FIRST_SEEN"));
        QVERIFY(m->ShownCount() >= 1);
        JSON_EQ(m->ShownRow(0).record["type"], "first_seen");
        // The device is lost from the list: its records stay findable, and a
        // new one appears at the top as it is written.
        h->textFilter()->clear();
        h->categoryFilter()->setCurrentIndex(0);
        h->deviceFilter()->setText(QString::fromStdString(mac));
        // The loss is written straight to the journal. Flush puts it in the file and Poll then
        // reads it, so the order of the three calls matters.
        core::JournalEntry e;
        e.event = core::JournalEvent::kDeviceLost;
        e.result = "seen";
        e.device = mac;
        core::Record(e);
        core::ProcessJournal()->Flush();
        h->Poll();
        JSON_EQ(m->ShownRow(0).record["type"], "lost");
        QCOMPARE(m->data(m->index(0, app::HistoryModel::kDevice), Qt::DisplayRole)
                     .toString()
                     .toStdString(),
                 mac);
        // Its tooltip says which program wrote it, and the whole details.
        const QString tip =
            m->data(m->index(0, app::HistoryModel::kTime), Qt::ToolTipRole).toString();
        QVERIFY2(tip.startsWith(QStringLiteral("window_journal_test (pid ")), qPrintable(tip));
        // The panel and the device list take turns: showing one hides the other.
        dlg_->ShowDeviceList();
        QVERIFY(!h->isVisible());
        QVERIFY(dlg_->deviceList()->isVisible());
    }

    void reportFromTheToolsMenuHoldsTheDeviceTable() {
        List({61, 62});
        QAction* menuItem = dlg_->findChild<QAction*>("commissioningReport");
        QVERIFY(menuItem);
        QCOMPARE(menuItem->text(), QStringLiteral("Commissioning report…"));
        QVERIFY(!app::DefaultReportPath("/home/ana", "{eth1}", 1798884000).contains('{'));
        // The expected name stops one digit short of the full day: 1798884000 is 10:00 UTC on 2
        // January 2027, which is the 1st, 2nd or 3rd depending on the time zone.
        QVERIFY(app::DefaultReportPath("/home/ana", "{eth1}", 1798884000)
                    .startsWith(QStringLiteral("/home/ana/commissioning-eth1-2027010")));
        const QString path = dir_.path() + "/handover.html";
        // Answers no to the question whether to open the report, so the test starts no viewer.
        boxes_->answer = false;
        QVERIFY(dlg_->WriteCommissioningReport({"Water works, hall B", 0, path}));
        std::ifstream in(path.toStdString());
        const std::string html((std::istreambuf_iterator<char>(in)), {});
        for (const char* text : {"02-4B-4D-00-00-01", "10.0.0.61", "02-4B-4D-00-00-02", "10.0.0.62",
                                 "Water works, hall B"})
            QVERIFY2(html.find(text) != std::string::npos, text);
        // The site name given for the report is also kept, and can be read back after it is
        // written.
        QCOMPARE(core::ReadSiteName(), std::string("Water works, hall B"));
        const auto report = Records("report").back();
        JSON_EQ(report["details"]["file"], path.toStdString());
        // Just the two devices of this window's list count, although the journal knows more from
        // earlier tests.
        JSON_EQ(report["details"]["devices"], 2);
        QVERIFY(!boxes_->questions.empty());
        QVERIFY(boxes_->questions.back().find("Open it now?") != std::string::npos);
    }
};

// Qt Test runs the private slots in the order they are declared, around them initTestCase and
// cleanupTestCase. The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be
// included after it.
QTEST_MAIN(WindowJournalTest)
#include "window_journal_test.moc"
