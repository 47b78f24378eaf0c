/*
 * Turns received frames into Request values and builds the frames a simulated device sends back. A
 * caller first runs ParseRequest, picks a builder by the request's kind, and passes on what that
 * builder echoes or answers to, such as the command, the poll tag or the raw request bytes. Each
 * builder starts from a zeroed frame, writes both headers, then fills in its fields, so whatever
 * it does not set goes out as zero. Nothing is kept between calls; all device state comes in
 * through SimDevice.
 */
#include "answer_builder.h"

#include "devlink/device_protocol.h"

#include <algorithm>
#include <cstring>

namespace kelmora::devsim {

namespace dl = kelmora::devlink;

namespace {

constexpr uint32_t kBadMagic = 0xDEADBEEF;

// Ethernet and payload headers, written by the program's own writers.
void WriteHeader(Frame& f, const Mac& dst, const Mac& src, uint32_t length, uint32_t command) {
    // The length here is only the value for the header field; it neither sizes nor checks the
    // frame, which must already have room for both headers.
    dl::WriteEthHeader(f.data(), dst.data(), src.data());
    dl::WritePayloadHeader(f.data(), length, command);
}

// Copies a text into a fixed slot; the slot's last byte stays zero, as a
// device's firmware keeps it terminated.
void WriteText(uint8_t* slot, size_t size, const std::string& text) {
    // Relies on the slot being zeroed beforehand: a 16-byte slot takes at most 15 characters, and
    // a shorter text leaves the rest as zeros.
    std::memcpy(slot, text.data(), std::min(text.size(), size - 1));
}

void WriteRingPort(uint8_t* p, const RingPortBytes& port) {
    p[0] = port.spare;
    p[1] = port.bFlag;
    p[2] = port.link;
    p[3] = port.portM1;
}

}  // namespace

std::optional<Request> ParseRequest(const uint8_t* frame, size_t length) {
    // Fields are read from this zeroed copy, not from the frame, so a short frame cannot cause a
    // read past its end. With the 14-byte Ethernet header it holds 78 bytes; anything longer is
    // cut off.
    uint8_t head[dl::kEthHeaderSize + 64] = {};
    std::memcpy(head, frame, std::min(length, sizeof head));
    if (length < dl::kEthHeaderSize + dl::kPayloadHeaderSize)
        return std::nullopt;
    if (((head[12] << 8) | head[13]) != dl::kEtherType)
        return std::nullopt;
    const uint8_t* p = head + dl::kEthHeaderSize;
    if (dl::ReadBe32(p + dl::kOffMagic) != dl::kMagic)
        return std::nullopt;

    // From here on the frame counts as one of the protocol's, so an unknown command still gives a
    // Request, of kind Other, and not nullopt.
    Request r;
    std::memcpy(r.dst.data(), head, 6);
    std::memcpy(r.src.data(), head + 6, 6);
    r.command = dl::ReadBe32(p + dl::kOffCommand);
    switch (r.command) {
        case dl::SCAN_REQ:
        case dl::SCAN_BADPKT_REQ:
        case dl::SCAN_ORDER_REQ:
        case dl::MANAGER_UPDATE_FW_BK_REQ:
            r.kind = RequestKind::Scan;
            break;
        case dl::IP_SET_REQ:
            r.kind = RequestKind::IpSet;
            std::memcpy(r.ip.data(), p + dl::kOffIpAddr, 4);
            std::memcpy(r.mask.data(), p + dl::kOffNetMask, 4);
            std::memcpy(r.gateway.data(), p + dl::kOffGateway, 4);
            break;
        case dl::ADDR_PAIR_REQ:
            r.kind = RequestKind::AddrPair;
            break;
        case dl::FW_STATUS_REQ:
            r.kind = RequestKind::FwStatusPoll;
            // The tag is kept as raw bytes, with no byte order applied, so that BuildStatusReply
            // can return it exactly as it came.
            std::memcpy(r.pollTag.data(), p + 16, 8);
            break;
        case dl::FW_JOB_TYPE0_REQ:
        case dl::FW_JOB_TYPE1_REQ:
        case dl::FW_JOB_TYPE247_REQ:
        case dl::FW_JOB_TYPE3_REQ:
        case dl::FIMR_SET_REQ:
        case dl::FW_JOB_TYPE6_REQ:
            r.kind = RequestKind::FirmwareJob;
            break;
        default:
            r.kind = RequestKind::Other;
            break;
    }
    return r;
}

uint32_t ScanAnswerCommand(uint32_t requestCommand) {
    switch (requestCommand) {
        case dl::SCAN_REQ:
            return dl::SCAN_REP;
        case dl::SCAN_BADPKT_REQ:
            return dl::SCAN_BADPKT_REP;
        case dl::SCAN_ORDER_REQ:
            return dl::SCAN_ORDER_REP;
        case dl::MANAGER_UPDATE_FW_BK_REQ:
            return dl::MANAGER_UPDATE_FW_BK_REP;
        default:
            return 0;
    }
}

Frame BuildDeviceInfoFrame(const SimDevice& d, uint32_t command, const Mac& dst) {
    Frame f(dl::kAnswerFrameSize, 0);
    WriteHeader(f, dst, d.mac, dl::kDeviceInfoSize, command);
    uint8_t* p = f.data() + dl::kEthHeaderSize;
    WriteText(p + dl::kOffModel, 16, d.model);
    WriteText(p + dl::kOffVersion, 16, d.version);
    std::memcpy(p + dl::kOffIpAddr, d.ip.data(), 4);
    std::memcpy(p + dl::kOffNetMask, d.mask.data(), 4);
    std::memcpy(p + dl::kOffGateway, d.gateway.data(), 4);
    WriteText(p + dl::kOffLocation, 32, d.location);
    dl::WriteBe32(p + dl::kOffRingRole, d.ringRole);
    WriteRingPort(p + dl::kOffRingPortA, d.ringA);
    WriteRingPort(p + dl::kOffRingPortB, d.ringB);
    p[dl::kOffRingPort] = d.ringPort;
    p[dl::kOffRingOrder] = d.ringOrder;
    p[dl::kOffRingNo] = d.ringNo;
    // The slots lie back to back, six bytes each: slot 2 starts 12 bytes after the first.
    for (size_t slot = 0; slot < dl::kPortMacSlots; ++slot) {
        std::memcpy(p + dl::kOffPortMacs + 6 * slot, d.portMacs[slot].data(), 6);
    }
    return f;
}

Frame BuildScanAnswer(const SimDevice& d, uint32_t requestCommand, const Mac& dst) {
    uint32_t command = ScanAnswerCommand(requestCommand);
    // The command has to be swapped before the frame is built, because it goes into the header;
    // the other modes spoil a finished frame.
    if (d.malform == MalformMode::Command4)
        command = dl::IP_SET_REP;
    Frame f = BuildDeviceInfoFrame(d, command, dst);
    uint8_t* p = f.data() + dl::kEthHeaderSize;
    switch (d.malform) {
        case MalformMode::BadMagic:
            dl::WriteBe32(p + dl::kOffMagic, kBadMagic);
            break;
        case MalformMode::Length157:
            // Only the length field changes; the frame keeps its real size, so the two disagree.
            dl::WriteBe32(p + dl::kOffLength, 157);
            break;
        case MalformMode::Short:
            // Cuts the tail and leaves the header's length field as it was. The minimum keeps the
            // resize from growing the frame: a shortLength of 60 gives 60 bytes, one of 400 leaves
            // all 170.
            f.resize(std::min(d.shortLength, f.size()));
            break;
        case MalformMode::None:
        case MalformMode::Command4:
            break;
    }
    return f;
}

Frame BuildIpSetReply(const SimDevice& d, const Mac& dst) {
    return BuildDeviceInfoFrame(d, dl::IP_SET_REP, dst);
}

Frame BuildAddrPairReply(const SimDevice& d, const Mac& dst, const uint8_t* request,
                         size_t length) {
    Frame f(dl::kAnswerFrameSize, 0);
    WriteHeader(f, dst, d.mac, dl::kAddrPairLengthField, dl::ADDR_PAIR_REP);
    constexpr size_t kEcho = 16;
    size_t from = dl::kEthHeaderSize + dl::kPayloadHeaderSize;
    // The check also keeps the unsigned subtraction below from wrapping. A request with 5 bytes
    // after the header has those 5 echoed and the other 11 stay zero.
    if (length > from) {
        std::memcpy(f.data() + from, request + from, std::min(kEcho, length - from));
    }
    return f;
}

Frame BuildStatusReply(const SimDevice& d, const Mac& dst, const std::array<uint8_t, 8>& pollTag,
                       uint32_t statusWord) {
    Frame f(dl::kAnswerFrameSize, 0);
    // The length field is that of a device info answer, although only the tag and the status word
    // are filled in.
    WriteHeader(f, dst, d.mac, dl::kDeviceInfoSize, dl::FW_STATUS_REP);
    uint8_t* p = f.data() + dl::kEthHeaderSize;
    std::memcpy(p + 16, pollTag.data(), pollTag.size());
    dl::WriteBe32(p + dl::kOffStatusWord, statusWord);
    return f;
}

}  // namespace kelmora::devsim
