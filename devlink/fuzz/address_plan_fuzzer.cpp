// Feeds arbitrary text to the address plan reader, and checks that whatever
// CSV records it holds come back field for field when written and read again.
#include "devlink/address_plan.h"
#include "devlink/csv_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace kelmora::devlink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const AddressPlan plan = ParseAddressPlan(text);
    for (const PlanEntry& e : plan.entries)
        if (e.line < 1 || e.ip == 0 || e.mask == 0 || e.mac.size() != 17)
            std::abort();
    for (const CsvRecord& record : ReadCsv(text)) {
        if (!record.error.empty())
            continue;
        const auto again = ReadCsv(CsvLine(record.fields));
        if (again.size() != 1 || again[0].fields != record.fields)
            std::abort();
    }
    return 0;
}
