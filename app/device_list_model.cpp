#include "app/device_list_model.h"

#include "app/device_list_view.h"

#include <QApplication>
#include <QFont>
#include <QStringDecoder>
#include <QStyle>

#include <algorithm>

namespace kelmora::app {

namespace {

// Final column order; the header texts keep their trailing blanks.
constexpr std::array<const char*, devlink::kListColumnCount> kHeaders{
    QT_TRANSLATE_NOOP("kelmora::app::DeviceListView", "No"),
    QT_TRANSLATE_NOOP("kelmora::app::DeviceListView", "MAC Address "),
    QT_TRANSLATE_NOOP("kelmora::app::DeviceListView", "IP Address "),
    QT_TRANSLATE_NOOP("kelmora::app::DeviceListView", "Mask Address "),
    QT_TRANSLATE_NOOP("kelmora::app::DeviceListView", "Gateway "),
    QT_TRANSLATE_NOOP("kelmora::app::DeviceListView", "Model "),
    QT_TRANSLATE_NOOP("kelmora::app::DeviceListView", "Version "),
    QT_TRANSLATE_NOOP("kelmora::app::DeviceListView", "S-Ring "),
    QT_TRANSLATE_NOOP("kelmora::app::DeviceListView", "Ring "),
    QT_TRANSLATE_NOOP("kelmora::app::DeviceListView", "Order "),
    QT_TRANSLATE_NOOP("kelmora::app::DeviceListView", "Port "),
    QT_TRANSLATE_NOOP("kelmora::app::DeviceListView", "Location "),
    QT_TRANSLATE_NOOP("kelmora::app::DeviceListView", "Mac address "),
    QT_TRANSLATE_NOOP("kelmora::app::DeviceListView", "State "),
    QT_TRANSLATE_NOOP("kelmora::app::DeviceListView", "DeviceType")};

QFont BoldFont() {
    QFont bold;
    bold.setBold(true);
    return bold;
}

}  // namespace

std::string MacKey(std::string_view text) {
    std::string key(text);
    for (char& c : key)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return key;
}

QString DecodeCellText(const std::string& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = utf8(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (!utf8.hasError())
        return s;
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

int DeviceListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(shown_);
}

int DeviceListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : devlink::kListColumnCount;
}

QVariant DeviceListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || static_cast<size_t>(index.row()) >= shown_)
        return {};
    const Row& row = rows_[static_cast<size_t>(index.row())];
    const int column = index.column();
    const std::string& state = row.texts[devlink::kListColState];
    const bool late = DeviceListView::IsFailedState(state);
    switch (role) {
        case Qt::DisplayRole:
            return DecodeCellText(row.texts[static_cast<size_t>(column)]);
        case Qt::CheckStateRole:
            if (column == 0)
                return row.checked ? Qt::Checked : Qt::Unchecked;
            return {};
        case Qt::ForegroundRole:
            // Once the scan has stopped nothing is current: State turns grey.
            if (stale_ && column == devlink::kListColState)
                return QColor(128, 128, 128);
            return DeviceListView::TextColour(state);
        case Qt::BackgroundRole:
            return DeviceListView::BackgroundColour();
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
        default:
            break;
    }
    // A late row carries a marker besides its colour: a warning icon and
    // bold text in State, readable without telling the colours apart.
    if (column == devlink::kListColState && late) {
        if (role == Qt::DecorationRole)
            return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
        if (role == Qt::FontRole)
            return BoldFont();
        if (role == Qt::ToolTipRole)
            return DeviceListView::tr("Late: no answer within the warning time");
    }
    const bool duplicateCell = column == devlink::kListColIp && !duplicates_.empty() &&
                               duplicates_.count(row.texts[devlink::kListColIp]) > 0;
    // A cut text ends in "…"; the tooltip holds it whole.
    if (role == Qt::ToolTipRole && !duplicateCell) {
        const auto& text = row.texts[static_cast<size_t>(column)];
        return text.empty() ? QVariant() : QVariant(DecodeCellText(text));
    }
    // A duplicate address: a warning icon, bold text and a tooltip naming
    // its holders, in the IP cell only; the row keeps its colours.
    if (!duplicateCell)
        return {};
    switch (role) {
        case Qt::DecorationRole:
            return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
        case Qt::ToolTipRole:
            return QString::fromStdString(duplicates_.at(row.texts[devlink::kListColIp]));
        case Qt::FontRole:
            return BoldFont();
        default:
            return {};
    }
}

