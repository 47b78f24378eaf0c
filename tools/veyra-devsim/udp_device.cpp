/*
 * Plays the devices' side of UDP discovery on bytes in memory. HandleUdpDatagram parses a
 * datagram, picks the target devices by MAC and lets each enabled, non-silent one answer a probe
 * or judge a set request. An accepted set request is written into the Fleet, so later answers
 * carry the new address. Nothing is sent here: the caller finds answers and outcomes in the
 * result.
 */
#include "udp_device.h"

#include "udpdisc/specific_datagrams.h"

#include <algorithm>
#include <cstring>

namespace kelmora::devsim {

namespace {

namespace ud = kelmora::udpdisc;

// The opcode of a device's answer; any opcode but 0x30 is accepted.
constexpr uint8_t kAnswerOpcode = 0x17;

bool IsBroadcast(const Mac& mac) {
    return std::all_of(mac.begin(), mac.end(), [](uint8_t b) { return b == 0xFF; });
}

// Long text is cut one byte short of the field. No terminator is written, so the buffer must
// already be zeroed.
void PutText(std::vector<uint8_t>* out, size_t offset, const std::string& text) {
    std::memcpy(out->data() + offset, text.data(), std::min(text.size(), ud::kReplyTextSize - 1));
}

}  // namespace

std::optional<UdpRequest> ParseUdpRequest(const uint8_t* data, size_t length) {
    if (length < ud::kSignatureSize + 1 ||
        std::memcmp(data, ud::kSpecificSignature, ud::kSignatureSize) != 0)
        return std::nullopt;
    // Copying into a zeroed block of fixed size lets the reads below use fixed offsets: fields
    // missing from a short datagram read as zero, and extra bytes are ignored.
    uint8_t d[ud::kRequestSize] = {};
    std::memcpy(d, data, std::min(length, sizeof d));
    UdpRequest r;
    r.opcode = d[ud::kOffOpcode];
    r.kind = r.opcode == ud::kOpProbe ? UdpRequestKind::Probe
             : r.opcode == ud::kOpSet ? UdpRequestKind::Set
                                      : UdpRequestKind::Other;
    std::memcpy(r.target.data(), d + ud::kOffMac, 6);
    std::memcpy(r.ip.data(), d + ud::kOffReplyIp, 4);
    std::memcpy(r.mask.data(), d + ud::kOffReplyMask, 4);
    std::memcpy(r.gateway.data(), d + ud::kOffReplyGateway, 4);
    const char* model = reinterpret_cast<const char*>(d + 33);
    // The text ends at its first zero byte or after 31 characters.
    r.model.assign(model, strnlen(model, 31));
    std::memcpy(r.credentialField.data(), d + ud::kOffCredential, 32);
    return r;
}

bool CredentialMatches(const UdpRequest& request, const std::string& credential) {
    std::array<uint8_t, 32> expected{};
    for (size_t i = 0; i < credential.size() && i < 31; ++i) {
        const auto b = static_cast<uint8_t>(credential[i]);
        // Swaps the halves of the byte: "a" is 0x61 and becomes 0x16. Only the first 31 characters
        // take part, so the last byte of expected stays zero.
        expected[i] = static_cast<uint8_t>((b << 4) | (b >> 4));
    }
    // All 32 bytes are compared, so a field with anything left over after the credential does not
    // match.
    return expected == request.credentialField;
}

std::vector<uint8_t> BuildSpecificAnswer(const SimDevice& device) {
    std::vector<uint8_t> a(ud::kExaminedSize, 0);
    std::memcpy(a.data(), ud::kSpecificSignature, ud::kSignatureSize);
    a[ud::kOffOpcode] = kAnswerOpcode;
    std::memcpy(a.data() + ud::kOffMac, device.mac.data(), 6);
    std::memcpy(a.data() + ud::kOffReplyIp, device.ip.data(), 4);
    std::memcpy(a.data() + ud::kOffReplyMask, device.mask.data(), 4);
    std::memcpy(a.data() + ud::kOffReplyGateway, device.gateway.data(), 4);
    PutText(&a, ud::kOffReplyModel, device.model);
    PutText(&a, ud::kOffReplyVersion, device.version);
    // Applied last, because each mode spoils an answer that is otherwise complete.
    switch (device.udp.malform) {
        case UdpMalform::None:
            break;
        case UdpMalform::BadSignature:
            a[7] = 'T';
            break;
        case UdpMalform::Opcode30:
            a[ud::kOffOpcode] = ud::kOpIgnored;
            break;
        case UdpMalform::Short:
            // The minimum keeps resize from growing the answer when shortLength exceeds its size.
            a.resize(std::min(device.udp.shortLength, a.size()));
            break;
        case UdpMalform::Opcode70BadSignature:
            std::memcpy(a.data(), "XXXXXXXX", 8);
            a[ud::kOffOpcode] = ud::kOpAnyOrigin;
            break;
    }
    return a;
}

UdpHandleResult HandleUdpDatagram(Fleet& fleet, const uint8_t* data, size_t length, double nowSec) {
    UdpHandleResult result;
    result.request = ParseUdpRequest(data, length);
    // The request is empty for a datagram that could not be parsed but set for an unknown opcode,
    // so the caller can tell the two apart.
    if (!result.request || result.request->kind == UdpRequestKind::Other)
        return result;
    const UdpRequest& req = *result.request;
    std::vector<size_t> targets;
    if (IsBroadcast(req.target)) {
        if (req.kind == UdpRequestKind::Set)
            return result;  // a set request names one device
        for (size_t i = 0; i < fleet.Size(); ++i)
            targets.push_back(i);
    } else if (long i = fleet.Find(req.target); i >= 0) {
        targets.push_back(size_t(i));
    }
    // An unknown MAC leaves the target list empty, and the result then reports no addressed
    // device.
    for (size_t i : targets) {
        SimDevice& d = fleet.MutableDevice(i);
        if (!d.udp.enabled)
            continue;
        ++result.addressed;
        // Checked before the request is acted on: a silent device neither answers nor takes a new
        // address, and it is counted as silent, not refused.
        if (fleet.IsSilent(i, nowSec)) {
            ++result.silent;
            continue;
        }
        if (req.kind == UdpRequestKind::Probe) {
            result.answers.push_back(BuildSpecificAnswer(d));
        } else if (CredentialMatches(req, d.udp.credential)) {
            // A set request adds nothing to answers; the caller learns of it through the index in
            // changed.
            d.ip = req.ip;
            d.mask = req.mask;
            d.gateway = req.gateway;
            result.changed.push_back(i);
        } else {
            result.refused.push_back(i);
        }
    }
    return result;
}

}  // namespace kelmora::devsim
