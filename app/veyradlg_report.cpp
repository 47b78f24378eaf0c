// "Commissioning report…" in the Tools menu: the handover report of the
// window's own list and rings with the journal's records of a period, the
// same report veyractl report writes (core/commissioning_report.h).
#include "app/veyradlg.h"

#include "app/report_dialog.h"
#include "app/rollout_facts_source.h"
#include "core/commissioning_report.h"
#include "core/journal_entries.h"
#include "core/journal_files.h"
#include "core/journal_writer.h"
#include "devlink/report_devices.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

namespace kelmora::app {

void CveyraDlg::OnCommissioningReport() {
    const double now = double(NowMs()) / 1000.0;
    ReportChoice choice{core::ReadSiteName(), startedWall_,
                        DefaultReportPath(QDir::homePath(), adapterName, now)};
    ReportDialog dialog(choice, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    WriteCommissioningReport(dialog.choice());
}

bool CveyraDlg::WriteCommissioningReport(const ReportChoice& choice) {
    if (!choice.site.empty() && choice.site != core::ReadSiteName())
        core::WriteSiteName(choice.site);
    const std::vector<core::RolloutDeviceFacts> facts = CurrentDeviceFacts({});
    core::CommissioningReport r;
    r.site = choice.site;
    r.program = "veyra";
    r.adapter = adapterName;
    r.devices = devlink::ReportDevicesFrom(ListTable(), facts);
    r.rings = core::RingsFromFacts(facts);
    core::JournalWriter* journal = core::ProcessJournal();
    // What is queued belongs in the period too.
    if (journal)
        journal->Flush();
    std::string error;
    if (!core::FillJournalPart(
            &r, journal ? journal->settings().path : core::JournalPath(),
            journal ? journal->settings().keepFiles : core::kDefaultJournalKeepFiles,
            choice.sinceWall, &error))
        SetStatusText(0, dialogs::UiText::Tr("Commissioning report: %1").Arg(error));
    const std::string html = core::CommissioningReportHtml(r);
    const std::string path = choice.path.toStdString();
    if (!core::WriteReportFile(path, html, &error)) {
        messageBox_->Show(dialogs::UiText::Tr("Cannot write the commissioning report %1: %2")
                              .Arg(path)
                              .Arg(error));
        return false;
    }
    core::Record(core::ReportEntry(r, path, html));
    if (messageBox_->Ask(dialogs::UiText::Tr("Commissioning report written to %1 (%2 devices, %3 "
                                             "journal records). Open it now?")
                             .Arg(path)
                             .Arg(r.devices.size())
                             .Arg(r.changes.size()))) {
        if (options_.openFile)
            options_.openFile(path);
        else
            QDesktopServices::openUrl(QUrl::fromLocalFile(choice.path));
    }
    return true;
}

}  // namespace kelmora::app
