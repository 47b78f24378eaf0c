/*
 * Puts the device list on screen as a table view over DeviceListModel, which holds the rows; most
 * row calls here pass straight to it, with reads checked for range first. User actions come in
 * through the signals connected in the constructor: a header click inverts the check boxes or
 * sorts, a double click opens the selected device's address, and a change of selection or check
 * state sends out that row's addresses. The sort direction lives in the global g_bSortAscending,
 * not in the view. After a sort the filter has to be applied again, because hiding stays with row
 * positions.
 */
#include "app/device_list_view.h"

#include "app/device_list_model.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QFont>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QProcess>
#include <QStringDecoder>
#include <QStyle>

#include <algorithm>
#include <array>
#include <cstdio>
#include <unordered_map>
#include <vector>

namespace kelmora::app {

namespace {

struct ColumnDef {
    const char* header;
    int width;
};

// Final column order; the header texts keep their trailing blanks.
constexpr std::array<ColumnDef, devlink::kListColumnCount> kColumns{{
    {"No", 40},
    {"MAC Address ", 140},
    {"IP Address ", 120},
    {"Mask Address ", 120},
    {"Gateway ", 120},
    {"Model ", 75},
    {"Version ", 65},
    {"S-Ring ", 140},
    {"Ring ", 50},
    {"Order ", 60},
    {"Port ", 80},
    {"Location ", 120},
    {"Mac address ", 120},
    {"State ", 80},
    {"DeviceType", 30},
}};

// Longest text the window reads from a cell into its 32-byte buffers.
constexpr std::size_t kAddressTextMax = 31;

// The default opener. The process is detached, so the false result covers a failed start; what
// xdg-open does afterwards is not seen here.
void OpenWithXdgOpen(const std::string& url) {
    // Argument vector, no shell: the address is one argument whatever it holds.
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), {DecodeCellText(url)}))
        std::fprintf(stderr, "xdg-open could not be started for %s\n", url.c_str());
}

}  // namespace

// The default width, whatever the section measures now; 0 for a column out of range.
int DeviceListView::ColumnWidth(int column) {
    return column >= 0 && column < devlink::kListColumnCount
               ? kColumns[static_cast<std::size_t>(column)].width
               : 0;
}

bool DeviceListView::IsFailedState(std::string_view stateText) {
    return devlink::IsFailedStateText(stateText);
}

QColor DeviceListView::TextColour(std::string_view stateText) {
    // 0x6666FF as the platform's 0xBBGGRR colour word.
    return IsFailedState(stateText) ? QColor(255, 102, 102) : QColor(0, 0, 0);
}

// In the 0xBBGGRR order the low byte ED is red, 237, and the two FF bytes are green and blue, 255
// each.
QColor DeviceListView::BackgroundColour() {
    return QColor(237, 255, 255);  // 0xFFFFED
}

int DeviceListView::SortTypeForColumn(int column) {
    switch (column) {
        case devlink::kListColIp:
            return kSortIpAddress;
        case devlink::kListColVersion:
            return kSortInteger;
        default:
            return kSortText;
    }
}

DeviceListView::DeviceListView(QWidget* parent)
    : QTableView(parent), model_(new DeviceListModel(this)), opener_(OpenWithXdgOpen) {
    setObjectName(QString::number(kControlId));
    // The model has to be set before the sections are sized and before selectionModel() is used
    // below. Setting another model later would bring a new selection model without the connection
    // made here.
    setModel(model_);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(false);
    // A cut text ends in "…" (its tooltip holds it whole); the columns fit
    // their content on the first fill, so numbers and addresses are not cut.
    setTextElideMode(Qt::ElideRight);
    // With Qt's own sorting on, a header click would also call the model's sort beside
    // OnColumnClickList.
    setSortingEnabled(false);  // header clicks sort through CSortClass
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    QHeaderView* header = horizontalHeader();
    header->setSectionsClickable(true);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (int c = 0; c < devlink::kListColumnCount; ++c)
        header->resizeSection(c, ColumnWidth(c));
    header->setSortIndicatorShown(false);  // until the first sort
    header->setSectionsMovable(true);
    SetUpMenus();

    connect(header, &QHeaderView::sectionClicked, this, &DeviceListView::OnColumnClickList);
    connect(this, &QAbstractItemView::doubleClicked, this, &DeviceListView::OnDblClkList);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &DeviceListView::OnItemChangedList);
    // Text changes must not resend the addresses, so the role has to be named. An empty role list,
    // which in Qt means all roles, does not pass this test.
    connect(model_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                if (roles.contains(Qt::CheckStateRole))
                    OnItemChangedList();
            });
}

DeviceListView::~DeviceListView() = default;

// Inside a batch this leaves out rows marked as deleted and counts appended ones, so it can differ
// from the row count Qt sees until EndBatch.
int DeviceListView::RowCount() const {
    return model_->Count();
}

int DeviceListView::InsertRow(int row) {
    return model_->Insert(row);
}

void DeviceListView::DeleteRow(int row) {
    model_->Delete(row);
}

void DeviceListView::DeleteAllRows() {
    model_->Clear();
}

void DeviceListView::BeginBatch() {
    model_->BeginBatch();
}

// Deletes alone keep the remaining rows in order, so the indicator goes only when rows were
// appended.
void DeviceListView::EndBatch() {
    // New rows come at the end: a sort shown before no longer holds.
    if (model_->EndBatch() > 0)
        ClearSortIndicator();
}

