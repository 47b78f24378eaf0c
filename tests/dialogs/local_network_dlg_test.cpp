// The Local Network dialog on Qt's offscreen platform with the helper and the
// adapter table replaced: what it shows, what it asks the helper to set, the
// read-back into the dialog and the main window, and a refusal that changes
// nothing. The real helper is run in local_network_netns_test.cpp.
#include "dialogs/local_network_dlg.h"
#include "dialogs/ip_address_edit.h"
#include "dialogs/local_network.h"
#include "ip_typing_cases.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

using namespace kelmora::dialogs;

// Checks how the network dialog turns four-part address fields into a change request and what it
// does with the outcome. Open builds the dialog on callbacks that record their arguments and
// answer from the members below, so no real adapter is touched. Pressing the button checks the
// fields, calls apply, reads the adapter back if that succeeded, and then updates the dialog and
// the main window. A failure at one step keeps the later ones from running, which the tests see as
// empty records. The last tests call the functions for helper results and connection names
// directly.
class LocalNetworkDlgTest : public QObject {
    Q_OBJECT

    std::vector<std::string> messages_;
    // One entry per request, in the order adapter, IP, mask, gateway.
    std::vector<std::vector<std::string>> applied_;  // helper requests
    std::vector<std::string> readBacks_;
    ApplyResult nextResult_;
    bool adapterFound_ = true;
    // Makes the message callback process events before it returns.
    bool sinkRunsEventLoop_ = false;
    AdapterAddress readBack_;
    std::vector<std::pair<std::string, AdapterAddress>> windowUpdates_;

    std::unique_ptr<CLocalNetworkDlg> Open(const std::string& gateway) {
        CLocalNetworkDlg::Operations ops;
        ops.apply = [this](const std::string& i, const std::string& ip, const std::string& m,
                           const std::string& g) {
            applied_.push_back({i, ip, m, g});
            return nextResult_;
        };
        ops.readAdapterAddress = [this](const std::string& name, AdapterAddress* a) {
            readBacks_.push_back(name);
            *a = readBack_;
            // The address is filled in even when the adapter is reported as not found, so the
            // return value alone tells the dialog whether to use it.
            return adapterFound_;
        };
        return std::make_unique<CLocalNetworkDlg>(
            "192.168.1.7", "255.255.255.0", gateway, "Wired connection 1", "{eth1}", ops,
            [this](const std::string& ip, const AdapterAddress& a) {
                windowUpdates_.emplace_back(ip, a);
            },
            [this](const kelmora::dialogs::UiText& t) {
                messages_.push_back(t.Source());
                if (sinkRunsEventLoop_)
                    QTest::qWait(150);  // as a modal message box does
            });
    }
    static IpAddressEdit* Edit(QWidget* dlg, int id) {
        return dlg->findChild<IpAddressEdit*>(QString::number(id));
    }
    // Sets the field texts directly, without key events. It needs four entries, and an empty
    // string leaves that field empty, which is how the incomplete addresses are made.
    static void Type(IpAddressEdit* edit, const QStringList& octets) {
        for (int i = 0; i < 4; ++i)
            edit->Field(i)->setText(octets[i]);
    }
    static void PressIpSetting(QWidget* dlg) {
        dlg->findChild<QPushButton*>(QStringLiteral("1021"))->click();
    }

  private slots:
    void init() {
        messages_.clear();
        applied_.clear();
        readBacks_.clear();
        windowUpdates_.clear();
        nextResult_ = {true, ""};
        adapterFound_ = true;
        sinkRunsEventLoop_ = false;
        readBack_ = {"10.1.2.3", "255.255.0.0", "N/A"};
    }

    void opensWithTheAdapterAddresses() {
        auto dlg = Open("N/A");
        QCOMPARE(dlg->windowTitle(), QStringLiteral("Wired connection 1"));
        // The adapter it changes is named inside the dialog.
        QCOMPARE(dlg->findChild<QLabel*>("adapterName")->text(),
                 QStringLiteral("Adapter: eth1 (connection \"Wired connection 1\")"));
        QCOMPARE(Edit(dlg.get(), 1002)->Address(), 0xC0A80107u);
        QCOMPARE(Edit(dlg.get(), 1009)->Address(), 0xFFFFFF00u);
        QVERIFY(Edit(dlg.get(), 1011)->IsBlank());  // "N/A" does not parse
    }

