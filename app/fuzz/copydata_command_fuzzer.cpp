// Feeds arbitrary requests through the bus header decoder and the command
// decoder behind OnCopyData: the first four bytes pick the code.
#include "app/copydata_commands.h"
#include "platform/copydata_message.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kelmora::platform::CopyDataHeader header;
    (void)kelmora::platform::DecodeCopyDataHeader(data, size, &header);
    if (size < 4)
        return 0;
    uint32_t selector;
    std::memcpy(&selector, data, 4);
    // Bias toward the known codes so the record paths get most of the time.
    static const uint32_t kCodes[] = {101, 102, 103, 104, 105, 108, 111, 112,
                                      113, 115, 116, 117, 118, 129, 302, 0x0464};
    uint32_t code = (selector & 0x80000000u) ? selector : kCodes[selector % (sizeof kCodes / 4)];
    auto cmd = kelmora::app::DecodeCommand(code, data + 4, size - 4);
    if (cmd.kind == kelmora::app::DecodedCommand::Kind::kFirmwareJob) {
        // Every used slot must be inside the record.
        uint8_t sink = 0;
        for (uint32_t i = 0; i < cmd.firmwareJob->targetCount; ++i)
            sink ^= cmd.firmwareJob->targets[i][0];
        for (uint32_t i = 0; i < cmd.firmwareJob->itemCount; ++i)
            sink ^= uint8_t(cmd.firmwareJob->items[i].type);
        if (sink == 0x5A)
            return 0;  // keeps the reads from being optimised away
    }
    if (cmd.kind == kelmora::app::DecodedCommand::Kind::kIpSetNet) {
        uint8_t mac[24] = {};
        (void)kelmora::app::IpSetFromNetRecord(cmd.ipSetNet, mac);
    }
    return 0;
}
