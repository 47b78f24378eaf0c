// Feeds arbitrary frames through the classifier, the record builder and the
// device map, as the receive thread does with whatever arrives on the wire.
#include "devlink/device_frames.h"
#include "devlink/device_map.h"
#include "devlink/list_rows.h"
#include "devlink/trace.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace kelmora::devlink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The static initialiser runs once, before the first frame is handled, so trace lines go to an
    // empty sink from the start.
    static const bool quiet = [] {
        SetTraceSink([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    // Kept across inputs, so a record may be stored over one that an earlier input left under the
    // same key.
    static DeviceMap map;
    switch (ClassifyFrame(data, size)) {
        case FrameClass::StatusAnswer: {
            auto record = StatusAnswerRecord(data, size);
            (void)record;
            break;
        }
        case FrameClass::DeviceAnswer: {
            SharedMeomory_t record = BuildAnswerRecord(data, size, 1000);
            // 1000 is the clock value passed in just above, and it must come back unchanged.
            if (record.deviceType != 0 || record.lastSeen != 1000) {
                std::abort();
            }
            // The texts are thrown away; both options are on so that the ordering columns and the
            // B flags can be formatted too.
            MakeRowTexts(record, RowOptions{.ordering = true, .badpacket = true});
            map.StoreRecord(record);
            auto found = map.Find(RecordKey(record));
            // Compares whole structs, so padding bytes must survive the round trip as well.
            if (!found || std::memcmp(&*found, &record, sizeof record) != 0) {
                std::abort();
            }
            // Bounds the memory of a long run: the 65th distinct key empties the map.
            if (map.Count() > 64) {
                map.Clear();
            }
            break;
        }
        case FrameClass::Drop:
            break;
    }
    return 0;
}
