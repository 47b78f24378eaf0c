/*
 * Keeps and draws the device table: DeviceListModel owns the rows as raw byte strings, and
 * DeviceListView is the QTableView around it that forwards row calls and turns clicks into
 * actions. A write passes through the view to the model, which updates its MAC index and emits
 * dataChanged; painting comes back through data(), where bytes are decoded and colours chosen. A
 * header click inverts the check boxes or has CSortClass sort the rows. Rows are addressed by
 * position, so a row number kept by a caller may be stale after an insert, delete or sort.
 */
#include "app/device_list_view.h"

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

// Folds only ASCII a to z, so other bytes pass unchanged: "00:1a:ff" becomes "00:1A:FF". Index and
// lookup must both go through here, or Find would miss rows that differ in case.
std::string MacKey(std::string_view text) {
    std::string key(text);
    for (char& c : key)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return key;
}

QString Decode(const std::string& bytes) {
    // Stateless makes a sequence cut off at the end count as an error instead of being held for a
    // next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = utf8(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (!utf8.hasError())
        return s;
    // Latin-1 maps each byte to one character, so this cannot fail: a lone byte 0xE9 is invalid
    // UTF-8 and shows as é.
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

void OpenWithXdgOpen(const std::string& url) {
    // Argument vector, no shell: the address is one argument whatever it holds.
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), {Decode(url)}))
        std::fprintf(stderr, "xdg-open could not be started for %s\n", url.c_str());
}

}  // namespace

