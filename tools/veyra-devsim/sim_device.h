// One simulated link-layer device: what it reports in its scan answers and how
// it behaves on the wire (answer delay, silence, malformed answers, firmware
// status words). Addresses are kept as wire bytes, ring values as the raw
// bytes the device puts into its DeviceInfo.
#pragma once

#include "firmware_options.h"
#include "udp_traits.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora::devsim {

using Mac = std::array<uint8_t, 6>;

// The MAC as one 48-bit number, a key for maps of devices by MAC.
inline uint64_t MacKey(const Mac& mac) {
    uint64_t v = 0;
    for (uint8_t b : mac)
        v = (v << 8) | b;
    return v;
}

using Ipv4 = std::array<uint8_t, 4>;  // wire order: 192.168.1.10 is c0 a8 01 0a

// The ways a device can spoil its scan answers on purpose.
enum class MalformMode {
    None,
    BadMagic,   // magic 0xDEADBEEF instead of 0x49541001
    Length157,  // length field 157 (one above the limit)
    Short,      // frame cut to `shortLength` bytes
    Command4,   // command 4 (IP_SET_REP) instead of the scan answer
};

// One ring port as carried in four DeviceInfo bytes: spare, B flag, link, port-1.
struct RingPortBytes {
    uint8_t spare = 0;
    uint8_t bFlag = 0;   // 0 shown "NB", non-zero "B"
    uint8_t link = 0;    // 0 "Off", 1 "On"
    uint8_t portM1 = 0;  // port number minus one
};

// A closed window [fromSec, toSec) of seconds since the simulator started.
struct SilenceWindow {
    double fromSec = 0;
    double toSec = 0;
};

struct SimDevice {
    Mac mac{};
    Ipv4 ip{};
    Ipv4 mask{255, 255, 255, 0};
    Ipv4 gateway{};
    std::string model = "KM-R8";
    std::string version = "1.0.0";
    std::string location;
    uint32_t ringRole = 0;  // 1 "M", 2 "S", other "Disable"
    RingPortBytes ringA;
    RingPortBytes ringB;
    uint8_t ringPort = 0;           // shown as "Port." value+1
    uint8_t ringOrder = 0;          // shown as is
    uint8_t ringNo = 0;             // shown as value+1
    std::array<Mac, 8> portMacs{};  // slots in wire order (offsets 108..150)

    // Behaviour.
    std::optional<int> delayMs;  // unset: the fleet's global delay
    std::optional<double> silentAfterSec;
    std::vector<SilenceWindow> silentWindows;
    MalformMode malform = MalformMode::None;
    // Answers IP_SET_REQ but keeps its address (a device that did not take it).
    bool ignoreIpSet = false;
    size_t shortLength = 30;
    // Status words answered to successive FW_STATUS_REQ polls; the last one
    // repeats. Empty means 1 ("Ready").
    std::vector<uint32_t> fwStatusWords;
    // A specific-type device answers UDP discovery instead of link-layer scans.
    UdpTraits udp;
    // How the device takes a firmware update.
    FirmwareBehaviour firmware;
    // A plain (non-ring) cable from this device to another one; only with a
    // [network] attach. `uplinkWhere` names the line that set it, for errors.
    std::optional<Mac> uplink;
    std::string uplinkWhere;
};

// Parsers for the texts technicians type; nullopt when the text is not valid.
std::optional<Mac> ParseMac(std::string_view text);  // 00:11:22:33:44:55 or 00-11-...
std::optional<Ipv4> ParseIpv4(std::string_view text);
std::optional<MalformMode> ParseMalformMode(std::string_view text, size_t* shortLength);
std::optional<uint32_t> ParseRingRole(std::string_view text);       // M, S, off, or a number
std::optional<RingPortBytes> ParseRingPort(std::string_view text);  // "B,on,3"
std::optional<std::vector<uint32_t>> ParseStatusWords(std::string_view text);
std::optional<SilenceWindow> ParseSilenceWindow(std::string_view text);  // "10-20"
std::optional<int64_t> ParseInteger(std::string_view text);              // decimal or 0x hex

std::string FormatMac(const Mac& mac);  // "00-11-22-33-44-55", the engine's MAC text
std::string FormatIpv4(const Ipv4& ip);
std::string MalformModeName(MalformMode mode);

// The MAC `steps` above `base` (48-bit arithmetic, wraps).
Mac MacPlus(const Mac& base, uint64_t steps);
// The address `steps` above `base` (32-bit arithmetic, wraps).
Ipv4 IpPlus(const Ipv4& base, uint32_t steps);
// Default port MACs: 06, the device MAC's last four bytes, then the slot
// number 1..8; distinct per device and slot.
std::array<Mac, 8> DefaultPortMacs(const Mac& deviceMac);

}  // namespace kelmora::devsim
