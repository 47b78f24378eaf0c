// A small pcapng writer: the section header, interface description and
// enhanced packet blocks, in the host's byte order (readers take either, by
// the byte-order magic).
//
// Written here rather than taken from a library: libpcap 1.10 writes only the
// classic pcap format (pcap_dump_open and friends) and cannot describe two
// link types in one file or mark a frame's direction; Debian's pcapng writers
// are DPDK's (it writes DPDK packet buffers only) and Wireshark's libwiretap
// (GPL, an internal API of Wireshark that changes between releases).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora::devlink {

// Link types of the interface blocks (tcpdump.org numbering).
inline constexpr uint16_t kLinkTypeEthernet = 1;
inline constexpr uint16_t kLinkTypeRawIp = 101;  // an IPv4 or IPv6 header first

// Direction bits of a packet's flags option.
enum class PacketDirection : uint8_t { Unknown = 0, Inbound = 1, Outbound = 2 };

struct PcapngInterface {
    uint16_t linkType = kLinkTypeEthernet;
    uint32_t snapLength = 0;  // 0: no limit
    std::string name;         // if_name
    std::string description;  // if_description
};

struct PcapngPacket {
    uint32_t interfaceId = 0;     // index of the interface block in the file
    int64_t timestampUs = 0;      // microseconds since 1970 (the default resolution)
    uint32_t originalLength = 0;  // length on the wire; at least data.size()
    PacketDirection direction = PacketDirection::Unknown;
    std::string comment;  // opt_comment, empty for none
    std::vector<uint8_t> data;
};

// The three blocks, each complete with its options and trailing length.
std::vector<uint8_t> SectionHeaderBlock(std::string_view application);
std::vector<uint8_t> InterfaceDescriptionBlock(const PcapngInterface& interface);
std::vector<uint8_t> EnhancedPacketBlock(const PcapngPacket& packet);

// A whole file: one section, the interfaces in order, then the packets.
std::vector<uint8_t> PcapngFile(std::string_view application,
                                const std::vector<PcapngInterface>& interfaces,
                                const std::vector<PcapngPacket>& packets);

// Writes bytes to path whole or not at all: a temporary file beside it, synced
// and renamed over it, so an existing file is replaced only on success. On
// failure *error says what failed and why ("cannot create /x/y.pcapng:
// Permission denied").
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         std::string* error);

}  // namespace kelmora::devlink
