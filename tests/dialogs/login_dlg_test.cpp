// The login dialog on Qt's offscreen platform: login and logout paths with
// their messages and the visibility of the main window's buttons 1034 and
// 1035, and the stored form of the operator password.
#include "dialogs/login_dlg.h"
#include "dialogs/operator_credentials.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

using namespace kelmora::dialogs;

namespace {

// The tests compare these with UiText::Source() byte for byte, so a message reworded in the dialog
// needs the same change here.
const std::string kFailed = "아이디와 비밀번호를 확인하세요.";
const std::string kLoggedIn = "로그인 하였습니다.";
const std::string kLoggedOut = "로그아웃 합니다.";

}  // namespace

// One object serves every test, so the window, its two buttons and the credentials are shared.
// Tests drive a real dialog and then look at three outcomes: the recorded messages, the dialog's
// result or visibility, and the hidden flags of the buttons.
class LoginDlgTest : public QObject {
    Q_OBJECT

    QWidget window_;
    // Both buttons are children of window_, which deletes them.
    QPushButton* fwUpdate_ = nullptr;
    QPushButton* devMac_ = nullptr;
    // Filled in order by the callback that Open passes, and emptied by init.
    std::vector<std::string> messages_;
    // Hashed once in initTestCase and only read afterwards, as Argon2id is slow by design.
    OperatorCredentials credentials_;

    // The callback captures this, so a dialog must not outlive the test object.
    std::unique_ptr<CLoginDlg> Open(const OperatorCredentials& c) {
        return std::make_unique<CLoginDlg>(
            fwUpdate_, devMac_, c,
            [this](const kelmora::dialogs::UiText& t) { messages_.push_back(t.Source()); },
            &window_);
    }
    // The widgets' object names are their control numbers in decimal: 1017 takes the ID, 1018 the
    // password. click() runs directly connected slots before it returns, so callers check the
    // outcome without an event loop.
    static void Press(CLoginDlg* dlg, int button, const QString& id, const QString& password) {
        dlg->findChild<QLineEdit*>(QStringLiteral("1017"))->setText(id);
        dlg->findChild<QLineEdit*>(QStringLiteral("1018"))->setText(password);
        dlg->findChild<QPushButton*>(QString::number(button))->click();
    }
    // window_ is never shown, so isVisible() would be false whatever the dialog did; isHidden()
    // reads each button's own flag. QTEST_ASSERT is used because QVERIFY returns without a value,
    // which a bool function cannot do.
    bool ButtonsShown() const {
        QTEST_ASSERT(fwUpdate_->isHidden() == devMac_->isHidden());
        return !fwUpdate_->isHidden();
    }

  private slots:
    void initTestCase() {
        fwUpdate_ = new QPushButton(QStringLiteral("Firmware Update"), &window_);
        devMac_ = new QPushButton(QStringLiteral("Device MacAddress "), &window_);
        auto hash = HashOperatorPassword("Secret9ß");
        // A failure here makes Qt Test skip all the test functions, so none runs with an empty
        // hash.
        QVERIFY(hash);
        credentials_.id = "vovuvur";
        credentials_.passwordHash = *hash;
    }
    // Qt Test calls this before each test function and each data row, so no row sees the messages
    // or button state of the one before.
    void init() {
        messages_.clear();
        fwUpdate_->hide();
        devMac_->hide();
    }

