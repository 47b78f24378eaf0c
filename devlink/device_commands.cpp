/*
 * Turns command records into request frames and sends them on the open capture session, and turns
 * firmware-status answers into reports for sibling windows. Each sender builds its frame with a
 * builder from device_frames and calls SendOnCapture while holding g_csScan. A firmware job takes
 * the longest path: StartFirmwareJob publishes the directory, asks TargetsPerFrame how far the
 * targets must be split, and sends one FirmwareJobFrame per part. Status answers run the other
 * way, from raw bytes through FirmwareStatusReport to copy-data messages.
 */
#include "devlink/device_commands.h"

#include "devlink/capture_session.h"
#include "devlink/field_text.h"
#include "devlink/scan_lock.h"
#include "platform/copydata_bus.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace kelmora::devlink {

namespace {

// A sibling that does not take its report in time costs at most this long.
constexpr int kReportAnswerMs = 3000;

}  // namespace

int SendIpSet(const uint8_t* dstMac, const uint8_t* srcMac, uint32_t ip, uint32_t mask,
              uint32_t gateway) {
    uint8_t frame[kIpSetFrameSize];
    BuildIpSetRequest(frame, dstMac, srcMac, ip, mask, gateway);
    // The lock keeps a receive thread that ends on a capture error from
    // closing the handle under the send.
    std::lock_guard lock(g_csScan);
    return SendOnCapture(frame, sizeof frame);
}

int IpSetFromRecord(const IpSetRecord& record) {
    return SendIpSet(record.deviceMac, record.sourceMac, record.ip, record.mask, record.gateway);
}

int SendAddrPair(const AddrPairRecord& record) {
    uint8_t frame[kAddrPairFrameSize];
    const MacBytes source = AdapterMac();
    // The record is passed as raw bytes: destination at 0, the two addresses at 6 and 12, the word
    // at 18. The builder depends on this layout, so reordering the fields of AddrPairRecord would
    // change the frame.
    BuildAddrPairRequest(frame, reinterpret_cast<const uint8_t*>(&record), source.data());
    std::lock_guard lock(g_csScan);
    return SendOnCapture(frame, sizeof frame);
}

std::vector<uint8_t> FirmwareJobFrame(const FwJobRecord& job, int jobType, const uint8_t* srcMac,
                                      const TransactionId& id, uint32_t serverIp) {
    // The counts come from the record, so they are cut to the slots that exist; a targetCount of
    // 300 reads 256 targets and not past the array.
    const size_t n = std::min<size_t>(job.targetCount, kFwJobSlots);
    const size_t m = std::min<size_t>(job.itemCount, kFwJobSlots);
    std::vector<MacBytes> targets(n);
    for (size_t i = 0; i < n; ++i)
        std::memcpy(targets[i].data(), job.targets[i], kMacSize);
    std::vector<FwJobEntry> entries(m);
    for (size_t i = 0; i < m; ++i) {
        entries[i].type = job.items[i].type;
        entries[i].fileName = FieldText(job.items[i].fileName, kFwJobMaxNameChars);
    }
    return BuildFirmwareUpdateRequest(uint32_t(jobType), srcMac, id, serverIp, targets, entries);
}

size_t TargetsPerFrame(const FwJobRecord& job) {
    const size_t m = std::min<size_t>(job.itemCount, kFwJobSlots);
    size_t entries = 0;
    // Must match the entry size in BuildFirmwareUpdateRequest: two 32-bit numbers, the name and
    // its terminating zero. A 12-character name takes 21 bytes.
    for (size_t i = 0; i < m; ++i)
        entries += 8 + FieldText(job.items[i].fileName, kFwJobMaxNameChars).size() + 1;
    const size_t room = kMaxEthernetFrame - kEthHeaderSize - kFwJobHeaderSize;
    // In a room of 1456 bytes, one entry of 21 leaves 1435, enough for 239 targets. The comparison
    // keeps the unsigned subtraction from wrapping when the entries alone fill the room.
    const size_t fit = entries < room ? (room - entries) / kMacSize : 0;
    // The lower bound of 1 also keeps the split loop in StartFirmwareJob advancing.
    return std::clamp<size_t>(fit, 1, kFwJobSlots);
}

