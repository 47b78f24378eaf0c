#include "app/about_dlg.h"

#include "app/version_info.h"

#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

namespace kelmora::app {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("100"));
    setWindowTitle(QString::fromUtf8("Kelmora 정보"));
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("icon"));
    icon->setPixmap(QIcon::fromTheme(QStringLiteral("network-wired")).pixmap(32, 32));
    auto* version = new QLabel(QStringLiteral("Kelmora Version 3.0"), this);
    version->setObjectName(QStringLiteral("version"));
    auto* copyright = new QLabel(QString::fromStdString(ProgramVersionInfo().legalCopyright), this);
    copyright->setObjectName(QStringLiteral("copyright"));
    auto* ok = new QPushButton(QString::fromUtf8("확인"), this);
    ok->setObjectName(QStringLiteral("1"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* grid = new QGridLayout(this);
    grid->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(version, 0, 1);
    grid->addWidget(copyright, 1, 1);
    grid->addWidget(ok, 0, 2, Qt::AlignTop);
}

}  // namespace kelmora::app
