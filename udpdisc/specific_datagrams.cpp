/*
 * Turns set parameters into request bytes, and answer bytes into an accept decision and a device
 * record. Both reply functions read through Examined, so their fixed offsets stay valid whatever
 * length arrived. BuildSpecificRecord tests neither opcode nor signature, so AcceptSpecificReply
 * has to pass the answer first.
 */
#include "udpdisc/specific_datagrams.h"

#include "devlink/device_protocol.h"

#include <algorithm>
#include <cstring>

namespace kelmora::udpdisc {

namespace {

void WriteHeader(uint8_t* datagram, uint8_t opcode) {
    std::memcpy(datagram, kSpecificSignature, kSignatureSize);
    datagram[kOffOpcode] = opcode;
}

// The first 116 bytes of a datagram, zero padded.
std::array<uint8_t, kExaminedSize> Examined(const uint8_t* data, size_t length) {
    std::array<uint8_t, kExaminedSize> reply{};
    // Null data leaves the copy all zero, which AcceptSpecificReply refuses for want of a
    // signature.
    if (data != nullptr)
        std::memcpy(reply.data(), data, std::min(length, kExaminedSize));
    return reply;
}

}  // namespace

void WriteProbeHeader(uint8_t* buffer) {
    WriteHeader(buffer, kOpProbe);
    std::memset(buffer + kOffMac, 0xFF, devlink::kMacSize);
}

std::array<uint8_t, kCredentialField> SwapCredential(std::string_view credential) {
    std::array<uint8_t, kCredentialField> field{};
    // Stopping at 31 bytes keeps the last byte of the field zero.
    const size_t n = std::min(credential.size(), kMaxCredential);
    for (size_t i = 0; i < n; ++i) {
        const auto b = static_cast<uint8_t>(credential[i]);
        // The cast drops the bits shifted past the eighth: 0x41 becomes 0x14.
        field[i] = static_cast<uint8_t>((b << 4) | (b >> 4));
    }
    return field;
}

SpecificRequest BuildSpecificSetRequest(const SpecificSetParams& params,
                                        std::string_view credential) {
    SpecificRequest request{};
    WriteHeader(request.data(), kOpSet);
    std::memcpy(request.data() + kOffMac, params.mac, devlink::kMacSize);
    // The parameters hold host integers, so 0xC0A80105 goes out as 192, 168, 1, 5.
    devlink::WriteBe32(request.data() + kOffReplyIp, params.ip);
    devlink::WriteBe32(request.data() + kOffReplyMask, params.mask);
    devlink::WriteBe32(request.data() + kOffReplyGateway, params.gateway);
    request[32] = kSetMarker;
    // The struct offset serves as the request offset too: 33 + 31 = 64, so the model ends exactly
    // where the credential field starts.
    std::memcpy(request.data() + offsetof(SpecificSetParams, model), params.model,
                sizeof params.model);
    const auto field = SwapCredential(credential);
    std::memcpy(request.data() + kOffCredential, field.data(), field.size());
    return request;
}

bool AcceptSpecificReply(const uint8_t* data, size_t length) {
    const auto reply = Examined(data, length);
    const uint8_t opcode = reply[kOffOpcode];
    // Tested before the signature, so a correctly signed answer with this opcode is still dropped.
    if (opcode == kOpIgnored)
        return false;
    return opcode == kOpAnyOrigin ||
           std::memcmp(reply.data(), kSpecificSignature, kSignatureSize) == 0;
}

devlink::SharedMeomory_t BuildSpecificRecord(const uint8_t* data, size_t length, int64_t now) {
    // A 40-byte answer gives eight model bytes followed by zeros, and an all-zero version.
    const auto reply = Examined(data, length);
    return devlink::BuildUdpRecord(reply.data() + kOffMac, reply.data() + kOffReplyModel,
                                   reply.data() + kOffReplyVersion, reply.data() + kOffReplyIp,
                                   reply.data() + kOffReplyMask, reply.data() + kOffReplyGateway,
                                   now);
}

}  // namespace kelmora::udpdisc
