/*
 * Orders list rows by the text of one column. The constructor swaps each row's data word for the
 * address of a CSortItem, Sort hands the list CompareItems with type and direction packed into one
 * integer, and the destructor puts the data words back. While a CSortClass exists, the list's data
 * words are item addresses and must not be read as the caller's own values. CompareTexts holds the
 * rules of each type and works without a list.
 */
#include "app/sortclass.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <arpa/inet.h>
#include <strings.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <unordered_map>

namespace kelmora::app {

bool g_bSortAscending = true;

namespace {

int Sign(int v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// atoi's reading (blanks, sign, digits; 0 without digits), saturating instead
// of overflowing on absurdly long digit runs.
long long LeadingInteger(const std::string& text) {
    const char* p = text.c_str();
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = (*p++ == '-');
    long long value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        // The limit leaves room for one more digit: a value of at most (LLONG_MAX - 9) / 10, times
        // 10 plus 9, still fits. Negating a saturated LLONG_MAX fits too.
        if (value > (LLONG_MAX - 9) / 10) {
            value = LLONG_MAX;
            break;
        }
        value = value * 10 + (*p - '0');
    }
    return negative ? -value : value;
}

// The classic dotted-address parser (inet_addr): whatever does not parse is
// INADDR_NONE, i.e. 255.255.255.255.
std::uint32_t AddressValue(const std::string& text) {
    return ntohl(inet_addr(text.c_str()));
}

// Date and time in the user's locale, with the ISO form as a fallback.
QDateTime ParseDateTime(const std::string& text) {
    const QString s = QString::fromLocal8Bit(text.c_str());
    const QLocale locale = QLocale::system();
    // Date with time is tried before date alone; a bare date counts as the start of its day, and
    // text that no form accepts gives an invalid QDateTime.
    for (QLocale::FormatType format : {QLocale::ShortFormat, QLocale::LongFormat}) {
        QDateTime dt = locale.toDateTime(s, format);
        if (dt.isValid())
            return dt;
        QDate d = locale.toDate(s, format);
        if (d.isValid())
            return d.startOfDay();
    }
    QDateTime dt = QDateTime::fromString(s, Qt::ISODate);
    if (dt.isValid())
        return dt;
    QDate d = QDate::fromString(s, Qt::ISODate);
    return d.isValid() ? d.startOfDay() : QDateTime();
}

}  // namespace

int CSortClass::CompareTexts(int type, const std::string& a, const std::string& b) {
    switch (type) {
        case kSortInteger: {
            const long long x = LeadingInteger(a), y = LeadingInteger(b);
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        case kSortIpAddress: {
            const std::uint32_t x = AddressValue(a), y = AddressValue(b);
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        case kSortText:
            return Sign(strcasecmp(a.c_str(), b.c_str()));
        case kSortDate: {
            const QDateTime x = ParseDateTime(a), y = ParseDateTime(b);
            if (!x.isValid() || !y.isValid())
                return 0;
            return x < y ? -1 : 1;
        }
        case kSortDecimal:
            return std::strtod(a.c_str(), nullptr) < std::strtod(b.c_str(), nullptr) ? -1 : 1;
        default:
            return 0;
    }
}

int CSortClass::CompareItems(std::uintptr_t a, std::uintptr_t b, std::intptr_t param) {
    // The sign carries the direction and the magnitude the type: -3 gives d = -1 and type 3, and
    // the ascending result is flipped.
    const int d = param < 0 ? -1 : 1;
    const int type = static_cast<int>(param * d);
    const auto* x = reinterpret_cast<const CSortItem*>(a);
    const auto* y = reinterpret_cast<const CSortItem*>(b);
    return CompareTexts(type, x->text, y->text) * d;
}

CSortClass::CSortClass(SortableRows& list, int column) : list_(list) {
    const int n = list_.RowCount();
    items_.reserve(static_cast<std::size_t>(n));
    for (int row = 0; row < n; ++row) {
        auto* item = new CSortItem{list_.ItemData(row), list_.ColumnText(row, column)};
        items_.push_back(item);
        list_.SetItemData(row, reinterpret_cast<std::uintptr_t>(item));
    }
}

CSortClass::~CSortClass() {
    std::unordered_map<std::uintptr_t, CSortItem*> ours;
    for (CSortItem* item : items_)
        ours.emplace(reinterpret_cast<std::uintptr_t>(item), item);
    const int n = list_.RowCount();
    for (int row = 0; row < n; ++row) {
        // Sorting may have moved the rows, so items_ no longer matches row numbers; the item is
        // found by the address stored in the row. Rows holding another word stay untouched.
        auto it = ours.find(list_.ItemData(row));
        if (it != ours.end())
            list_.SetItemData(row, it->second->data);
    }
    for (CSortItem* item : items_)
        delete item;
}

void CSortClass::Sort(bool ascending, int type) {
    list_.SortItems(&CSortClass::CompareItems, ascending ? type : -type);
}

}  // namespace kelmora::app
