// CAboutDlg: the About box opened from the window's menu item "veyra
// 정보(&A)..." (command 16): the icon, "Kelmora Version 3.0", the copyright
// line and an OK button ("확인").
#pragma once

#include <QDialog>

namespace kelmora::app {

class CAboutDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace kelmora::app
