/*
 * Converts between the text forms of device settings and their stored values, and derives
 * consecutive addresses and port MACs. The parsers trim blanks and return nullopt for text they
 * cannot use in full, so callers never get a partly parsed value. List-like settings go through
 * Split and then ParseInteger, which supplies the shared number syntax while each caller applies
 * its own range. Addresses are kept as bytes in network order and turned into integers only for
 * arithmetic or formatting.
 */
#include "sim_device.h"

#include "devlink/device_protocol.h"
#include "platform/ascii_text.h"
#include "platform/ipv4_text.h"

#include <charconv>

namespace kelmora::devsim {
namespace {

using platform::EqualNoCase;
using platform::TrimBlanks;

// Empty parts are kept, so n separators give n + 1 parts: "a,,b" gives three and empty text gives
// one empty part. Callers depend on this to reject missing fields. The views point into the
// caller's text and must not outlive it.
std::vector<std::string_view> Split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t pos = s.find(sep, start);
        // For the last part pos is npos, and substr limits the oversized count to the end of the
        // text.
        parts.push_back(TrimBlanks(s.substr(start, pos - start)));
        if (pos == std::string_view::npos)
            break;
        start = pos + 1;
    }
    return parts;
}

}  // namespace

// Accepts decimal or 0x hexadecimal with an optional leading minus: "0x1F" gives 31 and "-0x10"
// gives -16. A lone "-", a bare "0x" and a leading "+" are all refused.
std::optional<int64_t> ParseInteger(std::string_view text) {
    text = TrimBlanks(text);
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // from_chars stops at the first character it cannot use, so the end check is what rejects
    // "12ab". The upper limit keeps the cast and the negation within int64_t; the most negative
    // int64_t is therefore not accepted.
    if (ec != std::errc() || end != text.data() + text.size() || value > uint64_t(INT64_MAX)) {
        return std::nullopt;
    }
    return negative ? -int64_t(value) : int64_t(value);
}

std::optional<Mac> ParseMac(std::string_view text) {
    return devlink::ParseMacText(TrimBlanks(text));
}

std::optional<Ipv4> ParseIpv4(std::string_view text) {
    auto v = platform::ParseIpv4Text(TrimBlanks(text));
    if (!v)
        return std::nullopt;
    Ipv4 ip;
    devlink::WriteBe32(ip.data(), *v);
    return ip;
}

// Plain "short" leaves *shortLength as it was, so the caller's default stands, while "short:60"
// sets it to 60. Any other text after "short" fails, as does a length outside 14 to 169.
std::optional<MalformMode> ParseMalformMode(std::string_view text, size_t* shortLength) {
    text = TrimBlanks(text);
    if (EqualNoCase(text, "none"))
        return MalformMode::None;
    if (EqualNoCase(text, "bad-magic"))
        return MalformMode::BadMagic;
    if (EqualNoCase(text, "length-157"))
        return MalformMode::Length157;
    if (EqualNoCase(text, "command-4"))
        return MalformMode::Command4;
    if (EqualNoCase(text.substr(0, 5), "short")) {
        auto rest = text.substr(5);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return std::nullopt;
            auto n = ParseInteger(rest.substr(1));
            // At least the Ethernet header, so the frame still carries the
            // device MAC and EtherType; at most one byte short of an answer.
            if (!n || *n < 14 || *n > 169)
                return std::nullopt;
            if (shortLength)
                *shortLength = size_t(*n);
        }
        return MalformMode::Short;
    }
    return std::nullopt;
}

// Letters and words are shorthand for the numbers 1, 2 and 0; any other value that fits 32 bits
// can be given as a number, to simulate unusual roles.
std::optional<uint32_t> ParseRingRole(std::string_view text) {
    text = TrimBlanks(text);
    if (EqualNoCase(text, "M"))
        return 1u;
    if (EqualNoCase(text, "S"))
        return 2u;
    if (EqualNoCase(text, "off") || EqualNoCase(text, "disable"))
        return 0u;
    auto n = ParseInteger(text);
    if (!n || *n < 0 || *n > int64_t(UINT32_MAX))
        return std::nullopt;
    return uint32_t(*n);
}