    void appliesTheEnteredAddressesAndReadsThemBack() {
        auto dlg = Open("192.168.1.1");
        Type(Edit(dlg.get(), 1002), {"10", "1", "2", "99"});
        Type(Edit(dlg.get(), 1009), {"255", "255", "0", "0"});
        // A gateway with four empty fields is valid and goes to the helper as 0.0.0.0.
        Edit(dlg.get(), 1011)->Clear();
        PressIpSetting(dlg.get());
        // The helper gets the bare name eth1, while the read-back below is asked for with the
        // braces kept.
        QCOMPARE(applied_, (std::vector<std::vector<std::string>>{
                               {"eth1", "10.1.2.99", "255.255.0.0", "0.0.0.0"}}));
        QCOMPARE(readBacks_, std::vector<std::string>{"{eth1}"});
        // The main window gets the IP the operator entered and the texts read back.
        QCOMPARE(windowUpdates_.size(), size_t(1));
        QCOMPARE(windowUpdates_[0].first, std::string("10.1.2.99"));
        QCOMPARE(windowUpdates_[0].second.ip, std::string("10.1.2.3"));
        QCOMPARE(windowUpdates_[0].second.gateway, std::string("N/A"));
        QCOMPARE(dlg->ipText(), std::string("10.1.2.3"));
        QCOMPARE(Edit(dlg.get(), 1002)->Address(), 0x0A010203u);
        QCOMPARE(dlg->result(), int(QDialog::Accepted));
        QVERIFY(messages_.empty());
    }

    void aRefusalIsShownAndChangesNothing() {
        nextResult_ = {false,
                       "Changing the address of eth1 needs administrator rights, which "
                       "were not granted."};
        auto dlg = Open("192.168.1.1");
        PressIpSetting(dlg.get());
        QCOMPARE(applied_.size(), size_t(1));
        QCOMPARE(messages_, std::vector<std::string>{nextResult_.message});
        // After a refusal the adapter is not read again, so the old address stays in the dialog
        // and the main window is not told.
        QVERIFY(readBacks_.empty());
        QVERIFY(windowUpdates_.empty());
        QCOMPARE(dlg->ipText(), std::string("192.168.1.7"));
        QCOMPARE(dlg->result(), int(QDialog::Rejected));
        // The dialog has to be enabled after a refusal, or the operator could not correct the
        // input and try again.
        QVERIFY(dlg->isEnabled());
    }

    // A real message box runs its own event loop while it is shown; the
    // program must survive it and the dialog stay usable for a second try.
    void aFailureShownInAnEventLoopKeepsTheProgramRunning() {
        nextResult_ = {false, "The gateway 10.0.0.1 is not inside 192.168.1.7/24."};
        sinkRunsEventLoop_ = true;
        auto dlg = Open("192.168.1.1");
        PressIpSetting(dlg.get());
        // The second press must get through to the helper again, which is why the same message is
        // expected twice.
        PressIpSetting(dlg.get());
        QCOMPARE(messages_, (std::vector<std::string>{nextResult_.message, nextResult_.message}));
        QVERIFY(dlg->isEnabled());
        QCOMPARE(dlg->result(), int(QDialog::Rejected));
    }

    void typedAndPastedAddressesFillTheFields() {
        auto dlg = Open("192.168.1.1");
        // Typed keys go to the field that has the focus, and the focus moves on as fields fill up,
        // so the window is shown first.
        dlg->show();
        // Runs the 12 shared cases on the IP, mask and gateway controls. Enter clears the control
        // before each case, so they do not affect one another.
        for (int id : {1002, 1009, 1011})
            for (const auto& c : kelmora::testing::IpTypingCases())
                QCOMPARE(kelmora::testing::Enter(*Edit(dlg.get(), id), c), std::string(c.fields));
    }

    // An address with an empty field is said, not sent as 0; an empty
    // gateway is no gateway.
    void anIncompleteAddressIsRefusedWithItsName() {
        auto dlg = Open("192.168.1.1");
        Type(Edit(dlg.get(), 1002), {"10", "", "2", "99"});
        PressIpSetting(dlg.get());
        QVERIFY(applied_.empty());
        QCOMPARE(messages_.size(), size_t(1));
        // The text has to match the label as the dialog spells it.
        QVERIFY(messages_[0].find("IP Adress") != std::string::npos);
        Type(Edit(dlg.get(), 1002), {"10", "1", "2", "99"});
        // Two filled and two empty fields are not the same as a blank gateway: the address is
        // incomplete and is refused before the helper is called.
        Type(Edit(dlg.get(), 1011), {"10", "1", "", ""});
        PressIpSetting(dlg.get());
        QVERIFY(applied_.empty());
        // The message about the IP is still in the list, so the newest one is checked.
        QVERIFY(messages_.back().find("Gateway") != std::string::npos);
    }

