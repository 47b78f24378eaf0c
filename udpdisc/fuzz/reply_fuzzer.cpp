// Feeds arbitrary datagrams through the answer filter and the record builder,
// as the UDP receiver does with whatever arrives on port 62631, and checks
// that an accepted answer's record holds its bytes and nothing else.
#include "devlink/device_frames.h"
#include "devlink/device_map.h"
#include "devlink/list_rows.h"
#include "udpdisc/specific_datagrams.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace kelmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static devlink::DeviceMap map;
    if (!udpdisc::AcceptSpecificReply(data, size))
        return 0;
    const auto record = udpdisc::BuildSpecificRecord(data, size, 1000);
    uint8_t padded[udpdisc::kExaminedSize] = {};
    std::memcpy(padded, data, size < sizeof padded ? size : sizeof padded);
    if (record.deviceType != devlink::kDeviceTypeUdp || record.lastSeen != 1000 ||
        std::memcmp(record.frameHead + 6, padded + udpdisc::kOffMac, 6) != 0 ||
        std::memcmp(record.info + devlink::kOffModel, padded + udpdisc::kOffReplyModel, 16) != 0)
        std::abort();
    devlink::MakeRowTexts(record, devlink::RowOptions{.ordering = true, .specifictype = true});
    map.StoreRecord(record);
    if (!map.Find(devlink::RecordKey(record)))
        std::abort();
    if (map.Count() > 64)
        map.Clear();
    return 0;
}
