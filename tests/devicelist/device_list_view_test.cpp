// The device list view on the offscreen platform: columns, colours, the MAC
// index across inserts, deletes and sorts, header clicks, selection and
// double click.
#include "app/device_list_view.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFont>
#include <QHeaderView>
#include <QIcon>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using kelmora::app::DeviceListView;
using kelmora::app::g_bSortAscending;

class DeviceListViewTest : public QObject {
    Q_OBJECT

    // Rows with the given MAC and IP texts.
    static void Fill(DeviceListView& v,
                     const std::vector<std::pair<std::string, std::string>>& rows) {
        for (const auto& [mac, ip] : rows) {
            // Appends and goes on with the index InsertRow returns. The number column records the
            // filling order from 1, which later shows whether whole rows moved in a sort.
            const int r = v.InsertRow(v.RowCount());
            v.SetText(r, kelmora::devlink::kListColNo, std::to_string(r + 1));
            v.SetText(r, kelmora::devlink::kListColMac, mac);
            v.SetText(r, kelmora::devlink::kListColIp, ip);
        }
    }
    // Reads one column from top to bottom in the current row order, so a sort result can be
    // compared as a whole.
    static std::vector<std::string> Column(const DeviceListView& v, int column) {
        std::vector<std::string> out;
        for (int r = 0; r < v.RowCount(); ++r)
            out.push_back(v.ColumnText(r, column));
        return out;
    }

  private Q_SLOTS:
    // Qt Test calls this before each test function. A header click flips the flag and then sorts,
    // so starting from true the first sort is descending.
    void init() { g_bSortAscending = true; }

    void columnsAndWidths() {
        DeviceListView v;
        QAbstractItemModel* m = v.model();
        QCOMPARE(m->columnCount(), 15);
        // The comparison is exact, including the trailing spaces in most of these texts, so
        // trimming a header in the view fails here.
        const char* headers[15] = {"No",           "MAC Address ", "IP Address ", "Mask Address ",
                                   "Gateway ",     "Model ",       "Version ",    "S-Ring ",
                                   "Ring ",        "Order ",       "Port ",       "Location ",
                                   "Mac address ", "State ",       "DeviceType"};
        const int widths[15] = {40, 140, 120, 120, 120, 75, 65, 140, 50, 60, 80, 120, 120, 80, 30};
        for (int c = 0; c < 15; ++c) {
            QCOMPARE(m->headerData(c, Qt::Horizontal).toString(), QString::fromLatin1(headers[c]));
            QCOMPARE(v.horizontalHeader()->sectionSize(c), widths[c]);
        }
    }