// The rows behind the view. Keeps a hash index from the upper-cased MAC text
// to the first row holding it, rebuilt only when rows move (delete, insert
// before the end, sort) or a MAC cell changes.
class DeviceListModel : public QAbstractTableModel {
  public:
    // One device. Texts, check mark and data word sit together so that they move as one when rows
    // shift or are sorted.
    struct Row {
        std::array<std::string, devlink::kListColumnCount> texts;
        bool checked = false;
        // Opaque word for the sort code. The model hands it to compare in Sort and neither reads
        // nor frees what it may refer to.
        std::uintptr_t data = 0;
    };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : devlink::kListColumnCount;
    }

    // Answers the view for one cell and role. The first switch settles what does not depend on
    // duplicates; tooltip, icon and font fall through to the duplicate-address part. An empty
    // QVariant leaves the view its default.
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || !Valid(index.row()))
            return {};
        const Row& row = rows_[static_cast<std::size_t>(index.row())];
        switch (role) {
            case Qt::DisplayRole:
                return Decode(row.texts[static_cast<std::size_t>(index.column())]);
            case Qt::CheckStateRole:
                if (index.column() == 0)
                    return row.checked ? Qt::Checked : Qt::Unchecked;
                return {};
            case Qt::ForegroundRole:
                // Taken from the State text whatever the cell's column, so the whole row has one
                // colour.
                return DeviceListView::TextColour(row.texts[devlink::kListColState]);
            case Qt::BackgroundRole:
                return DeviceListView::BackgroundColour();
            case Qt::TextAlignmentRole:
                return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
            default:
                break;
        }
        const bool duplicateCell = index.column() == devlink::kListColIp && !duplicates_.empty() &&
                                   duplicates_.count(row.texts[devlink::kListColIp]) > 0;
        // A cut text ends in "…"; the tooltip holds it whole.
        if (role == Qt::ToolTipRole && !duplicateCell) {
            const auto& text = row.texts[static_cast<std::size_t>(index.column())];
            return text.empty() ? QVariant() : QVariant(Decode(text));
        }
        // A duplicate address: a warning icon, bold text and a tooltip naming
        // its holders, in the IP cell only; the row keeps its colours.
        if (index.column() != devlink::kListColIp || duplicates_.empty())
            return {};
        const auto dup = duplicates_.find(row.texts[devlink::kListColIp]);
        if (dup == duplicates_.end())
            return {};
        switch (role) {
            case Qt::DecorationRole:
                return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
            case Qt::ToolTipRole:
                return QString::fromStdString(dup->second);
            case Qt::FontRole: {
                QFont bold;
                bold.setBold(true);
                return bold;
            }
            default:
                return {};
        }
    }

    // Equal notes return early, so setting the same duplicates again causes no repaint. Without
    // rows the last index would be row -1, hence the test before the signal.
    void SetDuplicates(std::unordered_map<std::string, std::string> duplicates) {
        if (duplicates == duplicates_)
            return;
        duplicates_ = std::move(duplicates);
        if (!rows_.empty())
            Q_EMIT dataChanged(index(0, devlink::kListColIp),
                               index(Count() - 1, devlink::kListColIp));
    }
    bool IsDuplicate(int row) const {
        return Valid(row) && duplicates_.count(At(row).texts[devlink::kListColIp]) != 0;
    }

    // A click on a check box arrives here through the view's delegate, even with NoEditTriggers,
    // which only holds back editors. A partly checked value counts as unchecked, and the result is
    // true even when the state was already the same.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (role != Qt::CheckStateRole || index.column() != 0 || !Valid(index.row()))
            return false;
        SetChecked(index.row(), value.toInt() == Qt::Checked);
        return true;
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!index.isValid())
            return Qt::NoItemFlags;
        Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (index.column() == 0)
            f |= Qt::ItemIsUserCheckable;
        return f;
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && section >= 0 && section < devlink::kListColumnCount) {
            if (role == Qt::DisplayRole)
                return QString::fromLatin1(kColumns[static_cast<std::size_t>(section)].header);
            if (role == Qt::TextAlignmentRole)
                return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
        }
        return QAbstractTableModel::headerData(section, orientation, role);
    }

    bool Valid(int row) const { return row >= 0 && row < static_cast<int>(rows_.size()); }
    int Count() const { return static_cast<int>(rows_.size()); }
    // No bounds check: callers test Valid() first or loop below Count().
    const Row& At(int row) const { return rows_[static_cast<std::size_t>(row)]; }

    // Returns the position really used: with 3 rows, Insert(99) is clamped to 3 and appends, while
    // Insert(-1) gives 0.
    int Insert(int row) {
        row = std::clamp(row, 0, Count());
        // Qt needs the begin call before rows_ changes and the end call after it, so that
        // selection and persistent indexes shift with the rows. Delete pairs its calls for the
        // same reason.
        beginInsertRows({}, row, row);
        rows_.insert(rows_.begin() + row, Row{});
        endInsertRows();
        if (row != Count() - 1)
            RebuildIndex();
        // An empty MAC cell is not indexed: nothing to add for a new last row.
        return row;
    }

    void Delete(int row) {
        if (!Valid(row))
            return;
        beginRemoveRows({}, row, row);
        rows_.erase(rows_.begin() + row);
        endRemoveRows();
        // Needed even for the last row, whose key has to go. If the first holder of a MAC was
        // deleted, a later row with the same MAC now takes over the key.
        RebuildIndex();
    }

    // duplicates_ stays, so rows filled in later with a listed address are marked at once. The
    // model reset drops the view's selection without a selectionChanged signal, so no addresses
    // are sent out for it.
    void Clear() {
        if (rows_.empty())
            return;
        beginResetModel();
        rows_.clear();
        byMac_.clear();
        endResetModel();
    }

    void SetText(int row, int column, std::string_view text) {
        if (!Valid(row) || column < 0 || column >= devlink::kListColumnCount)
            return;
        std::string& cell =
            rows_[static_cast<std::size_t>(row)].texts[static_cast<std::size_t>(column)];
        if (cell == text)
            return;  // the refresh rewrites most cells unchanged every tick
        // Both flags need the old text, so they are taken before assign. A change of letter case
        // alone, "ab" to "AB", rewrites the cell but leaves the index, since the keys are equal.
        const bool macChanged = column == devlink::kListColMac && MacKey(cell) != MacKey(text);
        const bool hadKey = !cell.empty();
        cell.assign(text);
        if (macChanged)
            UpdateIndexFor(row, hadKey);
        if (column == devlink::kListColState)  // colours of the whole row follow State
            Q_EMIT dataChanged(index(row, 0), index(row, devlink::kListColumnCount - 1));
        else
            Q_EMIT dataChanged(index(row, column), index(row, column), {Qt::DisplayRole});
    }

    // Emits only on a real change; the view listens for CheckStateRole and then sends the selected
    // row's addresses again.
    void SetChecked(int row, bool checked) {
        if (!Valid(row))
            return;
        Row& r = rows_[static_cast<std::size_t>(row)];
        if (r.checked == checked)
            return;
        r.checked = checked;
        Q_EMIT dataChanged(index(row, 0), index(row, 0), {Qt::CheckStateRole});
    }

    // No signal: data() exposes this word under no role, so nothing on screen depends on it.
    void SetData(int row, std::uintptr_t data) {
        if (Valid(row))
            rows_[static_cast<std::size_t>(row)].data = data;
    }

    // Empty texts are never indexed, so an empty `mac` gives -1 even when some row has an empty
    // MAC cell.
    int Find(std::string_view mac) const {
        auto it = byMac_.find(MacKey(mac));
        return it == byMac_.end() ? -1 : it->second;
    }

    // Stable merge sort of row positions; takes the right-hand row first only
    // when compare says it is strictly smaller, and never leaves its bounds
    // whatever compare answers.
    void Sort(SortableRows::CompareFn compare, std::intptr_t param) {
        // The merge works on `order`, a list of old positions, and leaves rows_ untouched until it
        // is done, so compare sees the data words in place. With fewer than two rows compare is
        // not called and no signal goes out.
        const std::size_t n = rows_.size();
        if (n < 2)
            return;
        std::vector<std::size_t> order(n), buffer(n);
        for (std::size_t i = 0; i < n; ++i)
            order[i] = i;
        // Bottom-up merge: sorted runs of `width` rows are joined in pairs. With n = 5 the widths
        // are 1, 2 and 4; in the last pass lo = 0, mid = 4 and hi = 5, so a run of four meets a
        // run of one.
        for (std::size_t width = 1; width < n; width *= 2) {
            for (std::size_t lo = 0; lo < n; lo += 2 * width) {
                // Clamping to n covers the short tail: with no right-hand run mid equals hi, and
                // the left run is copied as it is.
                const std::size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
                std::size_t i = lo, j = mid, k = lo;
                while (i < mid && j < hi)
                    buffer[k++] = compare(rows_[order[j]].data, rows_[order[i]].data, param) < 0
                                      ? order[j++]
                                      : order[i++];
                while (i < mid)
                    buffer[k++] = order[i++];
                while (j < hi)
                    buffer[k++] = order[j++];
            }
            order.swap(buffer);
        }

        // Must go out before rows_ changes: the selection model answers it by saving its selection
        // as persistent indexes, which are remapped below.
        Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        // The inverse of `order`, from old to new position: order {2, 0, 1} gives newPosition {1,
        // 2, 0}.
        std::vector<int> newPosition(n);
        std::vector<Row> sorted;
        sorted.reserve(n);
        for (std::size_t pos = 0; pos < n; ++pos) {
            newPosition[order[pos]] = static_cast<int>(pos);
            sorted.push_back(std::move(rows_[order[pos]]));
        }
        rows_.swap(sorted);
        // Selection and current row travel with their rows.
        const QModelIndexList before = persistentIndexList();
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& idx : before)
            after.append(index(newPosition[static_cast<std::size_t>(idx.row())], idx.column()));
        changePersistentIndexList(before, after);
        RebuildIndex();
        Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }

  private:
    // Takes a full pass over the rows, which is why UpdateIndexFor avoids it for appended rows:
    // filling n new rows would otherwise cost n passes.
    void RebuildIndex() {
        byMac_.clear();
        byMac_.reserve(rows_.size());
        for (int row = 0; row < Count(); ++row) {
            const std::string& mac = At(row).texts[devlink::kListColMac];
            if (!mac.empty())
                byMac_.emplace(MacKey(mac), row);  // emplace keeps the first row of a key
        }
    }

    // A MAC cell changed. Filling the MAC of a freshly appended row (the
    // refresh's insert path) only adds a key; anything else may have moved
    // the first row of a key, so the index is rebuilt.
    void UpdateIndexFor(int row, bool hadKey) {
        const std::string& mac = At(row).texts[devlink::kListColMac];
        if (row == Count() - 1 && !hadKey) {
            if (!mac.empty())
                byMac_.emplace(MacKey(mac), row);
            return;
        }
        RebuildIndex();
    }

    // In display order: the row numbers used by the model, the view and byMac_ are positions in
    // this vector.
    std::vector<Row> rows_;
    std::unordered_map<std::string, int> byMac_;
    // Duplicate address text -> the note naming its holders.
    std::unordered_map<std::string, std::string> duplicates_;
};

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
    // Has to come before the header sizing and the selectionModel() connection: the header has no
    // sections without a model, and setModel replaces the selection model.
    setModel(model_);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(false);
    // A cut text ends in "…" (its tooltip holds it whole); the columns fit
    // their content on the first fill, so numbers and addresses are not cut.
    setTextElideMode(Qt::ElideRight);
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
    // Moving is only visual: sectionClicked passes the logical column, so a dragged column still
    // sorts by its own texts.
    header->setSectionsMovable(true);
    SetUpMenus();

    connect(header, &QHeaderView::sectionClicked, this, &DeviceListView::OnColumnClickList);
    connect(this, &QAbstractItemView::doubleClicked, this, &DeviceListView::OnDblClkList);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &DeviceListView::OnItemChangedList);
    connect(model_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                // Text writes emit dataChanged too, with DisplayRole or with no role list, and
                // must not resend the addresses; only an explicit check-state role counts.
                if (roles.contains(Qt::CheckStateRole))
                    OnItemChangedList();
            });
}