    // The change itself succeeds here and only the read-back finds no adapter. There is then
    // nothing to show, so the main window gets no update, no message appears and the dialog is not
    // accepted.
    void anAdapterNotFoundAgainLeavesTheDialogOpen() {
        adapterFound_ = false;
        auto dlg = Open("192.168.1.1");
        PressIpSetting(dlg.get());
        QVERIFY(windowUpdates_.empty());
        QVERIFY(messages_.empty());
        QCOMPARE(dlg->result(), int(QDialog::Rejected));
    }

    // The same status can mean different things with and without elevation, so both are columns.
    // Error text from the helper follows the explanation after a blank line, without its final
    // newline; when it is empty nothing is added.
    void helperResultsAreExplained_data() {
        QTest::addColumn<bool>("elevated");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("stderrText");
        QTest::addColumn<QString>("message");
        // pkexec itself returns 126 when the operator dismisses the password dialog and 127 when
        // authorisation is not given, so with elevation both are explained as missing rights.
        QTest::newRow("dismissed") << true << 126 << ""
                                   << "Changing the address of eth1 needs "
                                      "administrator rights, which were not "
                                      "granted.";
        QTest::newRow("not authorised")
            << true << 127 << "Error executing command as another user: Not authorized\n"
            << "Changing the address of eth1 needs administrator rights, which were not "
               "granted.\n\nError executing command as another user: Not authorized";
        // Status 2 means the helper turned the request down, which gets its own wording; status 1
        // in the next row gets the general one.
        QTest::newRow("helper refused")
            << false << 2 << "veyra-netconfig: refused mask \"255.0.255.0\"\n"
            << "The address of eth1 was not changed: the request was refused.\n\n"
               "veyra-netconfig: refused mask \"255.0.255.0\"";
        QTest::newRow("tool failed")
            << false << 1
            << "veyra-netconfig: /usr/sbin/ip failed: RTNETLINK answers: "
               "Operation not permitted\n"
            << "The address of eth1 was not changed.\n\nveyra-netconfig: /usr/sbin/ip failed: "
               "RTNETLINK answers: Operation not permitted";
        // Without elevation pkexec did not run, so 127 must not be explained as missing rights.
        QTest::newRow("127 without pkexec is the helper's")
            << false << 127 << ""
            << "The address of eth1 was not changed.";
    }
    void helperResultsAreExplained() {
        QFETCH(bool, elevated);
        QFETCH(int, status);
        QFETCH(QString, stderrText);
        QFETCH(QString, message);
        ApplyResult r = ExplainHelperResult("eth1", elevated, status, stderrText.toStdString());
        QVERIFY(!r.ok);
        QCOMPARE(QString::fromStdString(r.message), message);
        // Status 0 is a success with or without elevation.
        QVERIFY(ExplainHelperResult("eth1", elevated, 0, "").ok);
    }

    void connectionNameFromNmcli_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "Wired connection 1\n"
                               << "Wired connection 1";
        QTest::newRow("escaped colon") << "Plant\\:LAN \\\\ 2\n"
                                       << "Plant:LAN \\ 2";
        // An empty line means the adapter has no connection and gives an empty name.
        QTest::newRow("none") << "\n"
                              << "";
    }
    void connectionNameFromNmcli() {
        QFETCH(QString, output);
        QFETCH(QString, name);
        QCOMPARE(QString::fromStdString(ConnectionNameFromNmcli(output.toStdString())), name);
    }

    // A name without braces gives an empty result even if the machine running the test has an
    // eth0.
    void connectionNameNeedsABracedAdapterName() {
        QCOMPARE(FindConnectionName("eth0"), std::string());
    }
};

// Supplies main with a QApplication, which the widgets need. The moc file included after it holds
// the meta-object code for the Q_OBJECT class declared in this source.
QTEST_MAIN(LocalNetworkDlgTest)
#include "local_network_dlg_test.moc"
