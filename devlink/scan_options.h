// The scan options file scanconfig.ini in the program folder: which scan
// request is broadcast, the packet interval, the aging limits and the auto
// stop. Read anew at every call; a missing file, section or key gives the
// default, a value that is not a number reads as 0, and numbers are used as read.
#pragma once

#include <cstdint>
#include <string>

namespace kelmora::devlink {

inline constexpr int kDefaultMaxDevices = 10000;

struct ScanSettings {
    // Flags: any non-zero value in the file is on.
    bool ordering = false;      // [RINGSTATE] scan request 7, ring columns filled
    bool sring = false;         // [RINGSTATE] read and saved only
    bool stp = false;           // [RINGSTATE] read and saved only
    bool erps = false;          // [RINGSTATE] read and saved only
    bool badpacket = false;     // [SCANOPTION] scan request 5 when ordering is off
    bool specifictype = false;  // [SCANOPTION] off: UDP devices listed only for "Tarvex"
    bool autostop = true;       // [SCANOPTION]
    int packetInterval = 3;     // seconds: timers 1, 2, 3
    int viewInterval = 3;       // timer 2's interval, always equal to packetInterval
    int warningTime = 6;        // age above which a device is late
    int deleteTime = 10;        // age above which a device is removed
    int stopTime = 20;          // seconds after scanStartTime for the auto stop
    // [SCANOPTION] maxdevices: the most devices the device map holds; answers
    // of further new devices are dropped and counted. Well above any real
    // segment; it bounds what a flood of forged answers can make the program
    // hold and draw. Values below 1 mean the default.
    int maxDevices = kDefaultMaxDevices;
    int64_t scanStartTime = 0;  // set by the scan-start commands
};

// The period of timers 1, 2 and 3 in milliseconds for a packet interval in
// seconds, taken as the Windows timer takes it: the product as an unsigned
// 32-bit period (a negative interval is a very long one, not a short one),
// capped at the timer's maximum of 0x7FFFFFFF ms. Periods below one second are
// raised to one second, so no value in the file can flood the wire.
int PacketPeriodMs(int packetInterval);
inline constexpr int kMinPacketPeriodMs = 1000;
inline constexpr int kMaxPacketPeriodMs = 0x7FFFFFFF;

// ProgramFolder() + "/scanconfig.ini".
std::string ScanConfigPath();

// Reads every scan key into *settings (scanStartTime is left as it is).
void LoadScanOptions(ScanSettings* settings);
void LoadScanOptions(ScanSettings* settings, const std::string& path);

// Reads the flags named by non-null targets, default 0.
struct ScanFlagTargets {
    bool* ordering = nullptr;
    bool* sring = nullptr;
    bool* stp = nullptr;
    bool* erps = nullptr;
    bool* badpacket = nullptr;
    bool* specifictype = nullptr;
};
void ReadScanFlags(const ScanFlagTargets& targets);
void ReadScanFlags(const ScanFlagTargets& targets, const std::string& path);

}  // namespace kelmora::devlink