DeviceListView::~DeviceListView() = default;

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

int DeviceListView::SelectedRow() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    int first = -1;
    for (const QModelIndex& idx : rows)
        if (first < 0 || idx.row() < first)
            first = idx.row();
    return first;
}

// A row out of range clears the selection. OnItemChangedList then finds no row and sends nothing,
// so the addresses sent last stand.
void DeviceListView::SelectRow(int row) {
    if (model_->Valid(row))
        selectRow(row);
    else
        clearSelection();
}

std::uintptr_t DeviceListView::ItemData(int row) const {
    return model_->Valid(row) ? model_->At(row).data : 0;
}

void DeviceListView::SetItemData(int row, std::uintptr_t data) {
    model_->SetData(row, data);
}

void DeviceListView::SetDuplicateAddresses(
    const std::vector<devlink::DuplicateAddress>& duplicates) {
    std::unordered_map<std::string, std::string> notes;
    for (const devlink::DuplicateAddress& d : duplicates)
        notes.emplace(d.ip, devlink::DuplicateAddressNote(d));
    model_->SetDuplicates(std::move(notes));
}

bool DeviceListView::IsDuplicateAddress(int row) const {
    return model_->IsDuplicate(row);
}

void DeviceListView::SortItems(CompareFn compare, std::intptr_t param) {
    model_->Sort(compare, param);
}

