// The History tab beside the device list: the journal of this run and the
// earlier ones (every file of it, rotated ones too), newest first, filtered
// by device, category and text. It follows the journal as it is written:
// a poll each second costs one stat when nothing was added, and reads only
// the lines appended since. A lost switch stays here after it left the list.
#pragma once

#include "core/journal_follow.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QTableView;
class QTimer;

namespace kelmora::app {

class HistoryModel : public QAbstractTableModel {
  public:
    enum Column { kTime, kCategory, kType, kResult, kDevice, kDetails, kColumnCount };
    // Beyond this many records the oldest leave the model (a journal of
    // default size holds fewer).
    static constexpr size_t kMaxRecords = 200000;

    struct Row {
        std::string line;  // as written: what the text and device filters read
        nlohmann::json record;
        QString texts[kColumnCount];
    };

    // All records again (oldest first), or the ones appended.
    void Reset(std::vector<core::JournalLine> lines);
    void Append(std::vector<core::JournalLine> lines);
    // Device: a MAC (any spelling) or a part of one; category: empty for all.
    void SetFilter(const core::JournalFilter& filter);
    const core::JournalFilter& filter() const { return filter_; }
    // The record of a shown row (0 the newest).
    const Row& ShownRow(int row) const { return rows_[shown_[shown_.size() - 1 - size_t(row)]]; }
    int ShownCount() const { return int(shown_.size()); }
    int TotalCount() const { return int(rows_.size()); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    bool Passes(const Row& row) const;
    Row MakeRow(core::JournalLine line) const;
    void Refilter();

    std::vector<Row> rows_;      // oldest first
    std::vector<size_t> shown_;  // indexes into rows_, oldest first
    core::JournalFilter filter_;
    std::string devicePart_;  // a device filter that is no whole MAC, upper case
};

class HistoryPanel : public QWidget {
    Q_OBJECT
  public:
    // journalPath: core::JournalPath() for the program; pollMs 0: no timer
    // (tests call Poll).
    explicit HistoryPanel(std::string journalPath, int pollMs = 1000, QWidget* parent = nullptr);

    // Shows the records naming `mac` (the device filter), every category.
    void ShowDevice(const QString& mac);
    // Reads what the journal gained since the last poll.
    void Poll();

    HistoryModel* model() const { return model_; }
    QLineEdit* deviceFilter() const { return device_; }
    QComboBox* categoryFilter() const { return category_; }
    QLineEdit* textFilter() const { return text_; }
    QTableView* table() const { return table_; }

  private:
    void FilterChanged();

    core::JournalFollower follower_;
    HistoryModel* model_;
    QLineEdit* device_;
    QComboBox* category_;
    QLineEdit* text_;
    QLabel* count_;
    QLabel* problem_;
    QTableView* table_;
    QTimer* poll_ = nullptr;
};

}  // namespace kelmora::app
