// Request datagrams as the server parses them: the request, the path inside
// the homes and the option reply must hold for any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tftp/request_path.h"
#include "tftp/tftp_packet.h"

using namespace kelmora::tftp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string datagram(reinterpret_cast<const char*>(data),
                         size < kPacketLimit ? size : kPacketLimit);
    ParseResult parsed = ParseRequest(datagram);
    if (parsed.error)
        return 0;
    TftpConfig bare;
    bare.homes[0].target = "/srv/home/";
    TftpConfig alias;
    alias.homes[0] = {"fw", "/srv/fw/"};
    for (const TftpConfig* c : {&bare, &alias}) {
        PathResult p = ResolveRequestPath(*c, parsed.request.name, c == &bare ? "/srv/fw" : "");
        if (p.error)
            continue;
        // A resolved path stays inside its home: no ".." component, no escape.
        std::string prefix = c == &bare ? "/srv/fw/" : "/srv/fw/";
        if (p.path.compare(0, prefix.size(), prefix) != 0)
            std::abort();
        std::string rest = "/" + p.path.substr(prefix.size()) + "/";
        if (rest.find("/../") != std::string::npos)
            std::abort();
        if (p.path.size() >= kPathLimit)
            std::abort();
    }
    Negotiation n = NegotiateOptions(parsed.request, 65464, 3, 12345);
    if (n.oack.size() > kPacketLimit)
        std::abort();
    if (n.blockSize < 512 || n.blockSize > 65464)
        std::abort();
    if (n.timeout < 1 || n.timeout > 255)
        std::abort();
    return 0;
}
