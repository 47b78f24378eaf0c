// The version panel and the About box.
#include "app/veyradlg.h"

#include "app/window_widgets.h"

#include <QLabel>

#include <cstdio>

namespace kelmora::app {

const std::string& BuildStamp() {
    // Compiler date and time: "Mmm dd yyyy" and "hh:mm:ss".
    static const std::string stamp = std::string(__DATE__) + ", " + __TIME__;
    return stamp;
}

void CveyraDlg::FillVersionPanel() {
    // The file version comes from the build; company and copyright keep their
    // template texts until the product owner's texts are set.
#ifdef KELMORA_FILE_VERSION
    if (auto* ver = findChild<QLabel*>(IdName(IDC_VER)))
        ver->setText(QStringLiteral("Ver: ") + QStringLiteral(KELMORA_FILE_VERSION));
#endif
    if (auto* date = findChild<QLabel*>(IdName(IDC_DATE)))
        date->setText(QStringLiteral("Date: ") + Q(BuildStamp()));
}

void CveyraDlg::OnAbout() {
    std::fprintf(stderr, "veyra: the About box is not available in this build\n");
}

}  // namespace kelmora::app
