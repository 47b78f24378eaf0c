// Device records as any device (or any sender on the link) may shape them:
// the row texts and the report must stay within their fields and slots.
#include "devlink/list_rows.h"

#include <cstring>
#include <string>

using namespace kelmora::devlink;

namespace {

class NullRows : public DeviceRows {
  public:
    int RowCount() const override { return 1; }
    int FindRowByMac(std::string_view) const override { return 0; }
    int InsertRow(int) override { return 0; }
    void DeleteRow(int) override {}
    std::string ColumnText(int, int) const override { return "00-00-00-00-00-00"; }
    void SetText(int, int, std::string_view text) override { total += text.size(); }
    size_t total = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SharedMeomory_t record;
    std::memset(&record, 0, sizeof record);
    if (size < 1)
        return 0;
    const uint8_t flags = data[0];
    std::memcpy(&record, data + 1, std::min(size - 1, sizeof record));
    const RowOptions options{.ordering = (flags & 1) != 0,
                             .badpacket = (flags & 2) != 0,
                             .specifictype = (flags & 4) != 0};
    NullRows rows;
    DeviceReport report;
    for (int mode = 1; mode <= 4; ++mode)
        WriteDeviceRow(rows, 0, mode, record, options, &report);
    // Every slot ends in a zero.
    const char* bytes = reinterpret_cast<const char*>(&report);
    for (size_t slot = 0; slot < sizeof report; slot += kReportSlotSize)
        if (std::memchr(bytes + slot, 0, kReportSlotSize) == nullptr)
            __builtin_trap();
    uint32_t value;
    ParseDottedOctets(std::string_view(reinterpret_cast<const char*>(data), size), &value);
    return 0;
}
