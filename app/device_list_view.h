// The device list of the main window (control 1000): one row per device heard,
// fifteen columns of 8-bit texts, a check box in front of every row.
//
// Cell texts are kept as the raw bytes the refresh cycle wrote, so that what is
// read back (MAC column for reports, IP column for the browser) is byte-exact;
// only the display decodes them (UTF-8 when valid, otherwise one character per
// byte).
#pragma once

#include "app/sortclass.h"
#include "devlink/duplicate_addresses.h"
#include "devlink/list_rows.h"

#include <QColor>
#include <QString>
#include <QTableView>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QMenu;
namespace kelmora::app {

class DeviceListModel;

// Widths of the columns (hidden ones given as 0 in every vector) that fit
// `room` pixels where they can: each column its own width, or its content
// where wider. When that is too wide, columns give up their padding (down to
// their content); when that is still too wide, the free-text columns
// (`elidable`) are cut to one common cap, never below `minimum`, so that a
// long text in one of them does not push the others out of sight. A cut text
// ends in "…" and its tooltip holds it whole.
std::vector<int> FitColumnWidths(const std::vector<int>& own, const std::vector<int>& content,
                                 const std::vector<bool>& elidable, int room, int minimum);

class DeviceListView : public QTableView, public SortableRows, public devlink::DeviceRows {
    Q_OBJECT
  public:
    static constexpr int kControlId = 1000;
    // Columns are numbered as devlink::ListColumn (devlink/list_rows.h).

    // Width in pixels of each column, in final order.
    static int ColumnWidth(int column);

    // Text and background colours of a row by its State (column 13) text:
    // red on pale when it holds "FAIELD" anywhere (case-sensitive), else black
    // on pale.
    static bool IsFailedState(std::string_view stateText);
    static QColor TextColour(std::string_view stateText);
    static QColor BackgroundColour();

    explicit DeviceListView(QWidget* parent = nullptr);
    ~DeviceListView() override;

    // Rows. Out-of-range rows read as empty/unchecked and are ignored on write.
    int RowCount() const override;
    // Inserts an empty, unchecked row before `row` (clamped to 0..RowCount());
    // returns the index it got.
    int InsertRow(int row) override;
    void DeleteRow(int row) override;
    void DeleteAllRows();
    // A refresh tick's changes, shown together at its end (the rows Qt knows
    // stay put meanwhile): the tick costs time linear in the rows.
    void BeginBatch();
    // Rows appended by the batch clear the sort arrow: they stand at the end.
    void EndBatch();
    void ClearSortIndicator();
    // Rows no longer live (the scan has stopped): their State is drawn grey.
    void SetStale(bool stale);
    bool Stale() const;

    std::string ColumnText(int row, int column) const override;
    void SetText(int row, int column, std::string_view text) override;

    bool IsChecked(int row) const;
    void SetChecked(int row, bool checked);

    // Index of the first row whose MAC column equals `mac` ignoring ASCII
    // letter case, or -1. Kept in a hash index, so it costs O(1) per lookup
    // whatever the list size.
    int FindRowByMac(std::string_view mac) const override;

    // Marks the rows whose IP text is one of these addresses: a warning icon
    // and bold text in the IP cell, and a tooltip naming the holders. The
    // row's colours (red for "FAIELD") stay. Replaces the previous marks.
    void SetDuplicateAddresses(const std::vector<devlink::DuplicateAddress>& duplicates);
    bool IsDuplicateAddress(int row) const;

    // First selected row, or -1.
    int SelectedRow() const;
    void SelectRow(int row);

    // Header-click behaviour: column 0 inverts the check box of every row the
    // filter shows (hidden rows keep theirs); any other
    // column inverts the shared direction flag and sorts by that column
    // (type 2 for the IP column, 1 for the version column, 3 otherwise).
    void OnColumnClickList(int column);
    // Double-click behaviour: opens "http://" + the selected row's IP text.
    void OnDblClkList();

    // Sort type used for a header click on `column`.
    static int SortTypeForColumn(int column);

    // How a web address is opened; by default `xdg-open URL` as an argument
    // vector (no shell). Tests replace it to record the address.
    using UrlOpener = std::function<void(const std::string& url)>;
    void SetUrlOpener(UrlOpener opener);

    // SortableRows, used by CSortClass.
    std::uintptr_t ItemData(int row) const override;
    void SetItemData(int row, std::uintptr_t data) override;
    void SortItems(CompareFn compare, std::intptr_t param) override;

    // Shows only the rows whose MAC, IP, model, version or location holds
    // `text` (ignoring case); empty shows every row. The filter stays across
    // refreshes: ApplyFilter() runs it again on the rows as they are now.
    void SetFilter(const QString& text);
    QString Filter() const { return filter_; }
    void ApplyFilter();
    int ShownRowCount() const;
    // The first time the list holds rows after construction or
    // RecheckColumnWidths(), sizes the columns by FitColumnWidths to their
    // content and the list's width; widths kept from an earlier run stand
    // unless an address, number or state no longer fits in them.
    void FitColumnsOnFirstFill();
    // Widths the operator set (remembered from an earlier run) stand while
    // the content fits them.
    void KeepColumnWidths() { fitted_ = true; }
    void RecheckColumnWidths() { checkPending_ = true; }
    // True when a column that is never cut on purpose (not a free text) is
    // narrower than the content it shows now (marks included).
    bool ColumnContentCut() const;
    // The row menu's copies: to the clipboard.
    void CopyCell(int row, int column) const;
    void CopyRow(int row) const;
    // The right-click menu of a row: Copy MAC, Copy IP, Copy row, Open web
    // page, Show history.
    QMenu* RowMenu(int row);

  Q_SIGNALS:
    // After every filter run: rows shown and rows held.
    void RowsShown(int shown, int total);
    // Item changed (selection or check box): the first selected row's IP,
    // mask and gateway texts (columns 2, 3, 4, at most 31 bytes each). The
    // window parses them with ParseDottedOctets and fills 1002, 1009, 1011.
    void AddressesOfSelectedRow(const QString& ip, const QString& mask, const QString& gateway);
    // The row menu's "Show history": the journal's records of the row's device.
    void HistoryAsked(const QString& mac);

  private:
    void OnItemChangedList();
    void SetUpMenus();
    QString filter_;
    // The width a column's content needs, with room for the marks (icon,
    // bold text) of the duplicate-address and late cells.
    int ContentWidth(int column) const;
    bool fitted_ = false;
    bool checkPending_ = true;

    DeviceListModel* model_;
    UrlOpener opener_;
};

}  // namespace kelmora::app
