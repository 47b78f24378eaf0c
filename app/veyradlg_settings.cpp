// What the window remembers between runs for its operator: the last adapter,
// the window's geometry, the list's columns (widths, order, hidden ones) and
// its sort column. Kept with QSettings in the user's configuration folder
// (~/.config/Kelmora/veyra.conf); the hidden mode neither reads nor writes it.
#include "app/veyradlg.h"

#include "app/device_list_view.h"
#include "app/sortclass.h"
#include "app/window_widgets.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSettings>

namespace kelmora::app {

void CveyraDlg::RestoreWindowState() {
    if (!options_.rememberState || hidden_)
        return;
    QSettings s(QStringLiteral("Kelmora"), QStringLiteral("veyra"));
    if (s.contains(QStringLiteral("window/geometry")))
        restoreGeometry(s.value(QStringLiteral("window/geometry")).toByteArray());
    if (s.contains(QStringLiteral("list/header")) &&
        list_->horizontalHeader()->restoreState(
            s.value(QStringLiteral("list/header")).toByteArray()))
        list_->KeepColumnWidths();
    sortColumn_ = s.value(QStringLiteral("list/sortColumn"), -1).toInt();
    sortAscending_ = s.value(QStringLiteral("list/sortAscending"), true).toBool();
    // The last adapter when it is still there, or the only one there is.
    const QString last = s.value(QStringLiteral("adapter/last")).toString();
    int entry = -1;
    for (size_t i = 0; i < adapterList.size(); ++i)
        if (!last.isEmpty() && Q(SystemNameOf(adapterList[i])) == last)
            entry = interface_->findText(Q(adapterList[i].description));
    if (entry < 0 && interface_->count() == 1)
        entry = 0;
    if (entry >= 0) {
        interface_->setCurrentIndex(entry);
        OnSelchangeInterface();
    }
}

void CveyraDlg::SaveWindowState() {
    if (!options_.rememberState || hidden_)
        return;
    QSettings s(QStringLiteral("Kelmora"), QStringLiteral("veyra"));
    s.setValue(QStringLiteral("window/geometry"), saveGeometry());
    s.setValue(QStringLiteral("list/header"), list_->horizontalHeader()->saveState());
    const QHeaderView* header = list_->horizontalHeader();
    if (header->isSortIndicatorShown()) {
        s.setValue(QStringLiteral("list/sortColumn"), header->sortIndicatorSection());
        s.setValue(QStringLiteral("list/sortAscending"),
                   header->sortIndicatorOrder() == Qt::AscendingOrder);
    }
    if (selectedAdapter)
        s.setValue(QStringLiteral("adapter/last"), Q(SystemNameOf(adapterList[*selectedAdapter])));
}

void CveyraDlg::ApplyRememberedSort() {
    if (sortColumn_ <= 0 || list_->RowCount() == 0)
        return;
    // A header click inverts the direction first.
    g_bSortAscending = !sortAscending_;
    list_->OnColumnClickList(sortColumn_);
    sortColumn_ = -1;  // once, on the first fill
}

void CveyraDlg::UpdateScanTip() {
    if (scan_->isEnabled())
        scan_->setToolTip(QString());
    else if (!selectedAdapter)
        scan_->setToolTip(interface_->currentIndex() < 0
                              ? tr("Choose a network adapter above first.")
                              : tr("The chosen adapter cannot be used (%1): choose another one.")
                                    .arg(desc_->text()));
}

}  // namespace kelmora::app
