// CLoginDlg: the operator login that shows the main window's two maintenance
// buttons (1034, 1035) and hides them again. Both Login and Logout need the
// operator's ID and password; a wrong one keeps the dialog open, a good one
// closes it. Enter logs in (from the ID field it moves to the password
// first); Escape and the close box end it without a change.
#pragma once

#include "dialogs/message_sink.h"
#include "dialogs/operator_credentials.h"

#include <QDialog>

class QLineEdit;

namespace kelmora::dialogs {

class CLoginDlg : public QDialog {
    Q_OBJECT
  public:
    enum ControlId {
        IDC_ID = 1017,
        IDC_PASSWD = 1018,
        IDC_LOGOUT = 1036,
        IDC_LOGIN = 1037,
    };

    // The two buttons belong to the main window; the dialog only shows or hides them.
    CLoginDlg(QWidget* firmwareUpdate, QWidget* deviceMac, OperatorCredentials expected,
              MessageSink messages, QWidget* parent = nullptr);
    ~CLoginDlg() override;

    void OnLoginButton();
    void OnLogoutButton();

  Q_SIGNALS:
    // A login (in true) or logout with matching credentials, and one refused
    // for them; the ID as entered (never the password).
    void operatorChanged(bool in, const QString& operatorId);
    void operatorRefused(bool in, const QString& operatorId);

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    bool CredentialsMatch() const;

    QWidget* firmwareUpdate_;
    QWidget* deviceMac_;
    OperatorCredentials expected_;
    MessageSink messages_;
    QLineEdit* id_ = nullptr;
    QLineEdit* password_ = nullptr;
};

}  // namespace kelmora::dialogs
