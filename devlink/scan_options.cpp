#include "devlink/scan_options.h"

#include "platform/profile_ini.h"
#include "platform/program_paths.h"

namespace kelmora::devlink {

using platform::GetProfileInt;

int PacketPeriodMs(int packetInterval) {
    const uint32_t period = uint32_t(packetInterval) * 1000u;  // wraps, never overflows
    // The cap comes before the cast, so int(period) cannot turn negative. An interval of -1 wraps
    // to 4294966296 and is capped; 4294968 wraps to 704 and is raised to 1000; 3 gives 3000.
    if (period > uint32_t(kMaxPacketPeriodMs)) {
        return kMaxPacketPeriodMs;
    }
    return period < uint32_t(kMinPacketPeriodMs) ? kMinPacketPeriodMs : int(period);
}

std::string ScanConfigPath() {
    return platform::ProgramFolder() + "/scanconfig.ini";
}

void LoadScanOptions(ScanSettings* settings) {
    LoadScanOptions(settings, ScanConfigPath());
}

void LoadScanOptions(ScanSettings* s, const std::string& path) {
    s->ordering = GetProfileInt(path, "RINGSTATE", "ordering", 0) != 0;
    s->sring = GetProfileInt(path, "RINGSTATE", "sring", 0) != 0;
    s->stp = GetProfileInt(path, "RINGSTATE", "stp", 0) != 0;
    s->erps = GetProfileInt(path, "RINGSTATE", "erps", 0) != 0;
    s->badpacket = GetProfileInt(path, "SCANOPTION", "badpacket", 0) != 0;
    s->specifictype = GetProfileInt(path, "SCANOPTION", "specifictype", 0) != 0;
    s->packetInterval = GetProfileInt(path, "SCANOPTION", "packetinterval", 3);
    s->viewInterval = s->packetInterval;  // viewinterval in the file is not used
    s->warningTime = GetProfileInt(path, "SCANOPTION", "warningtime", 6);
    s->deleteTime = GetProfileInt(path, "SCANOPTION", "deletetime", 10);
    s->autostop = GetProfileInt(path, "SCANOPTION", "autostop", 1) != 0;
    s->stopTime = GetProfileInt(path, "SCANOPTION", "stoptime", 20);
    s->maxDevices = GetProfileInt(path, "SCANOPTION", "maxdevices", kDefaultMaxDevices);
    if (s->maxDevices < 1)
        s->maxDevices = kDefaultMaxDevices;
}

void ReadScanFlags(const ScanFlagTargets& targets) {
    ReadScanFlags(targets, ScanConfigPath());
}

void ReadScanFlags(const ScanFlagTargets& t, const std::string& path) {
    auto read = [&path](bool* target, const char* section, const char* key) {
        // A null target is skipped without a lookup; a non-null one is always overwritten, with
        // false when the key is missing.
        if (target != nullptr) {
            *target = GetProfileInt(path, section, key, 0) != 0;
        }
    };
    read(t.ordering, "RINGSTATE", "ordering");
    read(t.sring, "RINGSTATE", "sring");
    read(t.stp, "RINGSTATE", "stp");
    read(t.erps, "RINGSTATE", "erps");
    read(t.badpacket, "SCANOPTION", "badpacket");
    read(t.specifictype, "SCANOPTION", "specifictype");
}

}  // namespace kelmora::devlink
