// Feeds arbitrary bytes to the relay's request check: it must never read past
// the input, and whatever it passes must be a frame the relay may send.
#include "platform/packet_sockets.h"
#include "platform/relay_request.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace p = kelmora::platform;
    // The MAC comes from the input's last bytes when there are some, so the
    // fuzzer can reach the accepting path.
    uint8_t mac[6] = {2, 0, 0, 0, 0, 1};
    if (size > 12)
        std::memcpy(mac, data + size - 6, 6);
    const p::RelayFrameCheck r = p::CheckRelayRequest(data, size, mac);
    if (!r.ok)
        return r.reason.empty() ? (std::abort(), 0) : 0;
    if (r.frame != data + p::kRelayHeaderBytes || r.length + p::kRelayHeaderBytes != size ||
        r.length < p::kEthernetHeaderBytes || r.length > p::kRelayMaxFrameBytes ||
        (r.frame[12] << 8 | r.frame[13]) != p::kDiscoveryEtherType ||
        std::memcmp(r.frame + 6, mac, 6) != 0)
        std::abort();
    return 0;
}