void DeviceListView::ClearSortIndicator() {
    horizontalHeader()->setSortIndicatorShown(false);
}

void DeviceListView::SetStale(bool stale) {
    model_->SetStale(stale);
}

bool DeviceListView::Stale() const {
    return model_->Stale();
}

// Returns a copy. An invalid row or column gives an empty text, which a caller cannot tell from an
// empty cell.
std::string DeviceListView::ColumnText(int row, int column) const {
    if (!model_->Valid(row) || column < 0 || column >= devlink::kListColumnCount)
        return {};
    return model_->At(row).texts[static_cast<std::size_t>(column)];
}

void DeviceListView::SetText(int row, int column, std::string_view text) {
    model_->SetText(row, column, text);
}

bool DeviceListView::IsChecked(int row) const {
    return model_->Valid(row) && model_->At(row).checked;
}

void DeviceListView::SetChecked(int row, bool checked) {
    model_->SetChecked(row, checked);
}

int DeviceListView::FindRowByMac(std::string_view mac) const {
    return model_->Find(mac);
}

// Gives the topmost selected row, or -1 when there is none; the handlers below rely on that -1 to
// stop.
int DeviceListView::SelectedRow() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    int first = -1;
    for (const QModelIndex& idx : rows)
        if (first < 0 || idx.row() < first)
            first = idx.row();
    return first;
}

// An invalid row, such as the -1 of a failed search, clears the selection.
void DeviceListView::SelectRow(int row) {
    if (model_->Valid(row))
        selectRow(row);
    else
        clearSelection();
}

// 0 stands for an invalid row as well as for a row whose data was not set.
std::uintptr_t DeviceListView::ItemData(int row) const {
    return model_->Valid(row) ? model_->At(row).data : 0;
}

void DeviceListView::SetItemData(int row, std::uintptr_t data) {
    model_->SetData(row, data);
}

// If an IP occurs twice in the list, emplace keeps the first note. The comparison has to come
// before SetDuplicates replaces the old marks; an unchanged set then asks for no new width check.
void DeviceListView::SetDuplicateAddresses(
    const std::vector<devlink::DuplicateAddress>& duplicates) {
    std::unordered_map<std::string, std::string> notes;
    for (const devlink::DuplicateAddress& d : duplicates)
        notes.emplace(d.ip, devlink::DuplicateAddressNote(d));
    // A new mark (icon, bold text) may no longer fit the IP column.
    if (!notes.empty() && !model_->SameDuplicates(notes))
        RecheckColumnWidths();
    model_->SetDuplicates(std::move(notes));
}

bool DeviceListView::IsDuplicateAddress(int row) const {
    return model_->IsDuplicate(row);
}

void DeviceListView::SortItems(CompareFn compare, std::intptr_t param) {
    model_->Sort(compare, param);
}

// An empty opener brings back the default, so opener_ stays callable.
void DeviceListView::SetUrlOpener(UrlOpener opener) {
    opener_ = opener ? std::move(opener) : UrlOpener(OpenWithXdgOpen);
}

void DeviceListView::OnColumnClickList(int column) {
    if (column == devlink::kListColNo) {
        // Only the rows the filter shows: a check the operator cannot see
        // must not be set or cleared by a click. One item-changed run for the
        // whole inversion instead of one per row.
        {
            // Silences the model for the loop. The block must end before the emit below, or that
            // signal would be swallowed too.
            const QSignalBlocker block(model_);
            for (int row = 0; row < RowCount(); ++row)
                if (!isRowHidden(row))
                    SetChecked(row, !IsChecked(row));
        }
        // One range over all rows repaints the boxes and, through the constructor's connection,
        // runs OnItemChangedList once. On an empty list there would be no valid last index.
        if (RowCount() > 0)
            Q_EMIT model_->dataChanged(model_->index(0, 0), model_->index(RowCount() - 1, 0),
                                       {Qt::CheckStateRole});
        return;
    }
    if (column < 0 || column >= devlink::kListColumnCount)
        return;
    // One flag serves all columns, so a click on a different column also turns the direction:
    // after an ascending sort by MAC, a click on IP sorts descending.
    g_bSortAscending = !g_bSortAscending;
    CSortClass sorter(*this, column);
    sorter.Sort(g_bSortAscending, SortTypeForColumn(column));
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setSortIndicator(
        column, g_bSortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
    // The hidden flags did not move with the sorted rows, so they have to be worked out anew.
    ApplyFilter();
}

// Goes by the selection rather than the clicked index, which lets the row menu call it after
// SelectRow.
void DeviceListView::OnDblClkList() {
    const int row = SelectedRow();
    if (row < 0)
        return;
    opener_("http://" + ColumnText(row, devlink::kListColIp).substr(0, kAddressTextMax));
}

// Runs for a selection change and for a check change on any row, but reports the selected row.
// With none selected, nothing is emitted.
void DeviceListView::OnItemChangedList() {
    const int row = SelectedRow();
    if (row < 0)
        return;
    auto cell = [&](int column) {
        return DecodeCellText(ColumnText(row, column).substr(0, kAddressTextMax));
    };
    Q_EMIT AddressesOfSelectedRow(cell(devlink::kListColIp), cell(devlink::kListColMask),
                                  cell(devlink::kListColGateway));
}

}  // namespace kelmora::app