// An empty function brings the default back, so OnDblClkList can call opener_ without a test.
void DeviceListView::SetUrlOpener(UrlOpener opener) {
    opener_ = opener ? std::move(opener) : UrlOpener(OpenWithXdgOpen);
}

void DeviceListView::OnColumnClickList(int column) {
    if (column == devlink::kListColNo) {
        // One item-changed run for the whole inversion instead of one per row.
        {
            // The blocker silences the model towards the view as well, so the one signal after
            // this scope has to cover every row. It must be gone before that emit, or the signal
            // is lost.
            const QSignalBlocker block(model_);
            for (int row = 0; row < RowCount(); ++row)
                SetChecked(row, !IsChecked(row));
        }
        if (RowCount() > 0)
            Q_EMIT model_->dataChanged(model_->index(0, 0), model_->index(RowCount() - 1, 0),
                                       {Qt::CheckStateRole});
        return;
    }
    if (column < 0 || column >= devlink::kListColumnCount)
        return;
    // The flag is shared by all columns and flips on each sort click: after an ascending sort by
    // IP, a first click on Version sorts descending.
    g_bSortAscending = !g_bSortAscending;
    CSortClass sorter(*this, column);
    sorter.Sort(g_bSortAscending, SortTypeForColumn(column));
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setSortIndicator(
        column, g_bSortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
    ApplyFilter();
}

void DeviceListView::OnDblClkList() {
    const int row = SelectedRow();
    if (row < 0)
        return;
    opener_("http://" + ColumnText(row, devlink::kListColIp).substr(0, kAddressTextMax));
}

// Runs for a change of selection and of a check box. Setting the check mark of another row
// therefore sends the selected row's addresses again, not those of the changed row.
void DeviceListView::OnItemChangedList() {
    const int row = SelectedRow();
    if (row < 0)
        return;
    auto cell = [&](int column) {
        return Decode(ColumnText(row, column).substr(0, kAddressTextMax));
    };
    Q_EMIT AddressesOfSelectedRow(cell(devlink::kListColIp), cell(devlink::kListColMask),
                                  cell(devlink::kListColGateway));
}

}  // namespace kelmora::app
