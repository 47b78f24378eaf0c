// The version panel, filled once at start from the build's version texts,
// and the About box.
#include "app/veyradlg.h"

#include "app/about_dlg.h"
#include "app/version_info.h"
#include "app/window_widgets.h"

#include <QLabel>

#include <utility>

namespace kelmora::app {

const std::string& BuildStamp() {
    // Compiler date and time: "Mmm dd yyyy" and "hh:mm:ss".
    static const std::string stamp = std::string(__DATE__) + ", " + __TIME__;
    return stamp;
}

void CveyraDlg::ShowVersionInfo() {
    const VersionPanelTexts texts = MakeVersionPanelTexts(&ProgramVersionInfo(), BuildStamp());
    const std::pair<int, const std::string*> lines[] = {{IDC_COMPANY, &texts.company},
                                                        {IDC_COPYRIGHT, &texts.copyright},
                                                        {IDC_VER, &texts.version},
                                                        {IDC_DATE, &texts.date}};
    for (auto [id, text] : lines)
        if (auto* label = findChild<QLabel*>(IdName(id)))
            label->setText(Q(*text));
}

void CveyraDlg::OnAbout() {
    CAboutDlg dlg(this);
    dlg.exec();
}

}  // namespace kelmora::app