bool DeviceListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || index.column() != 0 || batch_ || !Valid(index.row()))
        return false;
    SetChecked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags DeviceListModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == 0)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant DeviceListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && section >= 0 && section < devlink::kListColumnCount) {
        if (role == Qt::DisplayRole)
            return DeviceListView::tr(kHeaders[static_cast<size_t>(section)]);
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

void DeviceListModel::SetDuplicates(std::unordered_map<std::string, std::string> duplicates) {
    if (duplicates == duplicates_)
        return;
    duplicates_ = std::move(duplicates);
    if (shown_ > 0)
        Q_EMIT dataChanged(index(0, devlink::kListColIp),
                           index(static_cast<int>(shown_) - 1, devlink::kListColIp));
}

bool DeviceListModel::IsDuplicate(int row) const {
    return Valid(row) && duplicates_.count(At(row).texts[devlink::kListColIp]) != 0;
}

void DeviceListModel::SetStale(bool stale) {
    if (stale == stale_)
        return;
    stale_ = stale;
    if (shown_ > 0)
        Q_EMIT dataChanged(index(0, devlink::kListColState),
                           index(static_cast<int>(shown_) - 1, devlink::kListColState));
}

// --- rows ---

int DeviceListModel::Insert(int row) {
    row = std::clamp(row, 0, Count());
    if (batch_ && row == Count()) {
        // Out of Qt's sight until EndBatch; an empty MAC is not indexed.
        rows_.emplace_back();
        return row;
    }
    if (batch_) {  // inserting before the end moves rows: settle the batch first
        EndBatch();
        const int at = Insert(row);
        BeginBatch();
        return at;
    }
    beginInsertRows({}, row, row);
    rows_.insert(rows_.begin() + row, Row{});
    shown_ = rows_.size();
    endInsertRows();
    if (row != Count() - 1)
        RebuildIndex();
    return row;
}

void DeviceListModel::Delete(int row) {
    if (!Valid(row))
        return;
    const size_t p = Physical(row);
    if (batch_ && p < shown_) {
        if (alive_.empty())
            BuildAliveTree();
        Row& r = rows_[p];
        r.removed = true;
        auto it = byMac_.find(MacKey(r.texts[devlink::kListColMac]));
        if (it != byMac_.end() && it->second == p)
            byMac_.erase(it);
        AliveAdd(p, -1);
        ++removedCount_;
        return;
    }
    if (batch_) {  // a row appended in this batch: settle it first
        EndBatch();
        Delete(row);
        BeginBatch();
        return;
    }
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    shown_ = rows_.size();
    endRemoveRows();
    RebuildIndex();
}

void DeviceListModel::Clear() {
    if (batch_)
        EndBatch();
    if (rows_.empty())
        return;
    beginResetModel();
    rows_.clear();
    byMac_.clear();
    shown_ = 0;
    endResetModel();
}

void DeviceListModel::SetText(int row, int column, std::string_view text) {
    if (!Valid(row) || column < 0 || column >= devlink::kListColumnCount)
        return;
    const size_t p = Physical(row);
    std::string& cell = rows_[p].texts[static_cast<size_t>(column)];
    if (cell == text)
        return;  // the refresh rewrites most cells unchanged every tick
    if (column == devlink::kListColMac) {
        const std::string before = MacKey(cell), after = MacKey(text);
        cell.assign(text);
        if (before != after) {
            auto it = byMac_.find(before);
            if (it != byMac_.end() && it->second == p)
                byMac_.erase(it);
            // A key held by an earlier row keeps that row; only a row after
            // every other holder (the refresh's new last row) is added here.
            if (!after.empty()) {
                auto held = byMac_.find(after);
                if (held == byMac_.end())
                    byMac_.emplace(after, p);
                else if (held->second > p)
                    RebuildIndex();
            }
            if (!before.empty() && !batch_)
                RebuildIndex();  // another row may now be the first holder
        }
    } else {
        cell.assign(text);
    }
    Changed(static_cast<int>(p), column, column == devlink::kListColState);
}

void DeviceListModel::SetChecked(int row, bool checked) {
    if (!Valid(row))
        return;
    const size_t p = Physical(row);
    Row& r = rows_[p];
    if (r.checked == checked)
        return;
    r.checked = checked;
    if (batch_)
        batchDirty_ = true;
    else
        Q_EMIT dataChanged(index(static_cast<int>(p), 0), index(static_cast<int>(p), 0),
                           {Qt::CheckStateRole});
}

void DeviceListModel::SetData(int row, std::uintptr_t data) {
    if (Valid(row))
        rows_[Physical(row)].data = data;
}

int DeviceListModel::Find(std::string_view mac) const {
    auto it = byMac_.find(MacKey(mac));
    if (it == byMac_.end() || rows_[it->second].removed)
        return -1;
    return Logical(it->second);
}

void DeviceListModel::Changed(int physical, int column, bool wholeRow) {
    if (batch_) {
        batchDirty_ = true;
        return;
    }
    if (wholeRow)  // colours and marker of the whole row follow State
        Q_EMIT dataChanged(index(physical, 0), index(physical, devlink::kListColumnCount - 1));
    else
        Q_EMIT dataChanged(index(physical, column), index(physical, column), {Qt::DisplayRole});
}

void DeviceListModel::Sort(SortableRows::CompareFn compare, std::intptr_t param) {
    if (batch_) {
        EndBatch();
        Sort(compare, param);
        BeginBatch();
        return;
    }
    const size_t n = rows_.size();
    if (n < 2)
        return;
    // Takes the right-hand row first only when compare says it is strictly
    // smaller, and never leaves its bounds whatever compare answers.
    std::vector<size_t> order(n), buffer(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = i;
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            const size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            size_t i = lo, j = mid, k = lo;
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

    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> newPosition(n);
    std::vector<Row> sorted;
    sorted.reserve(n);
    for (size_t pos = 0; pos < n; ++pos) {
        newPosition[order[pos]] = static_cast<int>(pos);
        sorted.push_back(std::move(rows_[order[pos]]));
    }
    rows_.swap(sorted);
    // Selection and current row travel with their rows.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& idx : before)
        after.append(index(newPosition[static_cast<size_t>(idx.row())], idx.column()));
    changePersistentIndexList(before, after);
    RebuildIndex();
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// --- batches ---

void DeviceListModel::BeginBatch() {
    if (batch_)
        return;
    batch_ = true;
    batchDirty_ = false;
    removedCount_ = 0;
    alive_.clear();
}

int DeviceListModel::EndBatch() {
    if (!batch_)
        return 0;
    batch_ = false;
    const bool removed = removedCount_ > 0;
    // The marked rows leave in runs, the last run first, so that each
    // announced range is where the view still has it.
    for (size_t end = shown_; end > 0;) {
        if (!rows_[end - 1].removed) {
            --end;
            continue;
        }
        size_t first = end - 1;
        while (first > 0 && rows_[first - 1].removed)
            --first;
        beginRemoveRows({}, static_cast<int>(first), static_cast<int>(end) - 1);
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(first),
                    rows_.begin() + static_cast<std::ptrdiff_t>(end));
        shown_ -= end - first;
        endRemoveRows();
        end = first;
    }
    removedCount_ = 0;
    alive_.clear();
    if (removed)
        RebuildIndex();
    const int appended = static_cast<int>(rows_.size() - shown_);
    if (appended > 0) {
        beginInsertRows({}, static_cast<int>(shown_), static_cast<int>(rows_.size()) - 1);
        shown_ = rows_.size();
        endInsertRows();
    }
    if (batchDirty_ && shown_ > 0)
        Q_EMIT dataChanged(index(0, 0),
                           index(static_cast<int>(shown_) - 1, devlink::kListColumnCount - 1));
    batchDirty_ = false;
    return appended;
}

size_t DeviceListModel::Physical(int row) const {
    if (removedCount_ == 0)
        return static_cast<size_t>(row);
    const int aliveKnown = static_cast<int>(shown_) - removedCount_;
    if (row >= aliveKnown)  // appended in this batch: after every marked row
        return static_cast<size_t>(row + removedCount_);
    // The (row + 1)-th alive row: descend the tree.
    size_t pos = 0;
    int rest = row + 1;
    size_t step = 1;
    while (step * 2 <= shown_)
        step *= 2;
    for (; step > 0; step /= 2) {
        if (pos + step <= shown_ && alive_[pos + step - 1] < rest) {
            pos += step;
            rest -= alive_[pos - 1];
        }
    }
    return pos;
}

int DeviceListModel::Logical(size_t physical) const {
    if (removedCount_ == 0)
        return static_cast<int>(physical);
    if (physical >= shown_)
        return static_cast<int>(physical) - removedCount_;
    return AlivePrefix(physical) - 1;
}

void DeviceListModel::BuildAliveTree() {
    // Every known row alive; the linear build of a Fenwick tree.
    alive_.assign(shown_, 0);
    for (size_t i = 1; i <= shown_; ++i) {
        alive_[i - 1] += 1;
        const size_t parent = i + (i & (~i + 1));
        if (parent <= shown_)
            alive_[parent - 1] += alive_[i - 1];
    }
}

void DeviceListModel::AliveAdd(size_t physical, int delta) {
    for (size_t i = physical + 1; i <= shown_; i += i & (~i + 1))
        alive_[i - 1] += delta;
}

int DeviceListModel::AlivePrefix(size_t physical) const {
    int sum = 0;
    for (size_t i = physical + 1; i > 0; i -= i & (~i + 1))
        sum += alive_[i - 1];
    return sum;
}

void DeviceListModel::RebuildIndex() {
    byMac_.clear();
    byMac_.reserve(rows_.size());
    for (size_t p = 0; p < rows_.size(); ++p) {
        const Row& row = rows_[p];
        if (!row.removed && !row.texts[devlink::kListColMac].empty())
            byMac_.emplace(MacKey(row.texts[devlink::kListColMac]), p);  // keeps the first row
    }
}

}  // namespace kelmora::app