    void loginAndLogoutPaths_data() {
        QTest::addColumn<bool>("shownBefore");
        QTest::addColumn<int>("button");  // 1037 Login, 1036 Logout
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("shownAfter");
        const QString ok = QString::fromStdString(kLoggedIn);
        const QString out = QString::fromStdString(kLoggedOut);
        const QString bad = QString::fromStdString(kFailed);
        QTest::newRow("login") << false << 1037 << "vovuvur"
                               << "Secret9ß" << ok << true;
        // Letter case is ignored in both fields; the ß is the same in both spellings.
        QTest::newRow("login, other letter case") << false << 1037 << "VoVuVuR"
                                                  << "sECRET9ß" << ok << true;
        QTest::newRow("wrong password") << false << 1037 << "vovuvur"
                                        << "Secret8ß" << bad << false;
        // One letter short of the stored ID: a matching prefix is not enough.
        QTest::newRow("wrong id") << false << 1037 << "vovuvu"
                                  << "Secret9ß" << bad << false;
        QTest::newRow("empty fields") << false << 1037 << ""
                                      << "" << bad << false;
        // Login is not a toggle: with the buttons already shown it succeeds again and leaves them
        // shown.
        QTest::newRow("login while shown") << true << 1037 << "vovuvur"
                                           << "secret9ß" << ok << true;
        // Logout checks the ID and password too, and a refused logout, as in the next row, leaves
        // the buttons shown.
        QTest::newRow("logout") << true << 1036 << "VOVUVUR"
                                << "SECRET9ß" << out << false;
        QTest::newRow("logout, wrong password") << true << 1036 << "vovuvur"
                                                << "nope" << bad << true;
    }
    void loginAndLogoutPaths() {
        QFETCH(bool, shownBefore);
        QFETCH(int, button);
        QFETCH(QString, id);
        QFETCH(QString, password);
        QFETCH(QString, message);
        QFETCH(bool, shownAfter);
        // Set before the dialog opens, so that it starts from the row's state.
        fwUpdate_->setVisible(shownBefore);
        devMac_->setVisible(shownBefore);
        auto dlg = Open(credentials_);
        Press(dlg.get(), button, id, password);
        // Comparing the whole vector also proves that one press gives exactly one message.
        QCOMPARE(messages_, std::vector<std::string>{message.toStdString()});
        QCOMPARE(ButtonsShown(), shownAfter);
        // A good login or logout closes the dialog; a refused one keeps it open.
        const bool done = message.toStdString() == kLoggedIn || message.toStdString() == kLoggedOut;
        // QDialog::result() is Rejected (0) until something sets it, so this check cannot tell an
        // open dialog from one closed by reject(). The key test below does that with isVisible().
        QCOMPARE(dlg->result(), int(done ? QDialog::Accepted : QDialog::Rejected));
    }

    void visibilityOutlivesTheDialog() {
        // The temporary dialog is destroyed at the end of this statement, so only the buttons
        // carry the logged-in state to the second one.
        Press(Open(credentials_).get(), 1037, "vovuvur", "Secret9ß");
        auto again = Open(credentials_);
        QVERIFY(ButtonsShown());
        Press(again.get(), 1037, "vovuvur", "Secret9ß");
        QCOMPARE(messages_, (std::vector<std::string>{kLoggedIn, kLoggedIn}));
        QVERIFY(ButtonsShown());
    }

