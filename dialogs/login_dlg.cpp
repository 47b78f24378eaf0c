#include "dialogs/login_dlg.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <utility>

namespace kelmora::dialogs {

CLoginDlg::CLoginDlg(QWidget* firmwareUpdate, QWidget* deviceMac, OperatorCredentials expected,
                     MessageSink messages, QWidget* parent)
    : QDialog(parent),
      firmwareUpdate_(firmwareUpdate),
      deviceMac_(deviceMac),
      expected_(std::move(expected)),
      messages_(std::move(messages)) {
    setObjectName(QStringLiteral("136"));
    setWindowTitle(tr("Login"));
    id_ = new QLineEdit(this);
    id_->setObjectName(QString::number(IDC_ID));
    password_ = new QLineEdit(this);
    password_->setObjectName(QString::number(IDC_PASSWD));
    password_->setEchoMode(QLineEdit::Password);
    auto* login = new QPushButton(tr("Login"), this);
    login->setObjectName(QString::number(IDC_LOGIN));
    auto* logout = new QPushButton(tr("Logout"), this);
    logout->setObjectName(QString::number(IDC_LOGOUT));
    // No default push button: Enter is handled in keyPressEvent.
    for (QPushButton* b : {login, logout}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(tr("ID:"), this), 0, 0);
    grid->addWidget(id_, 0, 1);
    grid->addWidget(login, 0, 2);
    grid->addWidget(new QLabel(tr("PASSWD:"), this), 1, 0);
    grid->addWidget(password_, 1, 1);
    grid->addWidget(logout, 1, 2);
    if (UsesDefaultOperatorPassword(expected_)) {
        auto* note = new QLabel(tr(kDefaultPasswordNote), this);
        note->setObjectName(QStringLiteral("defaultPasswordNote"));
        note->setWordWrap(true);
        grid->addWidget(note, 2, 0, 1, 3);
    }
    connect(login, &QPushButton::clicked, this, [this] { OnLoginButton(); });
    connect(logout, &QPushButton::clicked, this, [this] { OnLogoutButton(); });
}

CLoginDlg::~CLoginDlg() {
    // The entered password does not outlive the dialog in its edit.
    password_->clear();
}

void CLoginDlg::keyPressEvent(QKeyEvent* event) {
    // Enter logs in, as an operator who typed a password expects; in the ID
    // field it moves on to the password first. Escape still closes without
    // a change.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (id_->hasFocus() && password_->text().isEmpty())
            password_->setFocus(Qt::TabFocusReason);
        else
            OnLoginButton();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool CLoginDlg::CredentialsMatch() const {
    // The ID first, then the password; both without regard to letter case.
    return OperatorIdMatches(expected_, id_->text().toStdString()) &&
           OperatorPasswordMatches(expected_, password_->text().toStdString());
}

void CLoginDlg::OnLoginButton() {
    if (!CredentialsMatch()) {
        Q_EMIT operatorRefused(true, id_->text());
        messages_(UiText::Tr("아이디와 비밀번호를 확인하세요."));
        return;
    }
    Q_EMIT operatorChanged(true, id_->text());
    messages_(UiText::Tr("로그인 하였습니다."));
    firmwareUpdate_->show();
    deviceMac_->show();
    accept();  // done: the buttons are shown on the main window
}

void CLoginDlg::OnLogoutButton() {
    if (!CredentialsMatch()) {
        Q_EMIT operatorRefused(false, id_->text());
        messages_(UiText::Tr("아이디와 비밀번호를 확인하세요."));
        return;
    }
    Q_EMIT operatorChanged(false, id_->text());
    messages_(UiText::Tr("로그아웃 합니다."));
    firmwareUpdate_->hide();
    deviceMac_->hide();
    accept();
}

}  // namespace kelmora::dialogs
