// Small builders for device records and a plain table that stands in for the
// list view.
#pragma once

#include "devlink/device_record.h"
#include "devlink/list_rows.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace kelmora::test {

using devlink::SharedMeomory_t;

struct DeviceSpec {
    std::array<uint8_t, 6> mac{0x00, 0x1E, 0xAB, 0x00, 0x00, 0x01};
    std::array<uint8_t, 4> ip{192, 168, 0, 100};
    std::array<uint8_t, 4> mask{255, 255, 255, 0};
    std::array<uint8_t, 4> gateway{192, 168, 0, 1};
    std::string model = "KS-8G";
    std::string version = "2.1.7";
    std::string location = "Hall 3";
    int32_t deviceType = 0;
    int32_t ageSec = 0;
};

// Packs the spec into the raw record at fixed offsets in info. Texts are cut at the field width,
// and a text that fills its field gets no ending zero.
inline SharedMeomory_t MakeRecord(const DeviceSpec& d) {
    SharedMeomory_t r;
    // Clearing first gives shorter texts their ending zero and makes each byte that is not set
    // below read as zero.
    std::memset(&r, 0, sizeof r);
    // Laid out as an Ethernet header: broadcast destination, source MAC at 6, type at 12. The type
    // bytes are written one by one, so host byte order plays no part.
    std::memset(r.frameHead, 0xFF, 6);
    std::memcpy(r.frameHead + 6, d.mac.data(), 6);
    r.frameHead[12] = 0x8A;
    r.frameHead[13] = 0x90;
    std::memcpy(r.info + 16, d.model.data(), std::min<size_t>(d.model.size(), 16));
    std::memcpy(r.info + 32, d.version.data(), std::min<size_t>(d.version.size(), 16));
    std::memcpy(r.info + 48, d.ip.data(), 4);
    std::memcpy(r.info + 52, d.mask.data(), 4);
    std::memcpy(r.info + 56, d.gateway.data(), 4);
    std::memcpy(r.info + 60, d.location.data(), std::min<size_t>(d.location.size(), 32));
    r.deviceType = d.deviceType;
    r.ageSec = d.ageSec;
    return r;
}

// A list of rows of plain texts; lookups by MAC walk the rows as the
// original list did, so the view's index can be checked against it.
class TableRows : public devlink::DeviceRows {
  public:
    using Row = std::array<std::string, devlink::kListColumnCount>;
    std::vector<Row> rows;

    int RowCount() const override { return static_cast<int>(rows.size()); }
    // With duplicates the first row wins. An empty text matches the first row whose MAC cell is
    // empty.
    int FindRowByMac(std::string_view mac) const override {
        for (size_t i = 0; i < rows.size(); ++i)
            if (EqualNoCase(rows[i][devlink::kListColMac], mac))
                return static_cast<int>(i);
        return -1;
    }
    // Clamps instead of failing: InsertRow(99) on two rows appends and returns 2, so callers go on
    // with the returned index.
    int InsertRow(int row) override {
        row = std::clamp(row, 0, RowCount());
        rows.insert(rows.begin() + row, Row{});
        return row;
    }
    void DeleteRow(int row) override {
        if (row >= 0 && row < RowCount())
            rows.erase(rows.begin() + row);
    }
    std::string ColumnText(int row, int column) const override {
        return row >= 0 && row < RowCount() ? rows[size_t(row)][size_t(column)] : std::string();
    }
    void SetText(int row, int column, std::string_view text) override {
        if (row >= 0 && row < RowCount())
            rows[size_t(row)][size_t(column)] = std::string(text);
    }

  private:
    // Sizes are compared first because std::equal with three iterators would otherwise read past a
    // shorter b.
    static bool EqualNoCase(std::string_view a, std::string_view b) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   // toupper is undefined for negative values, which a plain char can hold for
                   // bytes above 0x7F.
                   return std::toupper(static_cast<unsigned char>(x)) ==
                          std::toupper(static_cast<unsigned char>(y));
               });
    }
};

}  // namespace kelmora::test
