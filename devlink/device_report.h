// DeviceReport: the 896-byte copy-data payload that tells sibling windows
// about a device row (code 106, row written) or a device lost (code 107, MAC
// only). Seven 128-byte slots of zero-terminated 8-bit text.
#pragma once

#include "devlink/field_text.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora::devlink {

inline constexpr uint32_t MSG_DEVICE_REPORT = 106;
inline constexpr uint32_t MSG_DEVICE_LOST = 107;

inline constexpr size_t kReportSlotSize = 128;

struct DeviceReport {
    char mac[kReportSlotSize];      // offset 0: list column 1
    char ip[kReportSlotSize];       // 128: column 2
    char model[kReportSlotSize];    // 256: column 5
    char version[kReportSlotSize];  // 384: column 6
    char empty[kReportSlotSize];    // 512: always empty
    char gateway[kReportSlotSize];  // 640: column 4
    char mask[kReportSlotSize];     // 768: column 3
};
static_assert(sizeof(DeviceReport) == 896);

// Zero-fills a report.
void ClearReport(DeviceReport* report);

// Zero-fills the slot, then copies at most 127 bytes of text (up to an
// embedded zero) so that the slot always ends in a terminator.
void SetReportSlot(char (&slot)[kReportSlotSize], std::string_view text);

// The text of a fixed slot up to its first zero or the end of the slot; for
// the report's slots and those of the other copy-data records. Header-only,
// like DecodeDeviceReport below, for listeners that do not link the engine.
template <size_t N>
std::string ReportSlotText(const char (&slot)[N]) {
    return FieldText(slot, N);
}

inline const uint8_t* ReportBytes(const DeviceReport& report) {
    return reinterpret_cast<const uint8_t*>(&report);
}

inline constexpr const char* kPalisandTitle = "Palisand";
inline constexpr const char* kBrolmerTitle = "Brolmer Manager";
inline constexpr const char* kIvennaTitle = "Ivenna";

// Report target titles, looked up by exact title at each send. "Ivenna" is
// chosen when the program was started for that sibling (command word "g");
// otherwise "Palisand" and then "Brolmer Manager" while that flag is set;
// no flag, no target.
std::vector<std::string> ReportTargets(bool reportPalisand, bool reportIvenna);

// Decoded view of a received report (veyractl's listener).
struct DeviceReportTexts {
    std::string mac, ip, model, version, empty, gateway, mask;
};
// False when length is not exactly 896 bytes.
inline bool DecodeDeviceReport(const uint8_t* payload, size_t length, DeviceReportTexts* out) {
    if (payload == nullptr || length != sizeof(DeviceReport))
        return false;
    DeviceReport r;
    std::memcpy(&r, payload, sizeof(r));
    *out = {ReportSlotText(r.mac),     ReportSlotText(r.ip),    ReportSlotText(r.model),
            ReportSlotText(r.version), ReportSlotText(r.empty), ReportSlotText(r.gateway),
            ReportSlotText(r.mask)};
    return true;
}

}  // namespace kelmora::devlink
