// The rows behind the device list: fifteen byte-exact texts, a check box and
// a sort word per row, and an index from the upper-cased MAC text to the
// first row holding it.
//
// A refresh tick changes many rows at once. Between BeginBatch and EndBatch
// the rows Qt knows stay where they are: a deleted row is only marked, a new
// row is appended out of Qt's sight, and no per-cell signal is sent. EndBatch
// then removes the marked rows in runs, announces the new rows as one range
// and repaints once, so a tick costs time linear in the rows whatever it
// inserts or deletes. Row numbers given to callers are always the rows as
// they are after the operations so far (marked rows do not count).
#pragma once

#include "app/sortclass.h"
#include "devlink/list_rows.h"

#include <QAbstractTableModel>
#include <QColor>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelmora::app {

// The upper-cased MAC text a row is found by.
std::string MacKey(std::string_view text);
// A cell's bytes for display: UTF-8 when valid, otherwise one character per byte.
QString DecodeCellText(const std::string& bytes);

class DeviceListModel : public QAbstractTableModel {
  public:
    struct Row {
        std::array<std::string, devlink::kListColumnCount> texts;
        bool checked = false;
        std::uintptr_t data = 0;
        bool removed = false;  // marked by a delete inside a batch
    };

    using QAbstractTableModel::QAbstractTableModel;

    // --- Qt's side: the rows the view knows ---
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // --- the list's side: rows as the operations so far left them ---
    bool Valid(int row) const { return row >= 0 && row < Count(); }
    int Count() const { return static_cast<int>(rows_.size()) - removedCount_; }
    const Row& At(int row) const { return rows_[Physical(row)]; }
    int Insert(int row);
    void Delete(int row);
    void Clear();
    void SetText(int row, int column, std::string_view text);
    void SetChecked(int row, bool checked);
    void SetData(int row, std::uintptr_t data);
    int Find(std::string_view mac) const;
    // Stable merge sort of the rows by compare (CSortClass's comparison).
    void Sort(SortableRows::CompareFn compare, std::intptr_t param);

    void BeginBatch();
    // Returns the number of rows appended in the batch.
    int EndBatch();
    bool InBatch() const { return batch_; }

    // Rows whose IP text is a key are marked; the value is the tooltip.
    void SetDuplicates(std::unordered_map<std::string, std::string> duplicates);
    bool IsDuplicate(int row) const;
    bool SameDuplicates(const std::unordered_map<std::string, std::string>& d) const {
        return d == duplicates_;
    }
    // Rows no longer live (the scan has stopped): State drawn grey.
    void SetStale(bool stale);
    bool Stale() const { return stale_; }

  private:
    size_t Physical(int row) const;
    int Logical(size_t physical) const;
    // Alive counts over the rows Qt knows, for the two conversions above;
    // built at the first delete of a batch.
    void BuildAliveTree();
    void AliveAdd(size_t physical, int delta);
    int AlivePrefix(size_t physical) const;  // alive rows in [0, physical]
    void RebuildIndex();
    void Changed(int physical, int column, bool wholeRow);

    std::vector<Row> rows_;
    std::unordered_map<std::string, size_t> byMac_;  // key -> physical row
    std::unordered_map<std::string, std::string> duplicates_;
    bool stale_ = false;

    bool batch_ = false;
    bool batchDirty_ = false;
    size_t shown_ = 0;  // rows Qt knows (all of them outside a batch)
    int removedCount_ = 0;
    std::vector<int> alive_;  // Fenwick tree over [0, shown_)
};

}  // namespace kelmora::app
