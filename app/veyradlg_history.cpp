// The History tab: the journal in the list's place, made when first shown
// (reading every file of the journal is not for the start-up).
#include "app/veyradlg.h"

#include "app/device_list_view.h"
#include "app/history_panel.h"
#include "core/journal_files.h"
#include "core/journal_writer.h"

#include <QLineEdit>
#include <QTabBar>

namespace kelmora::app {

void CveyraDlg::OnListTab(int tab) {
    const bool history = tab == 1;
    if (history && !history_) {
        const core::JournalWriter* journal = core::ProcessJournal();
        history_ =
            new HistoryPanel(journal ? journal->settings().path : core::JournalPath(), 1000, this);
        history_->setGeometry(list_->geometry());
    }
    if (history_)
        history_->setVisible(history);
    list_->setVisible(!history);
    filter_->setVisible(!history);
    if (history)
        history_->raise();
}

void CveyraDlg::ShowHistory(const QString& mac) {
    listTabs_->setCurrentIndex(1);
    OnListTab(1);  // also when the tab was already chosen
    if (!mac.isEmpty())
        history_->ShowDevice(mac);
}

void CveyraDlg::ShowDeviceList() {
    listTabs_->setCurrentIndex(0);
}

}  // namespace kelmora::app
