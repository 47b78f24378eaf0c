// The Config dialog on Qt's offscreen platform over a scanconfig.ini in a
// temporary folder: what it shows, the list selection rule, the exclusive
// check boxes, the auto stop's minimum and the file Save writes.
#include "dialogs/config_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <string>
#include <vector>

using kelmora::dialogs::CConfigDlg;

namespace {

// Drives the configuration dialog by control id and compares the ini text it saves. A test writes
// an ini file if it needs one, opens the dialog on that path, operates the controls, clicks button
// 1 to save and reads the file back. The file has to be written before the dialog is opened,
// because the controls are already filled when the constructor returns. Reported messages collect
// in a list that is emptied, along with the file, before each test. This text is what a save
// produces when there was no file before.
const char kDefaultsWritten[] =
    "[RINGSTATE]\n"
    "ordering=0\n"
    "sring=0\n"
    "stp=0\n"
    "erps=0\n"
    "\n"
    "[SCANOPTION]\n"
    "specifictype=1\n"
    "badpacket=0\n"
    "packetinterval=3\n"
    "viewinterval=3\n"
    "warningtime=6\n"
    "deletetime=10\n"
    "autostop=1\n"
    "stoptime=20\n";

// Looks a control up by object name, which is its decimal id, and by type, so a control of another
// type counts as missing too. qFatal ends the program there, which is why callers dereference the
// result unchecked.
template <typename T>
T* Control(QWidget* dlg, int id) {
    auto* w = dlg->findChild<T*>(QString::number(id));
    if (!w)
        qFatal("control %d missing", id);
    return w;
}

// Qt emits activated for a choice made by the user but not for setCurrentIndex, so the signal is
// sent by hand. The index is set first so that a handler reading the list finds the new item.
void Pick(QComboBox* list, int index) {
    list->setCurrentIndex(index);
    emit list->activated(index);
}

}  // namespace

class ConfigDlgTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::vector<std::string> messages_;

    std::string Path() const {
        return dir_.filePath(QStringLiteral("scanconfig.ini")).toStdString();
    }
    // A failed QVERIFY returns from this helper and not from the calling test, which then runs on.
    // The QFile destructor closes the file, so the text is on disk before the dialog opens.
    void WriteFile(const QByteArray& text) {
        QFile f(QString::fromStdString(Path()));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // The marker text lets a test tell a file that was not written from one that was written
    // empty.
    QByteArray ReadFile() {
        QFile f(QString::fromStdString(Path()));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    std::unique_ptr<CConfigDlg> Open() {
        return std::make_unique<CConfigDlg>(
            Path(), [this](const kelmora::dialogs::UiText& t) { messages_.push_back(t.Source()); });
    }

  private slots:
    // Qt Test calls this before each test function and before each data row, so a row does not see
    // the file saved by the row before it. Removing a file that does not exist just returns false.
    void init() {
        messages_.clear();
        QFile::remove(QString::fromStdString(Path()));
    }

    void opensWithTheDialogDefaultsAndSavesEveryKeyInOrder() {
        auto dlg = Open();
        QCOMPARE(dlg->windowTitle(), QStringLiteral("Config"));
        QVERIFY(!Control<QCheckBox>(dlg.get(), 1022)->isChecked());
        // These three boxes depend on 1022, which is unchecked here, so they open disabled.
        for (int id : {1023, 1024, 1025})
            QVERIFY(!Control<QCheckBox>(dlg.get(), id)->isEnabled());
        // No specifictype key: checked here, although the scan reads it as off.
        QVERIFY(Control<QCheckBox>(dlg.get(), 1029)->isChecked());
        QCOMPARE(Control<QComboBox>(dlg.get(), 1014)->count(), 10);
        QCOMPARE(Control<QComboBox>(dlg.get(), 1014)->currentText(), QStringLiteral("3"));
        QCOMPARE(Control<QComboBox>(dlg.get(), 1033)->currentText(), QStringLiteral("3"));
        // The view interval list is disabled; its value follows a pick in the packet interval
        // list, as pickingAnItemSetsItsValue shows.
        QVERIFY(!Control<QComboBox>(dlg.get(), 1033)->isEnabled());
        // The list runs from 2 to 30, so a value v sits at index v - 2 and 30 is at index 28.
        QCOMPARE(Control<QComboBox>(dlg.get(), 1034)->itemText(0), QStringLiteral("2"));
        QCOMPARE(Control<QComboBox>(dlg.get(), 1034)->itemText(28), QStringLiteral("30"));
        QCOMPARE(Control<QComboBox>(dlg.get(), 1034)->currentText(), QStringLiteral("6"));
        // 59 items are the values 2 to 60 with both ends included.
        QCOMPARE(Control<QComboBox>(dlg.get(), 1035)->count(), 59);
        QCOMPARE(Control<QComboBox>(dlg.get(), 1035)->currentText(), QStringLiteral("10"));
        QVERIFY(Control<QCheckBox>(dlg.get(), 1038)->isChecked());
        QCOMPARE(Control<QLineEdit>(dlg.get(), 1017)->text(), QStringLiteral("20"));
        QVERIFY(Control<QLineEdit>(dlg.get(), 1017)->isEnabled());
        QVERIFY(Control<QPushButton>(dlg.get(), 1)->isDefault());

        // click() runs the connected handlers before it returns, so the result and the file can be
        // checked straight after it.
        Control<QPushButton>(dlg.get(), 1)->click();
        QCOMPARE(dlg->result(), int(QDialog::Accepted));
        QCOMPARE(ReadFile(), QByteArray(kDefaultsWritten));
        QVERIFY(messages_.empty());
    }

    // A value with no matching list item shows as 2, yet a save must write back the value that was
    // loaded. In the first row 15, 0, 1 and 99 all show as 2 and stay unchanged in the file. Keys
    // the file lacks are appended to their section, and an absent section goes at the end after a
    // blank line.
    void valuesTheListsCannotShowSurviveASave_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("shown");  // packet, view, warning, delete
        QTest::addColumn<QByteArray>("saved");
        // Keys in another order, a comment and a foreign key: updated in place.
        QTest::newRow("outside the lists")
            << QByteArray(
                   "; site settings\n[SCANOPTION]\nstoptime=45\npacketinterval=15\n"
                   "viewinterval=0\nwarningtime=1\ndeletetime=99\nautostop=0\n"
                   "extra=keep\n")
            << QStringList{"2", "2", "2", "2"}
            << QByteArray(
                   "; site settings\n[SCANOPTION]\nstoptime=45\npacketinterval=15\n"
                   "viewinterval=0\nwarningtime=1\ndeletetime=99\nautostop=0\n"
                   "extra=keep\nspecifictype=1\nbadpacket=0\n\n[RINGSTATE]\nordering=0\n"
                   "sring=0\nstp=0\nerps=0\n");
        // Here the loaded value is 0, so abc shows as 2 and is saved as 0. 30 and 60 are the last
        // items of their lists and still match. autostop=0 keeps the stop time of 0 from being
        // refused by the minimum.
        QTest::newRow("not a number reads as 0")
            << QByteArray(
                   "[SCANOPTION]\npacketinterval=abc\nviewinterval=7\nwarningtime=30\n"
                   "deletetime=60\nstoptime=x\nautostop=0\n")
            << QStringList{"2", "7", "30", "60"}
            << QByteArray(
                   "[SCANOPTION]\npacketinterval=0\nviewinterval=7\nwarningtime=30\n"
                   "deletetime=60\nstoptime=0\nautostop=0\nspecifictype=1\nbadpacket=0\n"
                   "\n[RINGSTATE]\nordering=0\nsring=0\nstp=0\nerps=0\n");
    }
    void valuesTheListsCannotShowSurviveASave() {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, shown);
        QFETCH(QByteArray, saved);
        WriteFile(file);
        auto dlg = Open();
        // The ids stand in the order of the shown column: packet, view, warning, delete.
        const int lists[] = {1014, 1033, 1034, 1035};
        for (int i = 0; i < 4; ++i)
            QCOMPARE(Control<QComboBox>(dlg.get(), lists[i])->currentText(), shown[i]);
        Control<QPushButton>(dlg.get(), 1)->click();
        QCOMPARE(ReadFile(), saved);
    }

    // A pick replaces even a loaded value that the list could not show. Index 4 of the packet list
    // gives 5 and the view interval takes it over, index 7 of the warning list gives 2 + 7 = 9,
    // and index 0 of the delete list gives 2.
    void pickingAnItemSetsItsValue() {
        WriteFile("[SCANOPTION]\npacketinterval=15\nviewinterval=15\nwarningtime=1\n");
        auto dlg = Open();
        Pick(Control<QComboBox>(dlg.get(), 1014), 4);
        QCOMPARE(Control<QComboBox>(dlg.get(), 1033)->currentText(), QStringLiteral("5"));
        Pick(Control<QComboBox>(dlg.get(), 1034), 7);
        Pick(Control<QComboBox>(dlg.get(), 1035), 0);
        Control<QPushButton>(dlg.get(), 1)->click();
        const QByteArray file = ReadFile();
        QVERIFY2(file.contains("packetinterval=5\nviewinterval=5\nwarningtime=9\n"), file);
        // Checked apart from the other three because the input has no deletetime key, so it is
        // appended after other added keys.
        QVERIFY2(file.contains("deletetime=2\n"), file);
    }

    void orderingAndBadPacketExcludeEachOther() {
        WriteFile("[RINGSTATE]\nordering=1\nsring=1\nstp=1\nerps=1\n");
        auto dlg = Open();
        auto* ordering = Control<QCheckBox>(dlg.get(), 1022);
        auto* badPacket = Control<QCheckBox>(dlg.get(), 1028);
        QVERIFY(ordering->isChecked());
        badPacket->click();
        QVERIFY(badPacket->isChecked());
        for (int id : {1022, 1023, 1024, 1025})
            QVERIFY(!Control<QCheckBox>(dlg.get(), id)->isChecked());
        // Checking ordering again clears the bad packet box but does not bring back the three
        // boxes below it, so sring, stp and erps are saved as 0.
        ordering->click();
        QVERIFY(ordering->isChecked());
        QVERIFY(!badPacket->isChecked());
        Control<QPushButton>(dlg.get(), 1)->click();
        QVERIFY(ReadFile().startsWith("[RINGSTATE]\nordering=1\nsring=0\nstp=0\nerps=0\n"));
        QVERIFY(ReadFile().contains("badpacket=0\n"));
    }

    // The minimum of 20 counts only while auto stop is on: 20 itself passes, 5 and an empty text
    // do not, and 5 is accepted with auto stop off.
    void autoStopMinimum_data() {
        QTest::addColumn<bool>("autoStop");
        QTest::addColumn<QString>("stopTime");
        QTest::addColumn<bool>("saved");
        QTest::newRow("on, 5 refused") << true << "5" << false;
        QTest::newRow("on, empty refused") << true << "" << false;
        QTest::newRow("on, 20 saved") << true << "20" << true;
        QTest::newRow("off, 5 saved") << false << "5" << true;
    }
    void autoStopMinimum() {
        QFETCH(bool, autoStop);
        QFETCH(QString, stopTime);
        QFETCH(bool, saved);
        auto dlg = Open();
        auto* box = Control<QCheckBox>(dlg.get(), 1038);
        auto* edit = Control<QLineEdit>(dlg.get(), 1017);
        // With no file the box opens checked, so one click turns auto stop off. The edit is then
        // disabled, but setText still changes it from code.
        if (!autoStop) {
            box->click();
            QVERIFY(!edit->isEnabled());
        }
        edit->setText(stopTime);
        Control<QPushButton>(dlg.get(), 1)->click();
        if (saved) {
            QVERIFY(messages_.empty());
            QCOMPARE(dlg->result(), int(QDialog::Accepted));
            const QByteArray file = ReadFile();
            // autostop and stoptime are the last two keys of a newly written file, so the end of
            // the text is enough to check.
            QVERIFY2(file.endsWith(QStringLiteral("autostop=%1\nstoptime=%2\n")
                                       .arg(autoStop ? 1 : 0)
                                       .arg(stopTime)
                                       .toUtf8()),
                     file);
        } else {
            QCOMPARE(messages_,
                     std::vector<std::string>{"please check auto stop, minimum value = 20Sec"});
            QCOMPARE(edit->text(), QStringLiteral("20"));
            // Rejected is also the result a QDialog starts with, so this shows that the dialog was
            // not accepted, not that it was closed.
            QCOMPARE(dlg->result(), int(QDialog::Rejected));
            QCOMPARE(ReadFile(), QByteArray("<missing>"));
        }
    }

    void stopTimeEditFollowsTheAutoStopValue() {
        WriteFile("[SCANOPTION]\nautostop=5\nstoptime=30\n");
        auto dlg = Open();
        // Any non-zero value checks the box; only 1 enables the edit at opening.
        QVERIFY(Control<QCheckBox>(dlg.get(), 1038)->isChecked());
        QVERIFY(!Control<QLineEdit>(dlg.get(), 1017)->isEnabled());
        // The first click unchecks the box and the second checks it again, which enables the edit
        // whatever value was loaded.
        Control<QCheckBox>(dlg.get(), 1038)->click();
        Control<QCheckBox>(dlg.get(), 1038)->click();
        QVERIFY(Control<QLineEdit>(dlg.get(), 1017)->isEnabled());
    }

    // The subfolder is not created, so the file cannot be opened for writing. The dialog is built
    // directly because Open has a fixed path.
    void aFileThatCannotBeWrittenIsReported() {
        CConfigDlg dlg(
            dir_.filePath(QStringLiteral("missing/scanconfig.ini")).toStdString(),
            [this](const kelmora::dialogs::UiText& t) { messages_.push_back(t.Source()); });
        Control<QPushButton>(&dlg, 1)->click();
        QCOMPARE(messages_.size(), size_t(1));
        QVERIFY(messages_[0].find("Cannot write") == 0);
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
    }

    void cancelWritesNothing() {
        auto dlg = Open();
        // Makes a change that a save would write, so the absent file afterwards shows that button
        // 2 dropped it.
        Control<QCheckBox>(dlg.get(), 1022)->click();
        Control<QPushButton>(dlg.get(), 2)->click();
        QCOMPARE(ReadFile(), QByteArray("<missing>"));
    }
};

QTEST_MAIN(ConfigDlgTest)
#include "config_dlg_test.moc"
