// The version panel, filled once at start from the build's version texts,
// and the About box.
#include "app/veyradlg.h"

#include "app/about_dlg.h"
#include "app/version_info.h"
#include "app/window_widgets.h"

#include <QLabel>

#include <string_view>

namespace kelmora::app {

const std::string& BuildStamp() {
    // Compiler date and time: "Mmm dd yyyy" and "hh:mm:ss".
    static const std::string stamp = std::string(__DATE__) + ", " + __TIME__;
    return stamp;
}

void CveyraDlg::ShowVersionInfo() {
    const VersionPanelTexts texts = MakeVersionPanelTexts(&ProgramVersionInfo(), BuildStamp());
    // Each line is its template text and the value after it; the template
    // is shown in the operator's language ("Date: " is the template "Date:"
    // and a blank).
    struct Line {
        int id;
        const std::string* text;
        const char* prefix;
    };
    const Line lines[] = {{IDC_COMPANY, &texts.company, QT_TR_NOOP("Company: ")},
                          {IDC_COPYRIGHT, &texts.copyright, QT_TR_NOOP("Copyright: ")},
                          {IDC_VER, &texts.version, QT_TR_NOOP("Ver: ")},
                          {IDC_DATE, &texts.date, QT_TR_NOOP("Date: ")}};
    for (const Line& line : lines) {
        auto* label = findChild<QLabel*>(IdName(line.id));
        if (label == nullptr)
            continue;
        const std::string_view prefix(line.prefix);
        label->setText(line.text->starts_with(prefix)
                           ? tr(line.prefix) + Q(line.text->substr(prefix.size()))
                           : Q(*line.text));
    }
}

void CveyraDlg::OnAbout() {
    CAboutDlg dlg(this);
    dlg.exec();
}

}  // namespace kelmora::app
