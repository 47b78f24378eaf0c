// The device list's helpers for finding one switch among hundreds: the
// filter, fitting the columns to their content, the row menu (copies, web
// page) and the header menu that hides and shows columns.
#include "app/device_list_view.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QMenu>
#include <QStyle>

#include <algorithm>
#include <numeric>

namespace kelmora::app {

namespace {

// A row passes the filter when at least one of these texts contains it; a match in another column,
// such as State, does not count.
constexpr int kFilterColumns[] = {devlink::kListColMac, devlink::kListColIp, devlink::kListColModel,
                                  devlink::kListColVersion, devlink::kListColLocation};

// Free texts of a device that may be long: cut first when the columns do not
// fit the list's width.
constexpr int kElidableColumns[] = {devlink::kListColModel, devlink::kListColVersion,
                                    devlink::kListColLocation, devlink::kListColPortMacs};
// Narrowest a cut column gets: a few characters stay readable.
constexpr int kElidedColumnMinimum = 80;

QString Text(const DeviceListView& list, int row, int column) {
    return QString::fromStdString(list.ColumnText(row, column));
}

}  // namespace

// The trimmed text is kept so that ApplyFilter can run again after a sort; a text of blanks alone
// counts as no filter.
void DeviceListView::SetFilter(const QString& text) {
    filter_ = text.trimmed();
    ApplyFilter();
}

// Hiding belongs to a row's position, not to its device, so this has to run again whenever rows
// have moved. An empty filter shows every row.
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

// Counted from the view's own hidden flags, so the number agrees with what the last ApplyFilter
// left.
int DeviceListView::ShownRowCount() const {
    int shown = 0;
    for (int r = 0; r < RowCount(); ++r)
        shown += isRowHidden(r) ? 0 : 1;
    return shown;
}

// Tries three answers in turn: the larger of own and content width per column, then content widths
// alone, then content widths with the elidable columns capped. The three vectors are read by the
// same index and need equal lengths. Example: content 100, 150, 250 with the last two elidable,
// room 300 and minimum 80 gives a cap of 100 and widths 100, 100, 100.
std::vector<int> FitColumnWidths(const std::vector<int>& own, const std::vector<int>& content,
                                 const std::vector<bool>& elidable, int room, int minimum) {
    const size_t n = own.size();
    auto sum = [](const std::vector<int>& w) { return std::accumulate(w.begin(), w.end(), 0); };
    std::vector<int> wide(n);
    for (size_t c = 0; c < n; ++c)
        wide[c] = std::max(own[c], content[c]);
    if (sum(wide) <= room)
        return wide;
    // Spare width beyond the content is given up before any text is cut.
    if (sum(content) <= room)
        return content;
    // The largest cap for the free-text columns with which everything fits.
    int fixed = 0;
    std::vector<int> free;
    for (size_t c = 0; c < n; ++c) {
        if (elidable[c])
            free.push_back(content[c]);
        else
            fixed += content[c];
    }
    auto total = [&](int cap) {
        int t = fixed;
        for (int w : free)
            t += std::min(w, cap);
        return t;
    };
    // The search keeps lo as the answer without testing the minimum itself. If even that does not
    // fit, the cap stays at the minimum and the columns together are wider than the room.
    int lo = minimum, hi = std::max(minimum, *std::max_element(content.begin(), content.end()));
    while (lo < hi) {
        // Rounded up so that the range shrinks each time: with lo 80 and hi 81 the cap is 81,
        // while rounding down would give 80 and could loop forever.
        const int cap = lo + (hi - lo + 1) / 2;
        if (total(cap) <= room)
            lo = cap;
        else
            hi = cap - 1;
    }
    std::vector<int> out = content;
    // The cap can narrow a column but not widen it: content of 50 stays 50 under a cap of 80.
    for (size_t c = 0; c < n; ++c)
        if (elidable[c])
            out[c] = std::min(content[c], lo);
    return out;
}

static bool IsElidable(int column) {
    return std::find(std::begin(kElidableColumns), std::end(kElidableColumns), column) !=
           std::end(kElidableColumns);
}

// The header's own hint is included so that a short column still shows its title.
int DeviceListView::ContentWidth(int column) const {
    int width = std::max(sizeHintForColumn(column), horizontalHeader()->sectionSizeHint(column));
    // A duplicate address and a late State are drawn bold with an icon: room
    // for the widest such text, so that the mark never cuts the address.
    const char* marked = column == devlink::kListColIp      ? "255.255.255.255"
                         : column == devlink::kListColState ? devlink::kStateFailed
                                                            : nullptr;
    // The room is reserved whether or not a row is marked now, and it can only widen the column.
    if (marked != nullptr) {
        QFont bold = font();
        bold.setBold(true);
        const int icon = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
        width = std::max(
            width, QFontMetrics(bold).horizontalAdvance(QLatin1String(marked)) + icon +
                       3 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 12);
    }
    return width;
}

// Elidable columns are skipped because they may be cut on purpose. The test uses the cells' hint,
// not ContentWidth, so a cut title or missing room for a mark does not count.
bool DeviceListView::ColumnContentCut() const {
    const QHeaderView* header = horizontalHeader();
    for (int c = 0; c < devlink::kListColumnCount; ++c)
        if (!header->isSectionHidden(c) && !IsElidable(c) &&
            header->sectionSize(c) < sizeHintForColumn(c))
            return true;
    return false;
}

// On an empty list the pending flag stays set, so the check waits for the first rows. After that,
// each request is served once.
void DeviceListView::FitColumnsOnFirstFill() {
    if (!checkPending_ || RowCount() == 0)
        return;
    checkPending_ = false;
    // Widths kept from another site stand only while what this one shows
    // fits them; an address cut to "192.168.1…" cannot be read.
    if (fitted_ && !ColumnContentCut())
        return;
    fitted_ = true;
    QHeaderView* header = horizontalHeader();
    // Hidden columns keep zero widths and a false elidable flag, so they take no share of the
    // room.
    std::vector<int> own(devlink::kListColumnCount), content(devlink::kListColumnCount);
    std::vector<bool> elidable(devlink::kListColumnCount);
    for (int c = 0; c < devlink::kListColumnCount; ++c) {
        if (header->isSectionHidden(c))
            continue;
        const auto i = static_cast<size_t>(c);
        // This is the default from the column table, not the present size that
        // QTableView::columnWidth gives, so a refit does not build on earlier widths.
        own[i] = ColumnWidth(c);
        content[i] = ContentWidth(c);
        elidable[i] = IsElidable(c);
    }
    const std::vector<int> widths =
        FitColumnWidths(own, content, elidable, viewport()->width(), kElidedColumnMinimum);
    for (int c = 0; c < devlink::kListColumnCount; ++c)
        if (!header->isSectionHidden(c))
            header->resizeSection(c, widths[static_cast<size_t>(c)]);
}

void DeviceListView::CopyCell(int row, int column) const {
    QApplication::clipboard()->setText(Text(*this, row, column));
}

// Takes hidden columns too, in the model's column order even when the header sections have been
// dragged elsewhere.
void DeviceListView::CopyRow(int row) const {
    QStringList cells;
    for (int c = 0; c < devlink::kListColumnCount; ++c)
        cells << Text(*this, row, c);
    QApplication::clipboard()->setText(cells.join(QLatin1Char('\t')));
}

// The menu is built but not shown. It deletes itself on close, so a caller must not keep the
// pointer beyond that.
QMenu* DeviceListView::RowMenu(int row) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("rowMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto add = [&](const char* name, const QString& text, auto handler) {
        QAction* a = menu->addAction(text, this, handler);
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    add("copyMac", DeviceListView::tr("Copy MAC"),
        [this, row] { CopyCell(row, devlink::kListColMac); });
    add("copyIp", DeviceListView::tr("Copy IP"),
        [this, row] { CopyCell(row, devlink::kListColIp); });
    add("copyRow", DeviceListView::tr("Copy row"), [this, row] { CopyRow(row); });
    menu->addSeparator();
    const QString ip = Text(*this, row, devlink::kListColIp);
    QAction* web =
        add("openWebPage", DeviceListView::tr("Open web page (http://%1)").arg(ip), [this, row] {
            // OnDblClkList works on the selected row, so the menu's row has to be selected first.
            SelectRow(row);
            OnDblClkList();
        });
    web->setEnabled(!ip.isEmpty());
    add("showHistory", DeviceListView::tr("Show history"),
        [this, row] { Q_EMIT HistoryAsked(Text(*this, row, devlink::kListColMac)); });
    return menu;
}

// Meant to run once per view, as the constructor does: each further call would connect the
// handlers again and open a second menu per click.
void DeviceListView::SetUpMenus() {
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // A click below the last row gives an invalid index, whose row is -1.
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
            // Connected after setChecked, so that setting the initial tick does not itself hide or
            // show a section.
            connect(a, &QAction::toggled, this,
                    [header, c](bool on) { header->setSectionHidden(c, !on); });
        }
        menu->popup(header->mapToGlobal(at));
    });
}

}  // namespace kelmora::app