    // Columns fit the room: their own widths where there is room, their
    // content without padding where not, then the free texts cut to one cap.
    void columnWidthsFitTheRoom() {
        using kelmora::app::FitColumnWidths;
        // The own widths add up to 355 and the contents to 490. Columns 2 and 3 are the free texts
        // that may be cut; the first two, 130 wide by content, may not.
        const std::vector<int> own = {40, 120, 75, 120};
        const std::vector<int> content = {30, 100, 60, 300};  // a long location
        const std::vector<bool> free = {false, false, true, true};
        // Taking the larger of own and content width gives 40+120+75+300 = 535, which fits in 600.
        // At 300 the fixed columns leave 170: the 60 fits whole and the long text gets 110. At 250
        // they leave 120, so both are capped at 60. At 100 nothing is left, and both free columns
        // stop at the minimum of 50.
        const struct {
            int room;
            std::vector<int> widths;
        } cases[] = {
            {600, {40, 120, 75, 300}},  // everything with its own width or more
            {490, {30, 100, 60, 300}},  // the padding goes, no text is cut
            {300, {30, 100, 60, 110}},  // only the long text is cut
            {250, {30, 100, 60, 60}},   // both free texts at one cap
            {100, {30, 100, 50, 50}},   // never below the minimum: the list scrolls
        };
        for (const auto& c : cases)
            QCOMPARE(FitColumnWidths(own, content, free, c.room, 50), c.widths);

        // The view: a Location far longer than its column is cut, not the MAC.
        DeviceListView v;
        // The sum of the columns is later compared with the viewport width, so the view must be
        // shown at its real size before the columns are fitted.
        v.resize(1300, 300);
        v.show();
        QVERIFY(QTest::qWaitForWindowExposed(&v));
        Fill(v, {{"02-4B-4D-10-00-01", "192.168.10.11"}});
        // 31 characters is also the longest text LocationText yields, and W is a wide letter, so
        // this is close to the widest location a device can cause.
        v.SetText(0, kelmora::devlink::kListColLocation, std::string(31, 'W'));
        v.SetText(0, kelmora::devlink::kListColPortMacs, std::string(120, 'M'));
        // Called after the texts are in place, so that there is content to fit.
        v.FitColumnsOnFirstFill();
        const QHeaderView* header = v.horizontalHeader();
        int sum = 0;
        for (int col = 0; col < 15; ++col)
            sum += header->sectionSize(col);
        // A sum within the viewport means that no horizontal scrolling is needed. The message
        // prints the sum when the check fails.
        QVERIFY2(sum <= v.viewport()->width(), qPrintable(QString::number(sum)));
        // The MAC column must be wider than its text, while the location column must be narrower
        // than its own. This proves that the shortage was taken from the free text and not from
        // the address.
        QVERIFY(header->sectionSize(kelmora::devlink::kListColMac) >
                v.fontMetrics().horizontalAdvance(QStringLiteral("02-4B-4D-10-00-01")));
        QVERIFY(header->sectionSize(kelmora::devlink::kListColLocation) <
                v.fontMetrics().horizontalAdvance(QString(31, QLatin1Char('W'))));
        // The cut text stays reachable, since the tooltip holds all 31 characters.
        QCOMPARE(v.model()->index(0, kelmora::devlink::kListColLocation).data(Qt::ToolTipRole),
                 QVariant(QString(31, QLatin1Char('W'))));
    }