    void defaultCredentialsWhileNoPasswordIsSet_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("default") << "sgcmrxa83" << true;
        QTest::newRow("upper case") << "SGCMRXA83" << true;
        // With no password set, an empty entry is still refused.
        QTest::newRow("empty") << "" << false;
    }
    void defaultCredentialsWhileNoPasswordIsSet() {
        QFETCH(QString, password);
        QFETCH(bool, accepted);
        auto dlg = Open(OperatorCredentials{});
        Press(dlg.get(), 1037, "vovuvur", password);
        QCOMPARE(ButtonsShown(), accepted);
    }

    // The dialog says while the default applies, and how to change it.
    void defaultPasswordIsNamedUntilOneIsSet() {
        auto withDefault = Open(OperatorCredentials{});
        auto* note = withDefault->findChild<QLabel*>(QStringLiteral("defaultPasswordNote"));
        QVERIFY(note);
        QVERIFY(note->text().contains(QStringLiteral("veyra --set-operator-password")));
        auto withOwn = Open(credentials_);
        QVERIFY(!withOwn->findChild<QLabel*>(QStringLiteral("defaultPasswordNote")));
    }

    void storedFormIsASaltedHashOfTheFoldedPassword() {
        auto a = HashOperatorPassword("Secret9ß");
        // The same password hashed twice must differ, so stored hashes cannot be compared as
        // strings; OperatorPasswordMatches has to do it.
        auto b = HashOperatorPassword("Secret9ß");
        QVERIFY(a && b);
        QVERIFY(a->rfind("$argon2id$", 0) == 0);
        QVERIFY(a->find("Secret") == std::string::npos);
        QVERIFY(*a != *b);  // salted
        // A password written into the settings in the clear never matches.
        OperatorCredentials plain;
        // The stored text equals the typed password here, and it must still be refused.
        plain.passwordHash = "Secret9ß";
        QVERIFY(!OperatorPasswordMatches(plain, "Secret9ß"));
    }

    void passwordSetInTheSettingsIsTheOneCompared() {
        QTemporaryDir home;
        // Must be set before both the store and the load, so that they use the temporary
        // directory. The checks after the unset need only the copy in memory.
        qputenv("KELMORA_HOME", home.path().toUtf8());
        std::string error;
        QVERIFY2(StoreOperatorPassword("Plant-Pw9", &error), error.c_str());
        const OperatorCredentials stored = LoadOperatorCredentials();
        qunsetenv("KELMORA_HOME");
        // Storing a password leaves the ID at its default.
        QCOMPARE(stored.id, std::string(kDefaultOperatorId));
        QVERIFY(OperatorPasswordMatches(stored, "pLANT-pW9"));
        // Once a password is stored, the default one no longer works.
        QVERIFY(!OperatorPasswordMatches(stored, kDefaultOperatorPassword));
    }

    // Enter in the password field logs in and, when it succeeds, closes the
    // dialog; refused, the dialog stays open. Enter in the ID field moves to
    // the password. Escape closes without a change.
    void enterLogsInAndEscapeClosesWithoutAChange() {
        // The three flags and the messages are what is expected after the key. The Escape row
        // holds the right password, so its empty message list shows that Escape does not log in.
        const struct {
            Qt::Key key;
            const char* field;
            const char* password;
            bool open, shown, focusOnPassword;
            std::vector<std::string> messages;
        } cases[] = {
            {Qt::Key_Return, "1018", "Secret9ß", false, true, false, {kLoggedIn}},
            {Qt::Key_Enter, "1018", "Secret9ß", false, true, false, {kLoggedIn}},
            {Qt::Key_Return,
             "1018",
             "wrong",
             true,
             false,
             false,
             {"아이디와 비밀번호를 확인하세요."}},
            {Qt::Key_Return, "1017", "", true, false, true, {}},
            {Qt::Key_Escape, "1018", "Secret9ß", false, false, false, {}},
        };
        for (const auto& c : cases) {
            // These cases are not data rows, so Qt Test does not reset between them.
            init();
            auto dlg = Open(credentials_);
            dlg->findChild<QLineEdit*>(QStringLiteral("1017"))->setText("vovuvur");
            auto* password = dlg->findChild<QLineEdit*>(QStringLiteral("1018"));
            password->setText(QString::fromUtf8(c.password));
            // Unlike the click tests, this one needs a shown, active window: hasFocus() and
            // isVisible() depend on it.
            dlg->show();
            (void)QTest::qWaitForWindowExposed(dlg.get());
            auto* field = dlg->findChild<QLineEdit*>(QString::fromLatin1(c.field));
            dlg->activateWindow();
            field->setFocus();
            QTest::keyClick(field, c.key);
            QCOMPARE(dlg->isVisible(), c.open);
            QCOMPARE(messages_, c.messages);
            QCOMPARE(ButtonsShown(), c.shown);
            // False means focus is not checked, not that the password field must lack it.
            if (c.focusOnPassword)
                QVERIFY(password->hasFocus());
        }
    }

    void passwordIsMasked() {
        auto dlg = Open(credentials_);
        QCOMPARE(dlg->findChild<QLineEdit*>(QStringLiteral("1018"))->echoMode(),
                 QLineEdit::Password);
        QCOMPARE(dlg->windowTitle(), QStringLiteral("Login"));
    }
};

// Supplies main() with a QApplication and runs the private slots. The moc include after it is
// needed because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(LoginDlgTest)
#include "login_dlg_test.moc"
