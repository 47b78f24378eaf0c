// Feeds arbitrary bytes to the helper's request parser: it must never read
// past the input and must accept only the two request forms.
#include "platform/sockets_request.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto r = kelmora::platform::ParseRequest(reinterpret_cast<const char*>(data), size);
    if (r.kind == kelmora::platform::RequestKind::Udp && r.port != 69)
        std::abort();
    if (r.kind == kelmora::platform::RequestKind::Capture && r.adapter.empty())
        std::abort();
    return 0;
}