int StartFirmwareJob(const FwJobRecord& job, int jobType, char* firmwareDirectory,
                     const std::function<void(const char*)>& directoryChanged) {
    // Held until the last part is sent, so directoryChanged runs under g_csScan and must not wait
    // for another thread that needs it.
    std::lock_guard lock(g_csScan);
    if (job.itemCount > 0 && firmwareDirectory != nullptr) {
        // At most 255 characters, so the last of the 256 zeroed bytes remains as terminator.
        const std::string dir = FieldText(job.items[0].directory, 255);
        std::memset(firmwareDirectory, 0, 256);
        std::memcpy(firmwareDirectory, dir.data(), dir.size());
        if (directoryChanged)
            directoryChanged(firmwareDirectory);
    }
    const MacBytes source = AdapterMac();
    const std::string managerIp = ManagerIpText();
    const uint32_t serverIp = ParseIpText(managerIp.c_str());
    const size_t n = std::min<size_t>(job.targetCount, kFwJobSlots);
    const size_t perFrame = TargetsPerFrame(job);
    // Also true for a job with no targets, which still sends one request.
    if (n <= perFrame) {
        const std::vector<uint8_t> frame =
            FirmwareJobFrame(job, jobType, source.data(), NextTransactionId(), serverIp);
        return SendOnCapture(frame.data(), frame.size());
    }
    // Too many targets for one frame: the same job in parts, each naming a
    // share of the targets. The record is 200 KB, so one copy serves all parts.
    auto part = std::make_unique<FwJobRecord>(job);
    int result = kOk;
    // With 239 targets per frame, 256 targets go out as parts of 239 and 17. Slots beyond
    // targetCount keep old addresses, but FirmwareJobFrame does not read them.
    for (size_t first = 0; first < n; first += perFrame) {
        const size_t count = std::min(perFrame, n - first);
        std::memmove(part->targets, job.targets[first], count * kMacSize);
        part->targetCount = uint32_t(count);
        const std::vector<uint8_t> frame =
            FirmwareJobFrame(*part, jobType, source.data(), NextTransactionId(), serverIp);
        // A failed part is remembered but does not stop the others, so the remaining targets still
        // get their request.
        if (SendOnCapture(frame.data(), frame.size()) != kOk)
            result = kErrSend;
    }
    return result;
}

// The low 28 bits choose the stage and the top four the outcome: 0xA0000002 gives "Downloading
// OK", 0x00000003 plain "Writing", and 0xF0000009 "Unknown Fail".
std::string FirmwareStatusText(uint32_t statusWord) {
    std::string text;
    switch (statusWord & 0x0FFFFFFFu) {
        case 1:
            text = "Ready";
            break;
        case 2:
            text = "Downloading";
            break;
        case 3:
            text = "Writing";
            break;
        case 4:
            text = "Rebooting";
            break;
        case 5:
            text = "AutoUpdating";
            break;
        default:
            text = "Unknown";
            break;
    }
    switch (statusWord >> 28) {
        case 0xA:
            text += " OK";
            break;
        case 0xC:
            text += " Skip";
            break;
        case 0xF:
            text += " Fail";
            break;
        default:
            break;
    }
    return text;
}

FwStatusReport FirmwareStatusReport(const std::array<uint8_t, kStatusAnswerRecordSize>& answer) {
    FwStatusReport report;
    // Zeroing the whole record terminates both texts and keeps leftover stack bytes from reaching
    // the other process.
    std::memset(&report, 0, sizeof report);
    // The source address follows the destination in the Ethernet header, so this names the device
    // that answered.
    const std::string mac = MacText(answer.data() + kMacSize);
    std::memcpy(report.mac, mac.data(), mac.size());
    const uint32_t word = ReadBe32(answer.data() + kEthHeaderSize + kOffStatusWord);
    const std::string status = FirmwareStatusText(word);
    std::memcpy(report.status, status.data(), std::min(status.size(), sizeof report.status - 1));
    return report;
}

void ReportFirmwareStatus(const std::array<uint8_t, kStatusAnswerRecordSize>& answer) {
    const FwStatusReport report = FirmwareStatusReport(answer);
    for (const char* title : kFwStatusTargets) {
        // A title with no window gets nothing; the send finds that out at once.
        platform::SendCopyData(title, MSG_FW_STATUS, reinterpret_cast<const uint8_t*>(&report),
                               sizeof report, 0, kReportAnswerMs);
    }
}

}  // namespace kelmora::devlink
