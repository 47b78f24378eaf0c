/*
 * Shows the journal as a filtered table, newest record on top, and keeps it current by polling.
 * Each poll hands its lines to the model, which turns them into rows with ready-made texts; rows_
 * holds them oldest first, while shown_ holds the indexes of those that pass the filter. The table
 * reads shown_ backwards, so new records are appended to both vectors yet appear at the top. An
 * edit in a filter widget builds a new filter and runs it over all rows.
 */
#include "app/history_panel.h"

#include "core/journal_events.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace kelmora::app {

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

QLineEdit* FilterEdit(QWidget* parent, const char* name, const QString& placeholder) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setPlaceholderText(placeholder);
    edit->setClearButtonEnabled(true);
    return edit;
}

// Brings a typed MAC part to the spelling looked for in the journal line: 02:ab becomes 02-AB.
std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
        else if (c == ':')
            c = '-';
    return text;
}

}  // namespace

// The cell texts are made once here, so drawing the cells needs no JSON work. They are read from
// line.record first, because the record is moved into the row at the end.
HistoryModel::Row HistoryModel::MakeRow(core::JournalLine line) const {
    Row row;
    row.texts[kTime] = Q(core::JournalLocalTime(line.record));
    row.texts[kCategory] = Q(line.record.value("category", ""));
    row.texts[kType] = Q(line.record.value("type", ""));
    row.texts[kResult] = Q(line.record.value("result", ""));
    row.texts[kDevice] = Q(line.record.value("device", ""));
    row.texts[kDetails] =
        Q(core::JournalDetailsText(line.record.value("details", nlohmann::json::object())));
    row.line = std::move(line.text);
    row.record = std::move(line.record);
    return row;
}

// A MAC part is looked for in the whole written line, not just in the device field, so a MAC
// inside the details matches too.
bool HistoryModel::Passes(const Row& row) const {
    if (!devicePart_.empty() && row.line.find(devicePart_) == std::string::npos)
        return false;
    return core::JournalLinePasses(row.line, row.record, filter_);
}

// Needed after rows_ was rebuilt or the filter changed, since the indexes in shown_ are stale
// then. Going through rows_ in order keeps shown_ ascending, which ShownRow relies on for newest
// first.
void HistoryModel::Refilter() {
    beginResetModel();
    shown_.clear();
    for (size_t i = 0; i < rows_.size(); ++i)
        if (Passes(rows_[i]))
            shown_.push_back(i);
    endResetModel();
}

void HistoryModel::Reset(std::vector<core::JournalLine> lines) {
    rows_.clear();
    // Lines come oldest first, so the excess is skipped at the front: of 200005 lines the first 5
    // are left out.
    const size_t skip = lines.size() > kMaxRecords ? lines.size() - kMaxRecords : 0;
    rows_.reserve(lines.size() - skip);
    for (size_t i = skip; i < lines.size(); ++i)
        rows_.push_back(MakeRow(std::move(lines[i])));
    Refilter();
}

void HistoryModel::Append(std::vector<core::JournalLine> lines) {
    if (lines.empty())
        return;
    // Dropping rows at the front shifts the indexes in shown_, so the whole model is rebuilt
    // through Reset, which does the trimming.
    if (rows_.size() + lines.size() > kMaxRecords) {
        // Rare: the oldest go, and the rows are numbered anew.
        std::vector<core::JournalLine> all;
        for (Row& r : rows_)
            all.push_back({std::move(r.line), std::move(r.record)});
        for (core::JournalLine& l : lines)
            all.push_back(std::move(l));
        Reset(std::move(all));
        return;
    }
    // rows_ may grow before beginInsertRows because the view counts by shown_; the new indexes
    // wait in fresh until the insertion is announced.
    std::vector<size_t> fresh;
    for (core::JournalLine& l : lines) {
        rows_.push_back(MakeRow(std::move(l)));
        if (Passes(rows_.back()))
            fresh.push_back(rows_.size() - 1);
    }
    if (fresh.empty())
        return;
    // Newest first: new records come in at the top.
    beginInsertRows({}, 0, int(fresh.size()) - 1);
    // Appended at the end, which ShownRow reads as the top: with 10 shown and 3 fresh, row 0 is
    // shown_[12] and the former row 0 becomes row 3.
    shown_.insert(shown_.end(), fresh.begin(), fresh.end());
    endInsertRows();
}

void HistoryModel::SetFilter(const core::JournalFilter& filter) {
    filter_ = filter;
    devicePart_.clear();
    // NormalMac gives nothing for text that is no whole MAC. Such text is kept in devicePart_ and
    // taken out of filter_, so that JournalLinePasses does not test it as a device; filter() then
    // returns an empty device.
    if (!filter_.device.empty() && core::NormalMac(filter_.device).empty()) {
        devicePart_ = Upper(filter_.device);
        filter_.device.clear();
    }
    Refilter();
}

int HistoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(shown_.size());
}

int HistoryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(shown_.size()))
        return {};
    const Row& row = ShownRow(index.row());
    if (role == Qt::DisplayRole)
        return row.texts[index.column()];
    if (role == Qt::ToolTipRole) {
        // Who wrote it: the window and veyractl both record a request, and
        // the rows alone look alike.
        const nlohmann::json& r = row.record;
        QString source = QStringLiteral("%1 (pid %2), %3@%4")
                             .arg(Q(r.value("program", "")))
                             .arg(r.value("pid", 0))
                             .arg(Q(r.value("user", "")), Q(r.value("host", "")));
        if (!r.value("adapter", "").empty())
            source += QStringLiteral(", ") + Q(r.value("adapter", ""));
        return source + QLatin1Char('\n') + row.texts[kDetails];
    }
    // The colour goes by the row's stored texts, so it applies to every cell of the row, not only
    // the one that says failed.
    if (role == Qt::ForegroundRole && (row.texts[kCategory] == QLatin1String("error") ||
                                       row.texts[kResult] == QLatin1String("failed") ||
                                       row.texts[kResult] == QLatin1String("refused")))
        return QColor(190, 30, 30);
    return {};
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // In the order of Column. The macro only marks the titles for translation; tr() looks them up
    // on each call, under the same context name.
    static const char* const kTitles[] = {
        QT_TRANSLATE_NOOP("kelmora::app::HistoryPanel", "Time"),
        QT_TRANSLATE_NOOP("kelmora::app::HistoryPanel", "Category"),
        QT_TRANSLATE_NOOP("kelmora::app::HistoryPanel", "Event"),
        QT_TRANSLATE_NOOP("kelmora::app::HistoryPanel", "Result"),
        QT_TRANSLATE_NOOP("kelmora::app::HistoryPanel", "Device"),
        QT_TRANSLATE_NOOP("kelmora::app::HistoryPanel", "Details")};
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < kColumnCount)
        return HistoryPanel::tr(kTitles[section]);
    return {};
}

HistoryPanel::HistoryPanel(std::string journalPath, int pollMs, QWidget* parent)
    : QWidget(parent), follower_(std::move(journalPath)) {
    setObjectName(QStringLiteral("history"));
    model_ = new HistoryModel();
    model_->setParent(this);
    device_ = FilterEdit(this, "historyDevice", tr("Device (MAC)"));
    category_ = new QComboBox(this);
    category_->setObjectName(QStringLiteral("historyCategory"));
    // The empty data stands for no category filter; ShowDevice relies on this item being at index
    // 0.
    category_->addItem(tr("All categories"), QString());
    for (auto c : {core::JournalCategory::kChange, core::JournalCategory::kDevice,
                   core::JournalCategory::kAccess, core::JournalCategory::kError})
        category_->addItem(QString::fromLatin1(core::CategoryName(c)),
                           QString::fromLatin1(core::CategoryName(c)));
    text_ = FilterEdit(this, "historyText", tr("Text"));
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("historyCount"));
    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("historyProblem"));
    problem_->setStyleSheet(QStringLiteral("color: #b71c1c"));
    problem_->hide();
    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("historyTable"));
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
    table_->horizontalHeader()->setStretchLastSection(true);
    const int digit = table_->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    // In digit widths, for the first five columns; Details takes the space that is left.
    const int widths[] = {20, 8, 17, 10, 19};
    for (int c = 0; c < 5; ++c)
        table_->setColumnWidth(c, widths[c] * digit);

    auto* filters = new QHBoxLayout();
    filters->addWidget(device_, 2);
    filters->addWidget(category_, 1);
    filters->addWidget(text_, 3);
    filters->addWidget(count_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(filters);
    layout->addWidget(problem_);
    layout->addWidget(table_, 1);

    // Connected after the combo box is filled, so that adding its items does not run the filter.
    connect(device_, &QLineEdit::textChanged, this, [this] { FilterChanged(); });
    connect(text_, &QLineEdit::textChanged, this, [this] { FilterChanged(); });
    connect(category_, &QComboBox::currentIndexChanged, this, [this] { FilterChanged(); });
    auto showCount = [this] {
        count_->setText(tr("%1 of %2").arg(model_->ShownCount()).arg(model_->TotalCount()));
    };
    connect(model_, &QAbstractItemModel::rowsInserted, this, showCount);
    connect(model_, &QAbstractItemModel::modelReset, this, showCount);
    // Comes after the connections, so the signals of the first load reach the count label.
    Poll();
    if (pollMs > 0) {
        poll_ = new QTimer(this);
        connect(poll_, &QTimer::timeout, this, [this] { Poll(); });
        poll_->start(pollMs);
    }
}

void HistoryPanel::Poll() {
    bool restart = false;
    std::string error;
    std::vector<core::JournalLine> lines = follower_.Poll(&restart, &error);
    problem_->setVisible(!error.empty());
    problem_->setText(QString::fromStdString(error));
    // On a restart the lines are the whole journal again; appending them would show records twice.
    if (restart)
        model_->Reset(std::move(lines));
    else
        model_->Append(std::move(lines));
}

void HistoryPanel::ShowDevice(const QString& mac) {
    // Each widget that really changes runs FilterChanged at once, so the table may be filtered up
    // to three times; the last run has all the new values.
    category_->setCurrentIndex(0);
    text_->clear();
    device_->setText(mac);
}

void HistoryPanel::FilterChanged() {
    core::JournalFilter f;
    f.device = device_->text().trimmed().toStdString();
    f.text = text_->text().toStdString();
    if (const QString c = category_->currentData().toString(); !c.isEmpty())
        f.category = core::ParseCategory(c.toStdString());
    model_->SetFilter(f);
}

}  // namespace kelmora::app
