// The main window's dialogs on Qt's offscreen platform: each opens from its
// button, accelerator or menu item; the Local Network dialog's change reaches
// the window's adapter texts; a login shows buttons 1034 and 1035; the
// version panel carries the build's texts.
#include "app/about_dlg.h"
#include "app/version_info.h"
#include "app/veyradlg.h"
#include "dialogs/ip_address_edit.h"
#include "dialogs/local_network_dlg.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace kelmora;
using app::CveyraDlg;

namespace {

// The table names the adapter with braces, the capture list below without them; the window has to
// match the two.
std::vector<platform::AdapterEntry> Table() {
    platform::AdapterEntry e;
    e.name = "{eth1}";
    e.description = "eth1";
    e.hardwareAddress = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    e.addresses = {{"192.168.1.7", "255.255.255.0"}};
    e.gateway = "192.168.1.1";
    return {e};
}

}  // namespace

class VeyraDlgDialogsTest : public QObject {
    Q_OBJECT

    QTemporaryDir home_;
    // Shared with the window, so a test can read the recorded messages after the window has shown
    // them.
    std::shared_ptr<app::RecordingMessageBox> boxes_;
    std::unique_ptr<CveyraDlg> dlg_;
    // One entry for each call of apply: adapter, address, mask and gateway.
    std::vector<std::vector<std::string>> applied_;

