// Sorting the rows of a list by the texts of one column.
//
// A sorter lives for one sort: construction parks every row's data word in a
// CSortItem together with a copy of the row's text in the sort column, Sort
// asks the list to order its rows with CompareItems, destruction gives every
// row its data word back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelmora::app {

// The list side of a sort: row texts, one data word per row, and a sort that
// rearranges whole rows by a comparison of their data words.
class SortableRows {
  public:
    using CompareFn = int (*)(std::uintptr_t a, std::uintptr_t b, std::intptr_t param);

    virtual int RowCount() const = 0;
    virtual std::string ColumnText(int row, int column) const = 0;
    virtual std::uintptr_t ItemData(int row) const = 0;
    virtual void SetItemData(int row, std::uintptr_t data) = 0;
    // Orders the rows so that compare(row a, row b, param) <= 0 for each
    // neighbouring pair; must stay in bounds whatever compare answers.
    virtual void SortItems(CompareFn compare, std::intptr_t param) = 0;

  protected:
    ~SortableRows() = default;
};

// Sort types.
enum SortType : int {
    kSortInteger = 1,    // leading decimal integer
    kSortIpAddress = 2,  // dotted IPv4 address, unparsable = 255.255.255.255
    kSortText = 3,       // text without regard to ASCII case
    kSortDate = 4,       // date and time in the user's locale
    kSortDecimal = 5,    // number by strtod
};

// Process-wide sort direction, initially ascending. The device list inverts
// it before every header sort, so clicks alternate whatever column was hit.
extern bool g_bSortAscending;

struct CSortItem {
    std::uintptr_t data = 0;
    std::string text;
};

class CSortClass {
  public:
    CSortClass(SortableRows& list, int column);
    ~CSortClass();
    CSortClass(const CSortClass&) = delete;
    CSortClass& operator=(const CSortClass&) = delete;

    void Sort(bool ascending, int type);

    // a and b are CSortItem addresses; param is the type, negated for
    // descending order.
    static int CompareItems(std::uintptr_t a, std::uintptr_t b, std::intptr_t param);

    // The comparison of one sort type on two texts, ascending.
    static int CompareTexts(int type, const std::string& a, const std::string& b);

  private:
    SortableRows& list_;
    std::vector<CSortItem*> items_;
};

}  // namespace kelmora::app
