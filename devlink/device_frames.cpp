#include "devlink/device_frames.h"

#include "devlink/scan_lock.h"
#include "devlink/trace.h"
#include "platform/ipv4_text.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace kelmora::devlink {

// The buffer must hold kProbeFrameSize bytes. The command is written unchecked, so the 0 that
// OpenScanSession passes for other modes goes into the frame as it is.
void BuildScanRequest(uint8_t* frame, uint32_t command, const uint8_t* srcMac) {
    std::memset(frame, 0, kProbeFrameSize);
    WriteEthHeader(frame, kBroadcastMac.data(), srcMac);
    WritePayloadHeader(frame, kDeviceInfoSize, command);
    frame[kEthHeaderSize + kOffScanByte] = 0xFF;
}

void BuildIpSetRequest(uint8_t* frame, const uint8_t* dstMac, const uint8_t* srcMac, uint32_t ip,
                       uint32_t mask, uint32_t gateway) {
    std::memset(frame, 0, kIpSetFrameSize);
    WriteEthHeader(frame, dstMac, srcMac);
    WritePayloadHeader(frame, kDeviceInfoSize, IP_SET_REQ);
    uint8_t* p = frame + kEthHeaderSize;
    WriteBe32(p + kOffIpAddr, ip);
    WriteBe32(p + kOffNetMask, mask);
    WriteBe32(p + kOffGateway, gateway);
}

void BuildAddrPairRequest(uint8_t* frame, const uint8_t* record, const uint8_t* srcMac) {
    std::memset(frame, 0, kAddrPairFrameSize);
    // The first six bytes of the record serve as the destination address, which is why the copy
    // below starts at offset 6.
    WriteEthHeader(frame, record, srcMac);
    WritePayloadHeader(frame, kAddrPairLengthField, ADDR_PAIR_REQ);
    // First address, second address and the word, in record order, unchanged.
    std::memcpy(frame + kEthHeaderSize + 16, record + 6, 16);
}

namespace {

// Job tag, transaction id, server address and port: shared by the status poll
// and the firmware-update request (payload offsets 16-29).
void WriteJobPrefix(uint8_t* payload, const TransactionId& id, uint32_t serverIp) {
    WriteBe32(payload + 16, kJobTag);
    // Copied byte by byte because the id is already kept in wire order; the numbers around it are
    // converted.
    std::memcpy(payload + 20, id.data(), id.size());
    WriteBe32(payload + 24, serverIp);
    WriteBe16(payload + 28, kTftpPort);
}

}  // namespace

void BuildFwStatusPoll(uint8_t* frame, const uint8_t* srcMac, const TransactionId& id,
                       uint32_t serverIp) {
    std::memset(frame, 0, kStatusPollFrameSize);
    WriteEthHeader(frame, kBroadcastMac.data(), srcMac);
    WritePayloadHeader(frame, kStatusPollLengthField, FW_STATUS_REQ);
    WriteJobPrefix(frame + kEthHeaderSize, id, serverIp);
}

// Types 2, 4 and 7 share one command. An unknown type gives 0, and BuildFirmwareUpdateRequest
// still builds a frame with that command.
uint32_t FirmwareJobCommand(uint32_t jobType) {
    switch (jobType) {
        case 0:
            return FW_JOB_TYPE0_REQ;
        case 1:
            return FW_JOB_TYPE1_REQ;
        case 2:
        case 4:
        case 7:
            return FW_JOB_TYPE247_REQ;
        case 3:
            return FW_JOB_TYPE3_REQ;
        case 5:
            return FIMR_SET_REQ;
        case 6:
            return FW_JOB_TYPE6_REQ;
        default:
            return 0;
    }
}

std::vector<uint8_t> BuildFirmwareUpdateRequest(uint32_t jobType, const uint8_t* srcMac,
                                                const TransactionId& id, uint32_t serverIp,
                                                const std::vector<MacBytes>& targets,
                                                const std::vector<FwJobEntry>& entries) {
    size_t b = kMacSize * targets.size();
    // This pass fixes the size that the writing pass below fills, so both must cut names at the
    // same length. Two targets and one 9-character name need 12 + 18 = 30 bytes behind the job
    // header.
    for (const FwJobEntry& e : entries) {
        b += 8 + std::min(e.fileName.size(), kFwJobMaxNameChars) + 1;
    }
    // Short jobs are padded with zeros to the minimum, and the length field written below includes
    // that padding.
    const size_t payloadSize = std::max(kFwJobHeaderSize + b, kFwJobMinPayload);
    std::vector<uint8_t> frame(kEthHeaderSize + payloadSize, 0);
    WriteEthHeader(frame.data(), kBroadcastMac.data(), srcMac);
    WritePayloadHeader(frame.data(), uint32_t(payloadSize), FirmwareJobCommand(jobType));
    uint8_t* p = frame.data() + kEthHeaderSize;
    WriteJobPrefix(p, id, serverIp);
    p[30] = uint8_t(targets.size());
    WriteBe32(p + 31, 13);  // header bytes from offset 31 to 43
    p[35] = uint8_t(entries.size());
    // Counts from offset 36: the eight header bytes up to 43, then the addresses, so two targets
    // give 20.
    WriteBe32(p + 36, uint32_t(8 + kMacSize * targets.size()));
    uint8_t* out = p + kFwJobHeaderSize;
    for (const MacBytes& mac : targets) {
        out = std::copy(mac.begin(), mac.end(), out);
    }
    for (const FwJobEntry& e : entries) {
        const size_t chars = std::min(e.fileName.size(), kFwJobMaxNameChars);
        WriteBe32(out, e.type);
        // The length includes the terminating zero: "fw.bin" is sent as 7, and its whole entry
        // takes 15 bytes.
        WriteBe32(out + 4, uint32_t(chars + 1));
        std::memcpy(out + 8, e.fileName.data(), chars);
        out += 8 + chars + 1;  // the terminating zero is already there
    }
    return frame;
}

