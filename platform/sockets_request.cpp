/*
 * Turns one line of text into a typed request, or into an Invalid one that carries the reason.
 * Checks run from the outside in: length, final newline, printable bytes, field count, then the
 * fields of the kind named first. Later steps rely on the earlier ones, and a request gets its
 * kind only after its fields have passed. The two builders at the end write the same line format.
 */
#include "platform/sockets_request.h"

#include "platform/packet_sockets.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <string_view>
#include <vector>

namespace kelmora::platform {
namespace {

Request Refuse(std::string why) {
    Request r;
    r.error = std::move(why);
    return r;
}

// Empty fields are kept, so "udp  69" with two spaces yields "udp", "" and "69", and a doubled or
// trailing space changes the field count. The views point into the caller's text and must not
// outlive it.
std::vector<std::string_view> SplitSpaces(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        const size_t space = line.find(' ', start);
        fields.push_back(line.substr(start, space - start));
        if (space == std::string_view::npos)
            return fields;
        start = space + 1;
    }
}

// Interface names as the kernel accepts them, limited to the characters
// adapters are named with; no '/', no control bytes, no leading '-' or '.'.
bool ValidAdapterName(std::string_view name) {
    // IFNAMSIZ counts the terminating zero, so the longest name accepted has IFNAMSIZ - 1
    // characters.
    if (name.empty() || name.size() >= IFNAMSIZ || name[0] == '-' || name[0] == '.')
        return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '@' ||
                        c == ':';
        if (!ok)
            return false;
    }
    return true;
}

}  // namespace

Request ParseRequest(const char* data, size_t length) {
    if (length == 0 || length > kMaxRequestBytes)
        return Refuse("the request is empty or too long");
    std::string_view text(data, length);
    // back() needs a non-empty view, which the length check above guarantees.
    if (text.back() != '\n')
        return Refuse("the request does not end with a newline");
    text.remove_suffix(1);
    for (char c : text) {
        // The cast matters where char is signed: byte 0x80 would otherwise compare as negative.
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            return Refuse("the request holds a byte that is not printable ASCII");
    }
    const auto fields = SplitSpaces(text);
    if (fields.size() != 3)
        return Refuse("the request must have three fields");

    if (fields[0] == "capture") {
        if (!ValidAdapterName(fields[1]))
            return Refuse("the adapter name is not valid");
        if (fields[2] != "0x8a90" && fields[2] != "0x8A90")
            return Refuse("only the discovery EtherType 0x8a90 is offered");
        Request r;
        r.kind = RequestKind::Capture;
        r.adapter = std::string(fields[1]);
        return r;
    }
    if (fields[0] == "udp") {
        const std::string addressText(fields[1]);
        in_addr address{};
        if (addressText.size() > 15 || inet_pton(AF_INET, addressText.c_str(), &address) != 1)
            return Refuse("the address is not an IPv4 address");
        const uint32_t host = ntohl(address.s_addr);
        if ((host >> 28) == 0xE || host == 0xFFFFFFFFu)
            return Refuse("the address is not a local unicast address");
        if (fields[2] != "69")
            return Refuse("only UDP port 69 is offered");
        Request r;
        r.kind = RequestKind::Udp;
        r.address = address.s_addr;
        r.port = kTftpPrivilegedPort;
        return r;
    }
    return Refuse("unknown request");
}

std::string CaptureRequestText(const std::string& adapter) {
    return "capture " + adapter + " 0x8a90\n";
}

std::string UdpRequestText(const std::string& addressText, uint16_t port) {
    return "udp " + addressText + " " + std::to_string(port) + "\n";
}

}  // namespace kelmora::platform
