// The device list's helpers for finding one switch among hundreds: the
// filter, fitting the columns to their content, the row menu (copies, web
// page) and the header menu that hides and shows columns.
#include "app/device_list_view.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QMenu>

#include <algorithm>

namespace kelmora::app {

namespace {

constexpr int kFilterColumns[] = {devlink::kListColMac, devlink::kListColIp, devlink::kListColModel,
                                  devlink::kListColVersion, devlink::kListColLocation};

QString Text(const DeviceListView& list, int row, int column) {
    return QString::fromStdString(list.ColumnText(row, column));
}

}  // namespace

void DeviceListView::SetFilter(const QString& text) {
    filter_ = text.trimmed();
    ApplyFilter();
}

void DeviceListView::ApplyFilter() {
    int shown = 0;
    for (int r = 0; r < RowCount(); ++r) {
        bool match = filter_.isEmpty();
        for (int c : kFilterColumns)
            match = match || Text(*this, r, c).contains(filter_, Qt::CaseInsensitive);
        setRowHidden(r, !match);
        shown += match ? 1 : 0;
    }
    Q_EMIT RowsShown(shown, RowCount());
}

int DeviceListView::ShownRowCount() const {
    int shown = 0;
    for (int r = 0; r < RowCount(); ++r)
        shown += isRowHidden(r) ? 0 : 1;
    return shown;
}

void DeviceListView::FitColumnsOnFirstFill() {
    if (fitted_ || RowCount() == 0)
        return;
    fitted_ = true;
    QHeaderView* header = horizontalHeader();
    for (int c = 0; c < devlink::kListColumnCount; ++c) {
        resizeColumnToContents(c);
        header->resizeSection(c, std::max(header->sectionSize(c), ColumnWidth(c)));
    }
}

void DeviceListView::CopyCell(int row, int column) const {
    QApplication::clipboard()->setText(Text(*this, row, column));
}

void DeviceListView::CopyRow(int row) const {
    QStringList cells;
    for (int c = 0; c < devlink::kListColumnCount; ++c)
        cells << Text(*this, row, c);
    QApplication::clipboard()->setText(cells.join(QLatin1Char('\t')));
}

QMenu* DeviceListView::RowMenu(int row) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("rowMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto add = [&](const char* name, const QString& text, auto handler) {
        QAction* a = menu->addAction(text, this, handler);
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    add("copyMac", QStringLiteral("Copy MAC"),
        [this, row] { CopyCell(row, devlink::kListColMac); });
    add("copyIp", QStringLiteral("Copy IP"), [this, row] { CopyCell(row, devlink::kListColIp); });
    add("copyRow", QStringLiteral("Copy row"), [this, row] { CopyRow(row); });
    menu->addSeparator();
    const QString ip = Text(*this, row, devlink::kListColIp);
    QAction* web =
        add("openWebPage", QStringLiteral("Open web page (http://%1)").arg(ip), [this, row] {
            SelectRow(row);
            OnDblClkList();
        });
    web->setEnabled(!ip.isEmpty());
    return menu;
}

void DeviceListView::SetUpMenus() {
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const int row = indexAt(at).row();
        if (row < 0)
            return;
        RowMenu(row)->popup(viewport()->mapToGlobal(at));
    });
    // The header's menu hides and shows columns; the MAC column stays.
    QHeaderView* header = horizontalHeader();
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QWidget::customContextMenuRequested, this, [this, header](const QPoint& at) {
        auto* menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("columnMenu"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        for (int c = 0; c < devlink::kListColumnCount; ++c) {
            QString name = model()->headerData(c, Qt::Horizontal).toString().trimmed();
            QAction* a = menu->addAction(name);
            a->setCheckable(true);
            a->setChecked(!header->isSectionHidden(c));
            a->setEnabled(c != devlink::kListColMac);
            connect(a, &QAction::toggled, this,
                    [header, c](bool on) { header->setSectionHidden(c, !on); });
        }
        menu->popup(header->mapToGlobal(at));
    });
}

}  // namespace kelmora::app
