// Opens the two sockets that need privilege: the discovery link on one adapter
// and the TFTP listening socket. Used by the privileged helper veyra-sockets
// and, when the program already runs as root, by the program itself, so both
// paths open exactly the same socket. Plain system calls only: the helper
// links this file and nothing else of the program.
#pragma once

#include <cstdint>

namespace kelmora::platform {

// The only EtherType a discovery link carries.
inline constexpr uint16_t kDiscoveryEtherType = 0x8A90;
// The only port below 1024 the program asks for.
inline constexpr uint16_t kTftpPrivilegedPort = 69;
// Bytes of each frame the discovery link delivers; the engine reads no more.
inline constexpr uint32_t kDiscoverySnapLength = 512;

enum class OpenError : int {
    None = 0,
    NoSuchAdapter = 1,
    NotEthernet = 2,
    Socket = 3,  // socket() failed: usually a missing capability
    Filter = 4,  // attaching or locking the filter failed
    Bind = 5,    // bind, promiscuous membership or the receive buffer
};

struct OpenResult {
    int fd = -1;  // owned by the caller; -1 on failure
    OpenError error = OpenError::None;
    int sysErrno = 0;
};

// A raw packet socket bound to `adapter` (an interface name) for the discovery
// EtherType, in promiscuous mode, with a locked kernel filter that passes only
// frames of that EtherType received on that adapter and not sent from its own
// MAC. Locked: the holder can neither detach nor replace the filter, so a
// rebind to another adapter still delivers nothing new.
OpenResult OpenDiscoverySocket(const char* adapter);

// Whether the discovery link can be opened on `adapter`: None for an
// existing Ethernet adapter, else NoSuchAdapter or NotEthernet (a loopback,
// tunnel or other non-Ethernet adapter). Needs no privilege.
OpenError CheckDiscoveryAdapter(const char* adapter);

// A UDP socket bound to `address` (network order; 0 for every address) and
// `port`.
OpenResult OpenUdpListenSocket(uint32_t address, uint16_t port);

// A short English text for `error`.
const char* OpenErrorText(OpenError error);

}  // namespace kelmora::platform