    void failedRowsAreRedOnPale() {
        DeviceListView v;
        Fill(v, {{"00-00-00-00-00-01", "10.0.0.1"}});
        // The cell looked at is in the Model column while the text that decides the colour is in
        // State, so this checks that the colour reaches other cells of the row.
        const QModelIndex cell = v.model()->index(0, 5);
        const QColor pale(237, 255, 255), red(255, 102, 102);
        // This spelling is matched with its case and anywhere in the State text: "x FAIELD x"
        // below turns red too, while "faield" stays black.
        v.SetText(0, kelmora::devlink::kListColState, "FAIELD");
        QCOMPARE(cell.data(Qt::ForegroundRole).value<QColor>(), red);
        QCOMPARE(cell.data(Qt::BackgroundRole).value<QColor>(), pale);
        v.SetText(0, kelmora::devlink::kListColState, "SUCCESS");
        QCOMPARE(cell.data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::black));
        // Only the text colour follows the state; the background is the same pale colour for both.
        QCOMPARE(cell.data(Qt::BackgroundRole).value<QColor>(), pale);
        v.SetText(0, kelmora::devlink::kListColState, "x FAIELD x");
        QCOMPARE(cell.data(Qt::ForegroundRole).value<QColor>(), red);
        v.SetText(0, kelmora::devlink::kListColState, "faield");
        QCOMPARE(cell.data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::black));
    }

    // A duplicate address is marked in its IP cell (icon, bold, tooltip) and
    // a late row keeps its red text and pale background with the mark.
    void duplicateAddressesAreMarkedWithoutHidingTheRed() {
        DeviceListView v;
        // Rows 0 and 1 share an address, and row 2 is the control that must stay unmarked. Row 1
        // is also made late, so both kinds of marking meet in one cell.
        Fill(v, {{"00-00-00-00-00-01", "10.0.0.5"},
                 {"00-00-00-00-00-02", "10.0.0.5"},
                 {"00-00-00-00-00-03", "10.0.0.6"}});
        v.SetText(1, kelmora::devlink::kListColState, "FAIELD");
        // Each entry maps an address to the MACs that hold it. The tooltip lists them in the order
        // given here.
        v.SetDuplicateAddresses({{"10.0.0.5", {"00-00-00-00-00-01", "00-00-00-00-00-02"}}});
        QAbstractItemModel* m = v.model();
        for (int row : {0, 1}) {
            const QModelIndex ip = m->index(row, kelmora::devlink::kListColIp);
            QVERIFY(v.IsDuplicateAddress(row));
            QVERIFY(!ip.data(Qt::DecorationRole).value<QIcon>().isNull());
            QVERIFY(ip.data(Qt::FontRole).value<QFont>().bold());
            QCOMPARE(ip.data(Qt::ToolTipRole).toString(),
                     QStringLiteral("Duplicate IP address 10.0.0.5: 00-00-00-00-00-01, "
                                    "00-00-00-00-00-02"));
            // The mark lives in the other roles. The display text stays the bare address.
            QCOMPARE(ip.data(Qt::DisplayRole).toString(), QStringLiteral("10.0.0.5"));
        }
        const QColor pale(237, 255, 255), red(255, 102, 102);
        QCOMPARE(m->index(1, kelmora::devlink::kListColIp).data(Qt::ForegroundRole).value<QColor>(),
                 red);
        QCOMPARE(m->index(1, kelmora::devlink::kListColIp).data(Qt::BackgroundRole).value<QColor>(),
                 pale);
        // Only the IP cell carries the mark; the third row has none.
        QVERIFY(m->index(1, kelmora::devlink::kListColMac).data(Qt::DecorationRole).isNull());
        QVERIFY(!v.IsDuplicateAddress(2));
        QVERIFY(m->index(2, kelmora::devlink::kListColIp).data(Qt::DecorationRole).isNull());

        // A row readdressed away loses the mark at once; the next refresh's
        // empty set clears the rest.
        v.SetText(1, kelmora::devlink::kListColIp, "10.0.0.7");
        // The set given above is still in force and still names this MAC under 10.0.0.5. Row 1
        // drops out because its own text is now 10.0.0.7.
        QVERIFY(!v.IsDuplicateAddress(1));
        v.SetDuplicateAddresses({});
        QVERIFY(!v.IsDuplicateAddress(0));
        // Its tooltip is the cell's own text again, not the holders.
        const QModelIndex ip0 = m->index(0, kelmora::devlink::kListColIp);
        QCOMPARE(ip0.data(Qt::ToolTipRole).toString(), ip0.data(Qt::DisplayRole).toString());
    }

    // Finding one switch among many: the filter matches MAC, IP, model,
    // version and location, ignoring case, and stays across changes; the
    // row menu copies what it says.
    void theFilterShowsMatchingRowsAndTheRowMenuCopies() {
        DeviceListView v;
        Fill(v, {{"02-4B-00-00-00-01", "10.0.0.1"},
                 {"02-4B-00-00-00-02", "10.0.0.2"},
                 {"02-4B-00-00-00-03", "10.0.0.13"}});
        v.SetText(1, kelmora::devlink::kListColLocation, "Hall 3 conveyor");
        v.SetText(2, kelmora::devlink::kListColModel, "KM-R16");
        QList<std::pair<int, int>> counts;
        // Collects each report of shown and total rows. Setting texts and filters may report more
        // than once, so only the last entry is checked.
        connect(&v, &DeviceListView::RowsShown, this, [&](int shown, int total) {
            counts.append({shown, total});
        });
        struct {
            const char* filter;
            std::vector<bool> shown;
        } cases[] = {
            {"", {true, true, true}},          {"conveyor", {false, true, false}},
            {"km-r16", {false, false, true}},  {"00-00-01", {true, false, false}},
            {"10.0.0.1", {true, false, true}}, {"nothing", {false, false, false}},
        };
        // The filters run one after another on the same view, so each must also bring back rows
        // the one before it hid: "conveyor" hides row 2 and "km-r16" has to show it again.
        for (const auto& c : cases) {
            v.SetFilter(QString::fromLatin1(c.filter));
            for (int r = 0; r < 3; ++r)
                QVERIFY2(v.isRowHidden(r) != c.shown[size_t(r)], c.filter);
        }
        QCOMPARE(counts.back(), (std::pair<int, int>{0, 3}));
        v.SetFilter(QStringLiteral("conveyor"));
        v.SetText(0, kelmora::devlink::kListColLocation, "conveyor 2");
        // The filter text is not passed again; the view applies the one it holds. Row 0 now
        // matches through its new location and row 1 still does, which makes two.
        v.ApplyFilter();  // as after a refresh
        QCOMPARE(v.ShownRowCount(), 2);

        // Row 2 is hidden by the filter at this point, yet its menu still works, since the menu
        // goes by row index. The actions are found by object name, so renaming one breaks this
        // test.
        QMenu* menu = v.RowMenu(2);
        auto* copyIp = menu->findChild<QAction*>(QStringLiteral("copyIp"));
        QVERIFY(copyIp);
        copyIp->trigger();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("10.0.0.13"));
        menu->findChild<QAction*>(QStringLiteral("copyMac"))->trigger();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("02-4B-00-00-00-03"));
        std::string opened;
        // The opener is replaced after the menu was built and is still the one called, so the
        // action uses the opener in place when it is triggered. It also keeps the test from
        // starting a browser.
        v.SetUrlOpener([&](const std::string& url) { opened = url; });
        menu->findChild<QAction*>(QStringLiteral("openWebPage"))->trigger();
        QCOMPARE(opened, std::string("http://10.0.0.13"));
        // The menu belongs to the caller of RowMenu, so the test deletes it.
        delete menu;
    }

    void macIndexFollowsInsertsDeletesAndSorts() {
        DeviceListView v;
        // One key is not a MAC at all: lookups go by the text of the cell, ignoring case, and do
        // not need six valid bytes.
        Fill(v, {{"00-00-00-00-00-0A", "10.0.0.3"},
                 {"00-00-00-00-00-0B", "10.0.0.1"},
                 {"not a mac", "10.0.0.2"},
                 {"00-00-00-00-00-0C", "10.0.0.4"}});
        QCOMPARE(v.FindRowByMac("00-00-00-00-00-0b"), 1);
        QCOMPARE(v.FindRowByMac("NOT A MAC"), 2);
        QCOMPARE(v.FindRowByMac("00-00-00-00-00-0D"), -1);
        QCOMPARE(v.FindRowByMac(""), -1);

        v.DeleteRow(0);
        QCOMPARE(v.FindRowByMac("00-00-00-00-00-0A"), -1);
        // Deleting row 0 moves every later row up, so the index has to move 0C from 3 to 2.
        QCOMPARE(v.FindRowByMac("00-00-00-00-00-0C"), 2);

        v.InsertRow(0);  // before the others: every later row moves down
        QCOMPARE(v.FindRowByMac("00-00-00-00-00-0B"), 1);
        v.SetText(0, kelmora::devlink::kListColMac,
                  "00-00-00-00-00-0c");  // duplicate key: first row wins
        QCOMPARE(v.FindRowByMac("00-00-00-00-00-0C"), 0);
        // Row 0 gives up the shared key, and the lookup must find the other holder, pushed to row
        // 3 by the insert. An index that kept one row per key and dropped it here would return -1.
        v.SetText(0, kelmora::devlink::kListColMac, "00-00-00-00-00-0E");
        QCOMPARE(v.FindRowByMac("00-00-00-00-00-0C"), 3);

        // A sort moves rows without setting their MACs one by one, so the index must follow it.
        // The MACs are unique by now, so each lookup has to return the very row it was read from.
        v.OnColumnClickList(kelmora::devlink::kListColIp);  // descending by IP
        for (int r = 0; r < v.RowCount(); ++r) {
            const std::string mac = v.ColumnText(r, kelmora::devlink::kListColMac);
            if (!mac.empty())
                QCOMPARE(v.FindRowByMac(mac), r);
        }
        v.DeleteAllRows();
        // Clearing the list must empty the index too, or it would return rows that no longer
        // exist.
        QCOMPARE(v.FindRowByMac("00-00-00-00-00-0B"), -1);
    }

    void headerClicksSortAndInvertChecks() {
        DeviceListView v;
        Fill(v, {{"A", "10.0.0.1"}, {"B", "192.168.0.1"}, {"C", "9.255.255.255"}});
        // Rows 0 and 2 are checked, so the click on the number header below leaves just row 1
        // checked. That single check is then used to follow row B through the sort.
        v.SetChecked(0, true);
        v.SetChecked(2, true);
        v.OnColumnClickList(kelmora::devlink::kListColNo);
        QCOMPARE(v.IsChecked(0), false);
        QCOMPARE(v.IsChecked(1), true);
        QCOMPARE(v.IsChecked(2), false);
        QCOMPARE(g_bSortAscending, true);  // inverting checks is not a sort

        v.SelectRow(1);  // B, the only checked row
        // Emitting the header's own signal also tests its connection to the handler, which the
        // direct calls to OnColumnClickList skip.
        v.horizontalHeader()->sectionClicked(kelmora::devlink::kListColIp);
        using V = std::vector<std::string>;
        QCOMPARE(Column(v, kelmora::devlink::kListColIp),
                 (V{"192.168.0.1", "10.0.0.1", "9.255.255.255"}));
        QCOMPARE(v.IsChecked(0), true);  // check box travels with row B
        QCOMPARE(v.SelectedRow(), 0);    // and so does the selection
        QCOMPARE(v.ItemData(0), std::uintptr_t{0});

        // The direction flag is shared: another column now sorts ascending.
        v.OnColumnClickList(kelmora::devlink::kListColMac);
        // The IP click left the flag at false, so this click turns it to true and sorts ascending.
        // The next one turns it back and gives C, B, A.
        QCOMPARE(Column(v, kelmora::devlink::kListColMac), (V{"A", "B", "C"}));
        v.OnColumnClickList(kelmora::devlink::kListColMac);
        QCOMPARE(Column(v, kelmora::devlink::kListColMac), (V{"C", "B", "A"}));
        QCOMPARE(Column(v, kelmora::devlink::kListColNo),
                 (V{"3", "2", "1"}));  // numbers stay with rows
    }

    // A refresh tick's changes inside a batch: row numbers, texts and finds
    // read as if each change were made at once, while the view sees the
    // removals in runs and the new rows as one range only at its end.
    void batchReadsAsDirectEditsAndReachesTheViewInRanges() {
        DeviceListView v;
        std::vector<std::pair<std::string, std::string>> rows;
        for (int i = 0; i < 10; ++i)
            rows.emplace_back("00-00-00-00-00-0" + std::to_string(i),
                              "10.0.0." + std::to_string(i));
        Fill(v, rows);
        v.SelectRow(6);  // "06": must stay selected as rows before it go
        QSignalSpy removed(v.model(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(v.model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(v.model(), &QAbstractItemModel::dataChanged);
        std::vector<std::string> expected{"00", "01", "02", "03", "04",
                                          "05", "06", "07", "08", "09"};
        auto key = [](const std::string& k) { return "00-00-00-00-00-" + k; };
        auto erase = [&](const std::string& k) {
            expected.erase(std::find(expected.begin(), expected.end(), k));
        };

        v.BeginBatch();
        // Deletes out of order, making two runs: rows 1-3 and row 8.
        for (const char* k : {"02", "08", "01", "03"}) {
            const int row = v.FindRowByMac(key(k));
            QCOMPARE(v.ColumnText(row, kelmora::devlink::kListColMac), key(k));
            v.DeleteRow(row);
            erase(k);
            QCOMPARE(v.RowCount(), static_cast<int>(expected.size()));
            for (size_t r = 0; r < expected.size(); ++r)
                QCOMPARE(v.FindRowByMac(key(expected[r])), static_cast<int>(r));
        }
        QCOMPARE(v.FindRowByMac(key("02")), -1);
        // New rows come at the end, numbered by the rows as they are now.
        for (const char* k : {"0A", "0B"}) {
            const int row = v.InsertRow(v.RowCount());
            QCOMPARE(row, static_cast<int>(expected.size()));
            v.SetText(row, kelmora::devlink::kListColMac, key(k));
            expected.push_back(k);
            QCOMPARE(v.FindRowByMac(key(k)), row);
        }
        v.SetText(v.FindRowByMac(key("07")), kelmora::devlink::kListColState, "FAIELD");
        QCOMPARE(removed.count(), 0);  // nothing reaches the view yet
        QCOMPARE(inserted.count(), 0);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(v.model()->rowCount(), 10);
        v.EndBatch();

        QCOMPARE(removed.count(), 2);   // two runs
        QCOMPARE(inserted.count(), 1);  // one range
        QCOMPARE(changed.count(), 1);   // one repaint
        QCOMPARE(v.model()->rowCount(), static_cast<int>(expected.size()));
        for (size_t r = 0; r < expected.size(); ++r) {
            const int row = static_cast<int>(r);
            QCOMPARE(v.ColumnText(row, kelmora::devlink::kListColMac), key(expected[r]));
            QCOMPARE(v.FindRowByMac(key(expected[r])), row);
            QCOMPARE(
                v.model()->data(v.model()->index(row, kelmora::devlink::kListColMac)).toString(),
                QString::fromStdString(key(expected[r])));
        }
        QCOMPARE(v.ColumnText(v.SelectedRow(), kelmora::devlink::kListColMac), key("06"));
        QCOMPARE(v.ColumnText(v.FindRowByMac(key("07")), kelmora::devlink::kListColState),
                 std::string("FAIELD"));
    }

    // The No header inverts the checks of the rows the filter shows; a
    // hidden row keeps its check, whatever it was.
    void noHeaderTogglesOnlyTheShownRows() {
        const struct {
            const char* filter;
            std::vector<bool> before, after;
        } cases[] = {
            {"", {true, false, true, false}, {false, true, false, true}},
            {"Hall 1", {false, false, true, true}, {true, true, true, true}},
            {"Hall 1", {true, true, false, true}, {false, false, false, true}},
            {"Hall 9", {true, false, true, false}, {true, false, true, false}},
        };
        for (const auto& c : cases) {
            DeviceListView v;
            Fill(v, {{"A", "10.0.0.1"}, {"B", "10.0.0.2"}, {"C", "10.0.0.3"}, {"D", "10.0.0.4"}});
            const char* halls[] = {"Hall 1", "Hall 1", "Hall 2", "Hall 2"};
            for (int r = 0; r < 4; ++r) {
                v.SetText(r, kelmora::devlink::kListColLocation, halls[r]);
                v.SetChecked(r, c.before[static_cast<size_t>(r)]);
            }
            v.SetFilter(QString::fromLatin1(c.filter));
            v.horizontalHeader()->sectionClicked(kelmora::devlink::kListColNo);
            for (int r = 0; r < 4; ++r)
                QVERIFY2(v.IsChecked(r) == c.after[static_cast<size_t>(r)],
                         qPrintable(QStringLiteral("filter '%1', row %2").arg(c.filter).arg(r)));
        }
    }

    // A late row carries a marker besides its colour; rows of a scan that
    // has ended show a grey State.
    void lateRowsAreMarkedAndStaleRowsGreyed() {
        DeviceListView v;
        Fill(v, {{"A", "10.0.0.1"}, {"B", "10.0.0.2"}});
        v.SetText(0, kelmora::devlink::kListColState, "SUCCESS");
        v.SetText(1, kelmora::devlink::kListColState, "FAIELD");
        QAbstractItemModel* m = v.model();
        const QModelIndex ok = m->index(0, kelmora::devlink::kListColState);
        const QModelIndex late = m->index(1, kelmora::devlink::kListColState);
        QVERIFY(m->data(ok, Qt::DecorationRole).isNull());
        QVERIFY(!m->data(late, Qt::DecorationRole).value<QIcon>().isNull());
        QVERIFY(m->data(late, Qt::FontRole).value<QFont>().bold());
        QCOMPARE(m->data(late, Qt::ForegroundRole).value<QColor>(), QColor(255, 102, 102));
        QCOMPARE(m->data(late, Qt::DisplayRole).toString(), QStringLiteral("FAIELD"));

        v.SetStale(true);
        QCOMPARE(m->data(ok, Qt::ForegroundRole).value<QColor>(), QColor(128, 128, 128));
        QCOMPARE(m->data(late, Qt::ForegroundRole).value<QColor>(), QColor(128, 128, 128));
        // The other cells keep the row's colour.
        QCOMPARE(
            m->data(m->index(1, kelmora::devlink::kListColMac), Qt::ForegroundRole).value<QColor>(),
            QColor(255, 102, 102));
        v.SetStale(false);
        QCOMPARE(m->data(ok, Qt::ForegroundRole).value<QColor>(), QColor(0, 0, 0));
    }

    // Widths kept from another site stand while the content fits them; an
    // address they cut makes the columns fit again, also when a duplicate
    // mark later widens the address cell.
    void keptWidthsAreFittedAgainWhenAnAddressIsCut() {
        const struct {
            int ipWidth;
            bool refit;
        } cases[] = {{200, false}, {40, true}};
        for (const auto& c : cases) {
            DeviceListView v;
            v.resize(1600, 400);
            v.horizontalHeader()->resizeSection(kelmora::devlink::kListColIp, c.ipWidth);
            v.horizontalHeader()->resizeSection(kelmora::devlink::kListColLocation, 333);
            v.KeepColumnWidths();
            Fill(v, {{"00-00-00-00-00-01", "192.168.100.200"}});
            v.FitColumnsOnFirstFill();
            QCOMPARE(v.horizontalHeader()->sectionSize(kelmora::devlink::kListColLocation) != 333,
                     c.refit);
            QVERIFY(!v.ColumnContentCut());
        }
        DeviceListView v;
        v.resize(1600, 400);
        Fill(v,
             {{"00-00-00-00-00-01", "192.168.100.200"}, {"00-00-00-00-00-02", "192.168.100.200"}});
        v.FitColumnsOnFirstFill();
        v.SetDuplicateAddresses({{"192.168.100.200", {"00-00-00-00-00-01", "00-00-00-00-00-02"}}});
        v.FitColumnsOnFirstFill();
        QVERIFY(!v.ColumnContentCut());
    }

    void versionColumnSortsByLeadingInteger() {
        DeviceListView v;
        Fill(v, {{"A", ""}, {"B", ""}, {"C", ""}});
        // Sorted as text, "10.2" would come before "2.0" and "9.8". The leading integers 10, 9 and
        // 2 give the order expected below.
        v.SetText(0, kelmora::devlink::kListColVersion, "10.2");
        v.SetText(1, kelmora::devlink::kListColVersion, "9.8");
        v.SetText(2, kelmora::devlink::kListColVersion, "2.0");
        g_bSortAscending = false;  // next click: ascending
        v.OnColumnClickList(kelmora::devlink::kListColVersion);
        QCOMPARE(Column(v, kelmora::devlink::kListColVersion),
                 (std::vector<std::string>{"2.0", "9.8", "10.2"}));
    }

    void selectionAndCheckChangesReportAddresses() {
        DeviceListView v;
        Fill(v, {{"A", ""}, {"B", "192.168.0.100"}});
        v.SetText(0, kelmora::devlink::kListColMask, "255.255.255.0");
        // The gateway is made longer than an address on purpose: the signal must carry just its
        // first 31 characters.
        v.SetText(1, kelmora::devlink::kListColGateway, std::string(40, '1'));
        // The signal's arguments are address, mask and gateway, in that order.
        QSignalSpy spy(&v, &DeviceListView::AddressesOfSelectedRow);

        v.SetChecked(0, true);
        QCOMPARE(spy.count(), 0);  // nothing selected yet

        v.SelectRow(0);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QString());
        QCOMPARE(spy.at(0).at(1).toString(), QStringLiteral("255.255.255.0"));

        v.SelectRow(1);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("192.168.0.100"));
        QCOMPARE(spy.at(1).at(2).toString(), QString(31, QLatin1Char('1')));

        // Goes through the model, as a click on the check box does. The changed row is 0, but the
        // signal reports the address of the selected row 1.
        v.model()->setData(v.model()->index(0, 0), Qt::Unchecked, Qt::CheckStateRole);
        QCOMPARE(v.IsChecked(0), false);
        QCOMPARE(spy.count(), 3);  // a check-box change is an item change too
        QCOMPARE(spy.at(2).at(0).toString(), QStringLiteral("192.168.0.100"));
    }

    void doubleClickOpensTheDevicePage() {
        DeviceListView v;
        std::vector<std::string> opened;
        v.SetUrlOpener([&](const std::string& url) { opened.push_back(url); });
        Fill(v, {{"A", "192.168.0.100"}, {"B", ""}});
        v.OnDblClkList();
        QVERIFY(opened.empty());
        v.SelectRow(0);
        v.OnDblClkList();
        v.SelectRow(1);
        v.OnDblClkList();
        QCOMPARE(opened, (std::vector<std::string>{"http://192.168.0.100", "http://"}));
    }

    void textsKeepTheirBytes() {
        DeviceListView v;
        Fill(v, {{"A", ""}});
        // 0xB0 cannot start a UTF-8 sequence, so the cell shows one Latin-1 character per byte,
        // four in all. ColumnText must still return the original bytes, not the shown text encoded
        // again.
        const std::string cp949 = "\xB0\xE6\xB1\xE2";  // not UTF-8
        const std::string utf8 = "Halle \xC3\x9C";
        v.SetText(0, kelmora::devlink::kListColModel, cp949);
        v.SetText(0, kelmora::devlink::kListColLocation, utf8);
        QCOMPARE(v.ColumnText(0, kelmora::devlink::kListColModel), cp949);
        QCOMPARE(v.model()->index(0, kelmora::devlink::kListColModel).data().toString(),
                 QString::fromLatin1(cp949.data(), 4));
        // 0xC3 0x9C is valid UTF-8, so here the two bytes are shown as one character.
        QCOMPARE(v.model()->index(0, kelmora::devlink::kListColLocation).data().toString(),
                 QString::fromUtf8(utf8.c_str()));
        // Out-of-range access reads empty and writes nothing.
        v.SetText(5, 1, "x");
        // Columns run from 0 to 14, so 15 is the first one past the end.
        v.SetText(0, 15, "x");
        QCOMPARE(v.ColumnText(5, 1), std::string());
        QCOMPARE(v.ColumnText(0, -1), std::string());
        v.DeleteRow(7);
        QCOMPARE(v.RowCount(), 1);
    }
};

// Creates the QApplication that widgets and the clipboard need. The .moc file is included because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(DeviceListViewTest)
#include "device_list_view_test.moc"
