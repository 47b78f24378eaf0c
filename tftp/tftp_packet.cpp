/*
 * Turns raw request datagrams into strings and settings, and builds reply bytes. A request goes
 * through ParseRequest, whose option strings then feed NegotiateOptions; that yields both the
 * values to apply and the finished OACK bytes, so the two agree. Failures come back as a TftpError
 * in the result rather than as exceptions, and callers check it before using the other fields.
 * Nothing here touches a socket or keeps state between calls.
 */
#include "tftp_packet.h"

#include <algorithm>

#include "platform/ascii_text.h"
#include "tftp/ini_section.h"

namespace kelmora::tftp {
namespace {

using platform::EqualNoCase;

// High byte first, as TFTP sends its fields: 516 goes out as 0x02 0x04.
void PutU16(std::string* out, uint16_t v) {
    out->push_back(static_cast<char>(v >> 8));
    out->push_back(static_cast<char>(v & 0xFF));
}

}  // namespace

uint16_t ReadU16(std::string_view p, size_t offset) {
    auto byte = [&](size_t i) -> uint16_t {
        // The cast to unsigned char keeps a byte of 0x80 or more from sign-extending and spoiling
        // the other half of the field.
        return i < p.size() ? static_cast<unsigned char>(p[i]) : 0;
    };
    return static_cast<uint16_t>(byte(offset) << 8 | byte(offset + 1));
}

ParseResult ParseRequest(std::string_view datagram) {
    ParseResult r;
    r.request.opcode = ReadU16(datagram, 0);
    // Zero-terminate at the last received byte, as a C string walk would see it.
    std::string body;
    // A datagram of two bytes or fewer leaves body empty, so back() is not reached and the name
    // check below reports the error.
    if (datagram.size() > 2) {
        body.assign(datagram.substr(2));
        body.back() = '\0';
    }
    std::vector<std::string> strings;
    size_t pos = 0;
    while (pos < body.size()) {
        // The search cannot fail, because the last byte was set to zero. Two zeros in a row yield
        // an empty string, which keeps its place in the list.
        size_t end = body.find('\0', pos);
        strings.emplace_back(body.substr(pos, end - pos));
        pos = end + 1;
    }
    std::string name = strings.size() > 0 ? strings[0] : std::string();
    std::string mode = strings.size() > 1 ? strings[1] : std::string();
    if (name.empty() || name.size() > kMaxRequestName) {
        r.error = TftpError{4, "Malformed Request, Invalid/Missing Filename"};
        return r;
    }
    if (mode.empty() || mode.size() > kMaxMode) {
        r.error = TftpError{4, "Malformed Request, Invalid/Missing Mode"};
        return r;
    }
    r.request.name = std::move(name);
    r.request.mode = std::move(mode);
    // A non-empty mode proves there are at least two strings, so begin() + 2 is valid here; moving
    // this above the checks would break that.
    r.request.options.assign(strings.begin() + 2, strings.end());
    return r;
}

bool IsTextMode(std::string_view mode) {
    return EqualNoCase(mode, "netascii") || EqualNoCase(mode, "ascii");
}

Negotiation NegotiateOptions(const ParsedRequest& req, uint16_t maxBlockSize,
                             uint16_t defaultTimeout, std::optional<uint64_t> fileSize,
                             uint16_t maxTimeout, uint16_t maxWindowSize, uint32_t maxWindowBytes) {
    Negotiation n;
    n.timeout = defaultTimeout;
    if (req.options.empty())
        return n;
    // The echoes are collected first: the window granted depends on the
    // block size, which a later "blksize" may still change.
    struct Echo {
        // Points into the request's options, which stay unchanged for the whole call.
        const std::string* name;
        std::string text;
        bool window;
    };
    std::vector<Echo> echoes;
    // Starts at 2 for the opcode; each echo adds its name, its value and two terminators, so
    // "blksize" with "1468" adds 13.
    size_t oackSize = 2;
    const auto& opts = req.options;
    for (size_t i = 0; i < opts.size(); ++i) {
        const std::string& name = opts[i];
        bool blksize = EqualNoCase(name, "blksize"), tsize = EqualNoCase(name, "tsize"),
             timeout = EqualNoCase(name, "timeout"),
             window = maxWindowSize > 0 && EqualNoCase(name, "windowsize");
        if (!blksize && !tsize && !timeout && !window)
            continue;
        std::string value = i + 1 < opts.size() ? opts[i + 1] : std::string();
        // Steps over the value so that it is not taken for an option name, even when the option is
        // then left out.
        ++i;
        uint32_t granted = 0;
        if (blksize) {
            uint32_t v = ParseDecimalU32(value);
            // With a maximum of 1468, a request for 8 gives 512 and one for 65464 gives 1468.
            granted = v < 512 ? 512 : v > maxBlockSize ? maxBlockSize : v;
        } else if (tsize) {
            if (req.opcode == kRrq) {
                if (!fileSize) {
                    n.error = TftpError{2, "Invalid Path or No Access"};
                    return n;
                }
                granted = static_cast<uint32_t>(*fileSize);
            }
        } else if (window) {
            // A window of 0 is no window: left out of the reply, the client
            // gets lock-step.
            uint32_t v = ParseDecimalU32(value);
            if (v == 0)
                continue;
            granted = v > maxWindowSize ? maxWindowSize : v;
        } else {
            uint32_t v = ParseDecimalU32(value);
            granted = v == 0 ? 1 : v > maxTimeout ? maxTimeout : v;
        }
        std::string text = std::to_string(granted);
        // This test must stay ahead of the assignments below: a value applied without its echo
        // would leave client and server using different settings.
        if (oackSize + name.size() + text.size() + 2 > kPacketLimit)
            continue;
        oackSize += name.size() + text.size() + 2;
        echoes.push_back({&name, text, window});
        if (blksize)
            n.blockSize = static_cast<uint16_t>(granted);
        if (timeout) {
            n.timeout = static_cast<uint16_t>(granted);
            n.timeoutGranted = true;
        }
        if (window)
            n.windowSize = static_cast<uint16_t>(granted);
    }
    // A window's blocks stay in memory until acknowledged: large blocks get
    // fewer of them. Lowering the number only shortens its echo.
    uint32_t byBytes = std::max<uint32_t>(1, maxWindowBytes / n.blockSize);
    // With 262144 bytes allowed and blocks of 1468, byBytes is 178, so a window of 200 drops to
    // 178 while one of 64 stays.
    if (n.windowSize > byBytes)
        n.windowSize = static_cast<uint16_t>(byBytes);
    PutU16(&n.oack, kOack);
    for (const Echo& e : echoes) {
        n.oack.append(*e.name).push_back('\0');
        n.oack.append(e.window ? std::to_string(n.windowSize) : e.text).push_back('\0');
    }
    return n;
}

std::string ErrorPacket(uint16_t code, std::string_view text) {
    std::string p;
    PutU16(&p, kError);
    PutU16(&p, code);
    // Five bytes are set aside for the opcode, the code and the terminator, leaving at most 511
    // for text.
    p.append(text.substr(0, kPacketLimit - 5));
    p.push_back('\0');
    return p;
}

std::string AckPacket(uint16_t block) {
    std::string p;
    PutU16(&p, kAck);
    PutU16(&p, block);
    return p;
}

}  // namespace kelmora::tftp
