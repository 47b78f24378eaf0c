// "Commissioning report…": what the operator chooses before the report is
// written: the site's name (remembered from the last report of either
// program), the period whose journal records it holds, and the file.
#pragma once

#include <QCoreApplication>
#include <QDialog>
#include <QString>

#include <string>

class QDateTimeEdit;
class QLineEdit;

namespace kelmora::app {

struct ReportChoice {
    std::string site;
    double sinceWall = 0;  // the period's start, seconds since 1970; it ends now
    QString path;
};

class ReportDialog : public QDialog {
    Q_DECLARE_TR_FUNCTIONS(kelmora::app::ReportDialog)

  public:
    // `choice` fills the fields: the remembered site, the program's start,
    // the default file.
    explicit ReportDialog(const ReportChoice& choice, QWidget* parent = nullptr);
    ReportChoice choice() const;

  private:
    void ChooseFile();
    QLineEdit* site_;
    QDateTimeEdit* since_;
    QLineEdit* path_;
};

// commissioning-<interface>-<yyyyMMdd>.html in `folder`: the adapter's
// interface name without the braces of its system name.
QString DefaultReportPath(const QString& folder, const std::string& adapterName, double nowWall);

}  // namespace kelmora::app
