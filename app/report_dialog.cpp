/*
 * Builds the form for a report, filled from a ReportChoice, and reads the edited fields back into
 * a new one through choice(). Nothing is written to disk here; accepting merely closes the dialog,
 * and the caller then asks for the choice. DefaultReportPath supplies a file name to start from.
 */
#include "app/report_dialog.h"

#include "platform/adapter_table.h"

#include <QDateTime>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

namespace kelmora::app {

ReportDialog::ReportDialog(const ReportChoice& choice, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("reportDialog"));
    setWindowTitle(tr("Commissioning report"));
    site_ = new QLineEdit(QString::fromStdString(choice.site), this);
    site_->setObjectName(QStringLiteral("reportSite"));
    site_->setPlaceholderText(tr("Plant, hall or line; remembered for the next report"));
    // ReportChoice counts in seconds and Qt in milliseconds; choice() divides by 1000 again.
    since_ =
        new QDateTimeEdit(QDateTime::fromMSecsSinceEpoch(qint64(choice.sinceWall * 1000)), this);
    since_->setObjectName(QStringLiteral("reportSince"));
    since_->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    since_->setCalendarPopup(true);
    path_ = new QLineEdit(choice.path, this);
    path_->setObjectName(QStringLiteral("reportFile"));
    // Room for 48 digits in the current font, so that a usual path can be read without scrolling.
    path_->setMinimumWidth(path_->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 48);
    auto* choose = new QPushButton(tr("Choose…"), this);
    choose->setObjectName(QStringLiteral("reportChoose"));
    // Otherwise Enter could open the file chooser instead of pressing the default button.
    choose->setAutoDefault(false);
    auto* fileRow = new QHBoxLayout();
    fileRow->addWidget(path_, 1);
    fileRow->addWidget(choose);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    QPushButton* write = buttons->addButton(tr("Write report"), QDialogButtonBox::AcceptRole);
    write->setObjectName(QStringLiteral("reportWrite"));
    write->setDefault(true);
    auto* form = new QFormLayout(this);
    form->addRow(tr("Site:"), site_);
    form->addRow(tr("Changes since:"), since_);
    form->addRow(tr("File:"), fileRow);
    form->addRow(buttons);
    connect(choose, &QPushButton::clicked, this, [this] { ChooseFile(); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto enable = [this, write] { write->setEnabled(!path_->text().trimmed().isEmpty()); };
    connect(path_, &QLineEdit::textChanged, this, enable);
    // textChanged does not fire for the text given at construction, so the button's first state is
    // set by hand.
    enable();
}

void ReportDialog::ChooseFile() {
    const QString file =
        QFileDialog::getSaveFileName(this, tr("Save commissioning report"), path_->text(),
                                     tr("HTML files (*.html);;All files (*)"));
    // A cancelled chooser returns an empty string, and the path typed so far stays.
    if (!file.isEmpty())
        path_->setText(file);
}

ReportChoice ReportDialog::choice() const {
    ReportChoice c;
    c.site = site_->text().trimmed().toStdString();
    c.sinceWall = double(since_->dateTime().toMSecsSinceEpoch()) / 1000.0;
    c.path = path_->text().trimmed();
    return c;
}

// A name that InterfaceOfAdapterName does not recognise is used whole.
QString DefaultReportPath(const QString& folder, const std::string& adapterName, double nowWall) {
    const std::string iface = platform::InterfaceOfAdapterName(adapterName).value_or(adapterName);
    QString name = QStringLiteral("commissioning-");
    // Characters outside this set are dropped, so "{4A-1}" becomes "4A-1". The cast is needed
    // because isalnum is undefined for negative char values.
    for (char c : iface)  // a file name, whatever the adapter is called
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')
            name += QLatin1Char(c);
    if (!iface.empty())
        name += QLatin1Char('-');
    name +=
        QDateTime::fromMSecsSinceEpoch(qint64(nowWall * 1000)).toString(QStringLiteral("yyyyMMdd"));
    return QDir(folder).filePath(name + QStringLiteral(".html"));
}

}  // namespace kelmora::app
