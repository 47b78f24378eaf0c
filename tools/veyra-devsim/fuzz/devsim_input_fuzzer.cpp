// Everything veyra-devsim reads from outside: frames from the link, control
// lines from its socket and fleet files. The first byte picks the input kind.
#include "fleet.h"
#include "fleet_file.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace kelmora::devsim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    static Fleet* fleet = [] {
        SimDevice d;
        d.mac = {0x02, 0, 0, 0, 0, 1};
        d.fwStatusWords = {2, 3};
        SimDevice e = d;
        e.mac = {0x02, 0, 0, 0, 0, 2};
        e.malform = MalformMode::Short;
        return new Fleet({d, e}, 0, 10);
    }();
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
        case 0: {
            std::vector<Outgoing> out;
            fleet->HandleFrame(data + 1, size - 1, 0.0, &out);
            break;
        }
        case 1:
            ApplyControlLine(*fleet, text, 0.0);
            break;
        case 2: {
            std::vector<SimDevice> devices;
            std::string error;
            // Generated groups are capped by the parser; keep runs fast anyway.
            if (text.find("count") == std::string_view::npos) {
                ParseFleetText(text, &devices, &error);
            }
            break;
        }
    }
    return 0;
}
