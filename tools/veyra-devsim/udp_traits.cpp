/*
 * Parses the UDP settings of a simulated device from key and value text. ApplyUdpKey picks the
 * field and checks the value, using ParseUdpMalform for the spoiling modes, and a refused value
 * leaves the traits as they were.
 */
#include "udp_traits.h"

#include "sim_device.h"

namespace kelmora::devsim {

std::optional<UdpMalform> ParseUdpMalform(std::string_view text, size_t* shortLength) {
    if (text == "none")
        return UdpMalform::None;
    if (text == "bad-signature")
        return UdpMalform::BadSignature;
    if (text == "opcode-30")
        return UdpMalform::Opcode30;
    if (text == "opcode-70-bad-signature")
        return UdpMalform::Opcode70BadSignature;
    // Writes the length even for the bare word, so "short" after an earlier "short:10" goes back
    // to 40.
    if (text == "short") {
        *shortLength = 40;
        return UdpMalform::Short;
    }
    // Searching from position 0 makes rfind a prefix test. "short:0" and "short:115" pass,
    // "short:116" is refused before shortLength is touched.
    if (text.rfind("short:", 0) == 0) {
        auto n = ParseInteger(text.substr(6));
        if (!n || *n < 0 || *n > 115)
            return std::nullopt;
        *shortLength = size_t(*n);
        return UdpMalform::Short;
    }
    return std::nullopt;
}

// The length of Short is not part of the name: a device set with "short:10" gives "short", which
// parses back as 40.
std::string UdpMalformName(UdpMalform mode) {
    switch (mode) {
        case UdpMalform::None:
            return "none";
        case UdpMalform::BadSignature:
            return "bad-signature";
        case UdpMalform::Opcode30:
            return "opcode-30";
        case UdpMalform::Short:
            return "short";
        case UdpMalform::Opcode70BadSignature:
            return "opcode-70-bad-signature";
    }
    return "none";
}

// The result has three states, so test that it holds a value before testing the value: an empty
// result means the key belongs to someone else, false means a bad value.
std::optional<bool> ApplyUdpKey(UdpTraits* traits, std::string_view key, std::string_view value,
                                std::string* error) {
    auto bad = [&](const char* what) {
        *error = std::string(key) + ": " + what + " (got \"" + std::string(value) + "\")";
        return false;
    };
    if (key == "type") {
        if (value != "udp" && value != "link")
            return bad("expected udp or link");
        traits->enabled = value == "udp";
    } else if (key == "credential") {
        // Counts bytes, so a UTF-8 letter outside ASCII uses more than one of the 31.
        if (value.size() > 31)
            return bad("at most 31 characters");
        traits->credential = std::string(value);
    } else if (key == "udp_malformed") {
        auto m = ParseUdpMalform(value, &traits->shortLength);
        if (!m)
            return bad(
                "expected none, bad-signature, opcode-30, short[:0..115] or "
                "opcode-70-bad-signature");
        traits->malform = *m;
    } else {
        return std::nullopt;
    }
    return true;
}

}  // namespace kelmora::devsim
