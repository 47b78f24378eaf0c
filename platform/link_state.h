// Whether a network adapter can carry frames now: present, up, and with its
// carrier. Read by name, so an adapter that was removed and made again (a
// new interface index) reads as up once the new one is.
#pragma once

#include <string>

namespace kelmora::platform {

enum class LinkState {
    kUp,         // up and running (carrier)
    kNoCarrier,  // up, but no carrier: the cable or the peer is gone
    kDown,       // switched off
    kAbsent,     // no adapter of that name
};

LinkState ReadLinkState(const std::string& adapter);

const char* LinkStateText(LinkState state);

}  // namespace kelmora::platform
