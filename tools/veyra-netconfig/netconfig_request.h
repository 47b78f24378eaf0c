// veyra-netconfig's arguments and the commands it runs. The helper runs as
// root (through pkexec), so it trusts nothing it is given: it takes exactly
// four separate arguments and checks each itself before anything is run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelmora::netconfig {

struct NetconfigRequest {
    std::string interface;  // kernel interface name
    uint32_t address = 0;   // host order
    uint32_t mask = 0;      // host order, contiguous, prefix 1 to 32
    uint32_t gateway = 0;   // host order; 0 means no default gateway
    int prefix = 0;
};

// Exit codes of the helper.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;       // the system's tool refused the change
inline constexpr int kExitBadArgument = 2;  // refused before anything ran

// Checks INTERFACE ADDRESS MASK GATEWAY (args without the program name).
// The interface's existence is checked separately (it needs the system).
std::optional<NetconfigRequest> ParseRequest(const std::vector<std::string>& args,
                                             std::string* error);

// Why `address` cannot be a host's address in the subnet of `mask` (this
// network, loopback, multicast, class E, the subnet's network or broadcast
// address); nullopt when it can.
std::optional<std::string> RefuseHostAddress(uint32_t address, uint32_t mask);
// Why `gateway` cannot be the default gateway of `address`/`mask`: it must be
// another host of the same subnet. nullopt when it can.
std::optional<std::string> RefuseGateway(uint32_t gateway, uint32_t address, uint32_t mask);

// Whether `name` can be a kernel interface name (1 to 15 bytes, no "/",
// blanks or control characters, not "." or "..", not starting with "-").
bool IsInterfaceName(const std::string& name);

// The prefix length of a contiguous mask, or -1.
int PrefixOfMask(uint32_t mask);

}  // namespace kelmora::netconfig