    // Builds a window whose adapter work is done by lambdas, so no network setting of the machine
    // changes. The apply lambda reports success, while the reader returns an address unlike any
    // the test enters; that tells an entered text from one read back.
    std::unique_ptr<CveyraDlg> Make() {
        CveyraDlg::Options o;
        o.title = "test-veyra-dialogs-" + std::to_string(::getpid());
        o.messageBox = boxes_;
        o.enumerateAdapters = [] {
            return std::optional(
                std::vector<app::CaptureAdapter>{{"eth1", "Intel Ethernet", false, true}});
        };
        o.readAdapterTable = [] { return Table(); };
        dialogs::CLocalNetworkDlg::Operations ln;
        ln.apply = [this](const std::string& i, const std::string& ip, const std::string& m,
                          const std::string& g) {
            applied_.push_back({i, ip, m, g});
            return dialogs::ApplyResult{true, ""};
        };
        ln.readAdapterAddress = [](const std::string&, dialogs::AdapterAddress* a) {
            *a = {"10.1.2.3", "255.255.0.0", "N/A"};
            return true;
        };
        o.localNetwork = ln;
        return std::make_unique<CveyraDlg>(o);
    }
    template <typename T>
    T* Control(int id) {
        // Controls carry their number as object name. The result is null when no child has that
        // name or when it is of another type than T.
        return dlg_->findChild<T*>(QString::number(id));
    }
    // Runs `open`, which shows a modal dialog; `inside` gets that dialog and
    // must end it. Returns the dialog's object name ("" when none opened).
    QString WithModal(const std::function<void()>& open,
                      const std::function<void(QDialog*)>& inside) {
        QString name;
        // A timer owned by this call: when open() shows no modal dialog, the
        // pending tick must not fire later, inside another call, into a dead frame.
        QTimer timer;
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, this, [&] {
            // The dialog runs its own event loop inside open(), and this tick is delivered there,
            // when the dialog is already the active modal widget.
            auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!modal)
                return;
            // The name is taken first, since `inside` may end the dialog.
            name = modal->objectName();
            inside(modal);
            // A dialog that `inside` left open is closed here; otherwise open() would not return
            // and the test would hang.
            if (modal->isVisible())
                modal->reject();
        });
        // Started before open(), which blocks for as long as a dialog is shown.
        timer.start(0);
        open();
        return name;
    }

  private Q_SLOTS:
    // Set once, before the first window is made, so that the program's home is a temporary folder.
    void initTestCase() { qputenv("KELMORA_HOME", home_.path().toUtf8()); }
    void init() {
        // The recorder must exist before Make(), which hands it to the new window.
        boxes_ = std::make_shared<app::RecordingMessageBox>();
        applied_.clear();
        dlg_ = Make();
        dlg_->show();
    }
    void cleanup() { dlg_.reset(); }

    void versionPanelShowsTheBuildTexts() {
        const app::VersionInfo& v = app::ProgramVersionInfo();
        QCOMPARE(v.fileVersion, std::string("1.0.0.2"));
        QCOMPARE(Control<QLabel>(1040)->text(), QStringLiteral("Ver: 1.0.0.2"));
        QCOMPARE(Control<QLabel>(1041)->text(),
                 QString::fromStdString("Company: " + v.companyName));
        QCOMPARE(Control<QLabel>(1042)->text(),
                 QString::fromStdString("Copyright: " + v.legalCopyright));
        QCOMPARE(Control<QLabel>(1046)->text(),
                 QString::fromStdString("Date: " + app::BuildStamp()));
        // Without a version block only the date line changes.
        auto bare = app::MakeVersionPanelTexts(nullptr, "Mar 29 2017, 16:43:36");
        // With no version block the labels stay and their values are empty; the date comes from
        // the second argument alone.
        QCOMPARE(bare.version, std::string("Ver: "));
        QCOMPARE(bare.company, std::string("Company: "));
        QCOMPARE(bare.copyright, std::string("Copyright: "));
        QCOMPARE(bare.date, std::string("Date: Mar 29 2017, 16:43:36"));
    }

    void eachDialogOpensFromTheWindow() {
        // An empty `inside` is enough here: WithModal closes the dialog, and its object name tells
        // which one opened.
        QCOMPARE(WithModal([&] { Control<QPushButton>(1020)->click(); }, [](QDialog*) {}),
                 QStringLiteral("133"));
        QCOMPARE(WithModal([&] { dlg_->findChild<QAction*>("32775")->trigger(); }, [](QDialog*) {}),
                 QStringLiteral("136"));
        QString aboutCaption;
        QCOMPARE(WithModal([&] { dlg_->findChild<QAction*>("16")->trigger(); },
                           [&](QDialog* d) { aboutCaption = d->windowTitle(); }),
                 QStringLiteral("100"));
        QCOMPARE(aboutCaption, QString::fromUtf8("Kelmora 정보"));
        // None of the three openings put up a message on the way.
        QVERIFY(boxes_->texts.empty());
    }

    // Ctrl+M has one binding, the Tools menu's login item, and the key opens
    // the Login dialog with the menu closed.
    void ctrlMIsTheToolsMenusLogin() {
        const QKeySequence ctrlM(Qt::CTRL | Qt::Key_M);
        QAction* login = nullptr;
        // Only an action that sits in the Tools menu is accepted, so the same key on another
        // menu's item would leave `login` null.
        for (QMenu* menu : dlg_->findChildren<QMenu*>())
            for (QAction* a : menu->actions())
                if (a->shortcut() == ctrlM && menu->title() == QStringLiteral("&Tools"))
                    login = a;
        QVERIFY(login);
        QCOMPARE(login->text(), QStringLiteral("Operator login…"));
        // Counts shortcuts and actions alike, each match adding 1. Qt treats a key with two
        // bindings in one window as ambiguous and triggers neither, so the sum has to be exactly
        // 1.
        int bindings = 0;
        for (QShortcut* s : dlg_->findChildren<QShortcut*>())
            bindings += s->key() == ctrlM;
        for (QAction* a : dlg_->findChildren<QAction*>())
            bindings += a->shortcut() == ctrlM;
        QCOMPARE(bindings, 1);

        // Qt delivers a window shortcut only in the active window, so the key is pressed after the
        // activation has taken effect.
        dlg_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dlg_.get()));
        QCOMPARE(WithModal([&] { QTest::keyClick(dlg_.get(), Qt::Key_M, Qt::ControlModifier); },
                           [](QDialog*) {}),
                 QStringLiteral("136"));
    }

    void localNetworkNeedsAnAdapterThenUpdatesTheWindow() {
        // Without a chosen adapter the button opens no dialog, so WithModal returns an empty name
        // and only the message is left.
        QCOMPARE(WithModal([&] { Control<QPushButton>(1007)->click(); }, [](QDialog*) {}),
                 QString());
        QCOMPARE(boxes_->texts, std::vector<std::string>{"Please choose a network adapter"});

        auto* combo = Control<QComboBox>(1004);
        // The choice is made in code and the window's handler is then called directly, as the
        // tests of the main window do.
        combo->setCurrentIndex(0);
        dlg_->OnSelchangeInterface();
        QString caption;
        WithModal([&] { Control<QPushButton>(1007)->click(); },
                  [&](QDialog* d) {
                      caption = d->windowTitle();
                      d->findChild<dialogs::IpAddressEdit*>("1002")->SetAddress(0x0A010263);
                      d->findChild<QPushButton*>("1021")->click();
                  });
        QCOMPARE(caption, QStringLiteral("eth1"));  // no NetworkManager connection here
        QCOMPARE(applied_, (std::vector<std::vector<std::string>>{
                               {"eth1", "10.1.2.99", "255.255.255.0", "192.168.1.1"}}));
        // 1005 names the entered address; the adapter texts are the ones read back.
        QCOMPARE(Control<QLabel>(1005)->text(),
                 QStringLiteral("MAC=00-1A-2B-3C-4D-5E, IP=10.1.2.99"));
        QCOMPARE(dlg_->adapterIpText, std::string("10.1.2.3"));
        QCOMPARE(dlg_->adapterMaskText, std::string("255.255.0.0"));
        QCOMPARE(dlg_->adapterGatewayText, std::string("N/A"));
    }

    void loginShowsTheMaintenanceButtons() {
        // isHidden() asks whether the widget itself was hidden, so the answer does not hang on the
        // state of its parents.
        QVERIFY(Control<QPushButton>(1034)->isHidden());
        WithModal([&] { dlg_->findChild<QAction*>("32775")->trigger(); },
                  [](QDialog* d) {
                      // The two fields are filled and the button pressed inside the dialog's own
                      // loop; the message and the shown buttons are checked after it has closed.
                      d->findChild<QLineEdit*>("1017")->setText("VOVUVUR");
                      d->findChild<QLineEdit*>("1018")->setText("sgcmrxa83");
                      d->findChild<QPushButton*>("1037")->click();
                  });
        QCOMPARE(boxes_->texts, std::vector<std::string>{"로그인 하였습니다."});
        QVERIFY(!Control<QPushButton>(1034)->isHidden());
        QVERIFY(!Control<QPushButton>(1035)->isHidden());
    }
};

QTEST_MAIN(VeyraDlgDialogsTest)
#include "veyradlg_dialogs_test.moc"
