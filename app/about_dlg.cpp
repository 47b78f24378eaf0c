#include "app/about_dlg.h"

#include "app/app_icon.h"
#include "app/version_info.h"

#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

namespace kelmora::app {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("100"));
    setWindowTitle(tr("Kelmora 정보"));
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("icon"));
    icon->setPixmap(AppIcon().pixmap(32, 32));
    auto* version = new QLabel(tr("Kelmora Version 3.0"), this);
    version->setObjectName(QStringLiteral("version"));
    // 3.0 is the product's release; the Info panel's "Ver:" is this program
    // file's version. Both are named so neither looks like a mistake.
    auto* fileVersion =
        new QLabel(tr("Product release 3.0; program file version %1 (the Info panel's \"Ver:\")")
                       .arg(QString::fromStdString(ProgramVersionInfo().fileVersion)),
                   this);
    fileVersion->setObjectName(QStringLiteral("fileVersion"));
    fileVersion->setEnabled(false);
    auto* copyright = new QLabel(QString::fromStdString(ProgramVersionInfo().legalCopyright), this);
    copyright->setObjectName(QStringLiteral("copyright"));
    auto* ok = new QPushButton(tr("확인"), this);
    ok->setObjectName(QStringLiteral("1"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* grid = new QGridLayout(this);
    grid->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(version, 0, 1);
    grid->addWidget(copyright, 1, 1);
    grid->addWidget(fileVersion, 2, 1);
    grid->addWidget(ok, 0, 2, Qt::AlignTop);
}

}  // namespace kelmora::app