TransactionId NextTransactionIdAt(std::time_t now, TransactionId* last) {
    TransactionId id;
    // Only the low 32 bits of the time are kept, most significant byte first.
    WriteBe32(id.data(), uint32_t(uint64_t(now)));
    // Two requests within one second would otherwise carry the same id. Only the id handed out
    // just before is compared. After 65 00 00 01 the same second gives 66 00 00 01; a first byte
    // of ff carries into the second.
    if (id == *last) {
        // Read little-endian and add one, so the first wire byte moves.
        uint32_t v = uint32_t{id[0]} | (uint32_t{id[1]} << 8) | (uint32_t{id[2]} << 16) |
                     (uint32_t{id[3]} << 24);
        ++v;
        id = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    }
    *last = id;
    return id;
}

namespace {
TransactionId g_lastTransactionId{};
}  // namespace

TransactionId NextTransactionId() {
    // Reading and replacing the last id must be one step, or two threads could get the same one.
    // StartFirmwareJob calls this with the lock already held.
    std::lock_guard lock(g_csScan);
    return NextTransactionIdAt(std::time(nullptr), &g_lastTransactionId);
}

// Null and text that cannot be parsed both give 0, so callers cannot tell them from 0.0.0.0.
uint32_t ParseIpText(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    return platform::ParseIpv4Lenient(text).value_or(0);
}

void CopyFrameZeroFilled(const uint8_t* frame, size_t length, uint8_t* out, size_t want) {
    // With 20 bytes received and 44 wanted, 20 are copied and 24 zeroed; a longer frame is cut at
    // want. For an empty frame the source pointer is not used.
    const size_t n = std::min(length, want);
    if (n > 0) {
        std::memcpy(out, frame, n);
    }
    if (want > n) {
        std::memset(out + n, 0, want - n);
    }
}

FrameClass ClassifyFrame(const uint8_t* frame, size_t length) {
    uint8_t head[kEthHeaderSize + kPayloadHeaderSize];
    CopyFrameZeroFilled(frame, length, head, sizeof head);
    const uint8_t* p = head + kEthHeaderSize;
    const uint32_t command = ReadBe32(p + kOffCommand);
    // The order matters: status answers skip the magic and length checks.
    if (command == FW_STATUS_REP) {
        return FrameClass::StatusAnswer;
    }
    if (command == FW_JOB_TYPE247_REP || command == FW_JOB_TYPE3_REP) {
        return FrameClass::Drop;
    }
    if (command == FIMR_SET_REP) {
        Trace("FIMR_SET_REP");
        return FrameClass::Drop;
    }
    if (command == FW_JOB_TYPE6_REP) {
        return FrameClass::Drop;
    }
    if (ReadBe32(p + kOffMagic) != kMagic) {
        return FrameClass::Drop;
    }
    if (ReadBe32(p + kOffLength) > kDeviceInfoSize) {
        return FrameClass::Drop;
    }
    if (command == ADDR_PAIR_REP) {
        return FrameClass::Drop;
    }
    if (command == MANAGER_UPDATE_FW_BK_REP) {
        // Every background answer is stored; its trace comes once per device.
        TraceOnce("MANAGER_UPDATE_FW_BK_REP",
                  std::string_view(reinterpret_cast<const char*>(head + 6), 6));  // source MAC
    }
    switch (command) {
        case SCAN_REP:
        case SCAN_BADPKT_REP:
        case SCAN_ORDER_REP:
        case MANAGER_UPDATE_FW_BK_REP:
            return FrameClass::DeviceAnswer;
        default:
            return FrameClass::Drop;
    }
}

std::array<uint8_t, kStatusAnswerRecordSize> StatusAnswerRecord(const uint8_t* frame,
                                                                size_t length) {
    std::array<uint8_t, kStatusAnswerRecordSize> record;
    // The copy has a fixed size whatever arrived. If the answer ends before its status word, the
    // word reads as 0 and FirmwareStatusText gives "Unknown".
    CopyFrameZeroFilled(frame, length, record.data(), record.size());
    return record;
}

}  // namespace kelmora::devlink
