// Whether a network adapter can carry frames now: present, up, and with its
// carrier. Read by name, so an adapter that was removed and made again (a
// new interface index) reads as up once the new one is.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kelmora::platform {

enum class LinkState {
    kUp,         // up and running (carrier)
    kNoCarrier,  // up, but no carrier: the cable or the peer is gone
    kDown,       // switched off
    kAbsent,     // no adapter of that name
};

LinkState ReadLinkState(const std::string& adapter);

// The adapter's Ethernet MAC as the kernel has it now (a veth made again, a
// USB adapter replaced by another under the same name has a new one). False
// when there is no such adapter or it is not Ethernet.
bool ReadLinkMac(const std::string& adapter, std::array<uint8_t, 6>* mac);

}  // namespace kelmora::platform