// Takes exactly three fields: "B,on,5" gives bFlag 1, link 1 and portM1 4.
std::optional<RingPortBytes> ParseRingPort(std::string_view text) {
    auto parts = Split(text, ',');
    if (parts.size() != 3)
        return std::nullopt;
    RingPortBytes port;
    if (EqualNoCase(parts[0], "B")) {
        port.bFlag = 1;
    } else if (EqualNoCase(parts[0], "NB")) {
        port.bFlag = 0;
    } else {
        return std::nullopt;
    }
    if (EqualNoCase(parts[1], "on")) {
        port.link = 1;
    } else if (EqualNoCase(parts[1], "off")) {
        port.link = 0;
    } else if (auto n = ParseInteger(parts[1]); n && *n >= 0 && *n <= 255) {
        port.link = uint8_t(*n);  // other link values, to see how the list shows them
    } else {
        return std::nullopt;
    }
    auto n = ParseInteger(parts[2]);
    if (!n || *n < 1 || *n > 256)
        return std::nullopt;
    // The port is stored less one, so the accepted range 1 to 256 fits a byte as 0 to 255.
    port.portM1 = uint8_t(*n - 1);
    return port;
}

// One bad part rejects the whole list. Empty text fails too, because Split yields one empty part,
// so a successful result has at least one word.
std::optional<std::vector<uint32_t>> ParseStatusWords(std::string_view text) {
    std::vector<uint32_t> words;
    for (auto part : Split(text, ',')) {
        auto n = ParseInteger(part);
        if (!n || *n < 0 || *n > int64_t(UINT32_MAX))
            return std::nullopt;
        words.push_back(uint32_t(*n));
    }
    return words;
}

// Both bounds are whole numbers and the end must be greater than the start: "10-20" is accepted,
// "5-5" is not. A minus sign counts as a separator, so "-5-10" splits into three parts and fails.
std::optional<SilenceWindow> ParseSilenceWindow(std::string_view text) {
    auto parts = Split(text, '-');
    if (parts.size() != 2)
        return std::nullopt;
    auto from = ParseInteger(parts[0]);
    auto to = ParseInteger(parts[1]);
    if (!from || !to || *from < 0 || *to <= *from)
        return std::nullopt;
    return SilenceWindow{double(*from), double(*to)};
}

std::string FormatMac(const Mac& mac) {
    return devlink::MacText(mac.data());
}

std::string FormatIpv4(const Ipv4& ip) {
    return platform::Ipv4Text(devlink::ReadBe32(ip.data()));
}

std::string MalformModeName(MalformMode mode) {
    switch (mode) {
        case MalformMode::None:
            return "none";
        case MalformMode::BadMagic:
            return "bad-magic";
        case MalformMode::Length157:
            return "length-157";
        case MalformMode::Short:
            return "short";
        case MalformMode::Command4:
            return "command-4";
    }
    return "none";
}

// Treats the MAC as one 48-bit number so that carries cross bytes: 02:00:00:01:00:ff plus 1 is
// 02:00:00:01:01:00. The mask makes the count wrap to zero after ff:ff:ff:ff:ff:ff.
Mac MacPlus(const Mac& base, uint64_t steps) {
    uint64_t v = 0;
    for (uint8_t b : base)
        v = (v << 8) | b;
    v = (v + steps) & 0xFFFFFFFFFFFFull;
    Mac out{};
    for (int i = 5; i >= 0; --i) {
        out[size_t(i)] = uint8_t(v);
        v >>= 8;
    }
    return out;
}

Ipv4 IpPlus(const Ipv4& base, uint32_t steps) {
    Ipv4 ip;
    devlink::WriteBe32(ip.data(), devlink::ReadBe32(base.data()) + steps);
    return ip;
}

// Only the last four bytes of the device MAC are used, followed by the slot number from 1 to 8.
// For 02:00:00:01:00:07 the first port gets 06:00:01:00:07:01 and the last 06:00:01:00:07:08.
std::array<Mac, 8> DefaultPortMacs(const Mac& deviceMac) {
    std::array<Mac, 8> macs{};
    for (size_t slot = 0; slot < 8; ++slot) {
        macs[slot] = {0x06,         deviceMac[2], deviceMac[3],
                      deviceMac[4], deviceMac[5], uint8_t(slot + 1)};
    }
    return macs;
}

}  // namespace kelmora::devsim
