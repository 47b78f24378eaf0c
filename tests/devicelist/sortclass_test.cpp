// Sort types and the sorter's life cycle over a plain list of rows.
#include "app/sortclass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kelmora::app {
namespace {

// Checks how CSortClass compares texts and reorders a list, using a one-column list held in a
// vector. The sorter borrows the rows' data words: while it lives they point at its sort items,
// Sort orders the rows through SortItems, and its end puts the words back. The list must therefore
// outlive the sorter, and final results are read after the sorter's scope has closed.
class PlainRows : public SortableRows {
  public:
    struct Row {
        std::string text;
        std::uintptr_t data;
    };
    std::vector<Row> rows;

    int RowCount() const override { return static_cast<int>(rows.size()); }
    std::string ColumnText(int row, int) const override { return rows[size_t(row)].text; }
    std::uintptr_t ItemData(int row) const override { return rows[size_t(row)].data; }
    void SetItemData(int row, std::uintptr_t d) override { rows[size_t(row)].data = d; }
    void SortItems(CompareFn compare, std::intptr_t param) override {
        std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
            // The comparison sees data words, not rows. Only a negative result places a before b;
            // rows that compare equal keep their order.
            return compare(a.data, b.data, param) < 0;
        });
    }

    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const Row& r : rows)
            out.push_back(r.text);
        return out;
    }
};

PlainRows Rows(std::vector<std::string> texts) {
    PlainRows list;
    // Words count up from 100 in the order given, so each one tells where its row started.
    std::uintptr_t data = 100;
    for (std::string& t : texts)
        list.rows.push_back({std::move(t), data++});
    return list;
}

std::vector<std::string> Sorted(std::vector<std::string> texts, bool ascending, int type) {
    PlainRows list = Rows(std::move(texts));
    {
        // The inner scope ends the sorter before the texts are read.
        CSortClass sorter(list, 0);
        sorter.Sort(ascending, type);
    }
    return list.Texts();
}

TEST(CSortClass, CompareTextsByType) {
    struct Case {
        int type;
        const char *a, *b;
        int sign;
    };
    // Integers drop the fraction (1.5 equals 1.9), skip leading spaces, stop at the first other
    // character, and a huge number stays large. Addresses compare by value, and empty or malformed
    // text ranks as 255.255.255.255. Equal dates and equal decimals give 1, not 0, while an
    // unreadable date gives 0, as do the unknown types 0 and 7.
    const Case cases[] = {
        {kSortInteger, "10.2", "9.8", 1},
        {kSortInteger, "1.5", "1.9", 0},
        {kSortInteger, "", "0", 0},
        {kSortInteger, "  -3x", "2", -1},
        {kSortInteger, "99999999999999999999999", "5", 1},
        {kSortIpAddress, "9.255.255.255", "10.0.0.1", -1},
        {kSortIpAddress, "", "255.255.255.255", 0},
        {kSortIpAddress, "not an address", "192.168.0.1", 1},
        {kSortText, "abc", "ABC", 0},
        {kSortText, "Abd", "abc", 1},
        {kSortDate, "2026-12-14T10:00:00", "2026-12-14T11:00:00", -1},
        {kSortDate, "2026-12-14T10:00:00", "2026-12-14T10:00:00", 1},
        {kSortDate, "yesterday", "2026-12-14T10:00:00", 0},
        {kSortDecimal, "1.5", "1.25", 1},
        {kSortDecimal, "2", "2.0", 1},
        {kSortDecimal, "-0.5", "0", -1},
        {0, "a", "b", 0},
        {7, "a", "b", 0},
    };
    for (const Case& c : cases) {
        const int r = CSortClass::CompareTexts(c.type, c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.type << " " << c.a << " / " << c.b;
    }
}

TEST(CSortClass, SortsBothDirections) {
    using V = std::vector<std::string>;
    const V ips{"10.0.0.1", "192.168.0.1", "9.255.255.255"};
    EXPECT_EQ(Sorted(ips, true, kSortIpAddress), (V{"9.255.255.255", "10.0.0.1", "192.168.0.1"}));
    EXPECT_EQ(Sorted(ips, false, kSortIpAddress), (V{"192.168.0.1", "10.0.0.1", "9.255.255.255"}));
    EXPECT_EQ(Sorted({"10.2", "9.8", "2.0"}, true, kSortInteger), (V{"2.0", "9.8", "10.2"}));
    // Case is ignored, so C comes first when descending; by character code it would come last.
    EXPECT_EQ(Sorted({"b", "C", "a"}, false, kSortText), (V{"C", "b", "a"}));
}

TEST(CSortClass, GivesEveryRowItsDataWordBack) {
    PlainRows list = Rows({"c", "a", "b"});
    {
        CSortClass sorter(list, 0);
        // The original words are 100 to 102, so 1000 is enough to tell them from pointers.
        for (const auto& r : list.rows)
            EXPECT_GE(r.data, 1000u) << "rows point at their sort items while sorting";
        sorter.Sort(true, kSortText);
    }
    ASSERT_EQ(list.Texts(), (std::vector<std::string>{"a", "b", "c"}));
    // Words travel with their rows: "a" was second and gets 101 back. Restoring by position would
    // give 100 here.
    EXPECT_EQ(list.rows[0].data, 101u);
    EXPECT_EQ(list.rows[1].data, 102u);
    EXPECT_EQ(list.rows[2].data, 100u);
}

}  // namespace
}  // namespace kelmora::app
