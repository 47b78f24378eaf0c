/*
 * Turns four text arguments into a NetconfigRequest or a refusal text; nothing here touches the
 * system. ParseRequest goes from shape to meaning: count, dashes, interface name, dotted numbers,
 * then PrefixOfMask, RefuseHostAddress and RefuseGateway, each relying on what the earlier steps
 * settled. Addresses are host-order integers throughout, so the subnet tests are plain bit
 * arithmetic.
 */
#include "netconfig_request.h"

#include "platform/ipv4_text.h"

namespace kelmora::netconfig {

bool IsInterfaceName(const std::string& name) {
    if (name.empty() || name.size() > 15 || name == "." || name == ".." || name[0] == '-')
        return false;
    // The loop variable is unsigned so that bytes from 0x80 up are not negative, which would make
    // them fail the blank test.
    for (unsigned char c : name)
        if (c == '/' || c <= ' ' || c == 0x7F || c == ':')
            return false;
    return true;
}

int PrefixOfMask(uint32_t mask) {
    const uint32_t inverted = ~mask;
    // Adding 1 to a solid run of low ones clears it: 0xFF & 0x100 is 0 for a /24. Mask 0xFF00FF00
    // inverts to 0x00FF00FF and leaves 0x00FF0000, so it gives -1.
    if ((inverted & (inverted + 1)) != 0)  // the host part must be 0...01...1
        return -1;
    int prefix = 0;
    for (uint32_t m = mask; m & 0x80000000u; m <<= 1)
        ++prefix;
    return prefix;
}

std::optional<NetconfigRequest> ParseRequest(const std::vector<std::string>& args,
                                             std::string* error) {
    auto fail = [error](std::string text) {
        *error = std::move(text);
        return std::nullopt;
    };
    if (args.size() != 4)
        return fail("usage: veyra-netconfig INTERFACE ADDRESS MASK GATEWAY");
    for (const auto& a : args)
        if (!a.empty() && a[0] == '-')
            return fail("refused argument \"" + a + "\": options are not accepted");
    NetconfigRequest r;
    if (!IsInterfaceName(args[0]))
        return fail("refused interface name \"" + args[0] + "\"");
    r.interface = args[0];
    const char* names[] = {"address", "mask", "gateway"};
    uint32_t* slots[] = {&r.address, &r.mask, &r.gateway};
    for (int i = 0; i < 3; ++i) {
        auto v = platform::ParseIpv4Text(args[static_cast<size_t>(i) + 1]);
        if (!v)
            return fail(std::string("refused ") + names[i] + " \"" +
                        args[static_cast<size_t>(i) + 1] + "\": not a dotted IPv4 address");
        *slots[i] = *v;
    }
    r.prefix = PrefixOfMask(r.mask);
    // Catches -1 and also mask 0, which PrefixOfMask accepts as prefix 0.
    if (r.prefix < 1)
        return fail("refused mask \"" + args[2] + "\": not a contiguous subnet mask");
    if (auto why = RefuseHostAddress(r.address, r.mask))
        return fail("refused address \"" + args[1] + "\": " + *why);
    if (r.gateway != 0) {
        if (auto why = RefuseGateway(r.gateway, r.address, r.mask))
            return fail("refused gateway \"" + args[3] + "\": " + *why);
    }
    return r;
}

namespace {

// What no interface address can be, whatever the subnet.
std::optional<std::string> RefuseSpecial(uint32_t a) {
    if (a >> 24 == 0)
        return "0.0.0.0/8 means this host on this network";
    if (a >> 24 == 127)
        return "a loopback address";
    if (a >> 28 == 0xE)
        return "a multicast address";
    // Must come before the class E test, which would also match this value and give the less exact
    // reason.
    if (a == 0xFFFFFFFFu)
        return "the limited broadcast address";
    if (a >> 28 == 0xF)
        return "a reserved (class E) address";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> RefuseHostAddress(uint32_t address, uint32_t mask) {
    if (auto why = RefuseSpecial(address))
        return why;
    // /31 and /32 have no network or broadcast address (RFC 3021).
    if (~mask > 1) {
        if ((address & ~mask) == 0)
            return std::string("the network address of its subnet");
        if ((address & ~mask) == ~mask)
            return std::string("the broadcast address of its subnet");
    }
    return std::nullopt;
}

// With a /32 mask no gateway passes: it is either the address itself or outside the subnet.
std::optional<std::string> RefuseGateway(uint32_t gateway, uint32_t address, uint32_t mask) {
    if (gateway == address)
        return std::string("the address itself");
    if ((gateway & mask) != (address & mask))
        return std::string("outside the subnet of the address, so not reachable");
    return RefuseHostAddress(gateway, mask);
}

}  // namespace kelmora::netconfig
