// The datagrams of the UDP discovery protocol of the specific-type devices:
// the probe, the device's reply and the set request, all beginning with the
// signature "DADIVEut" and a zero byte, then an opcode. Pure functions, no I/O.
// Addresses on the wire are in network order.
#pragma once

#include "devlink/device_record.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelmora::udpdisc {

inline constexpr char kSpecificSignature[9] = "DADIVEut";  // 8 letters and the zero byte
inline constexpr size_t kSignatureSize = 9;
inline constexpr size_t kOffOpcode = 9;
inline constexpr size_t kOffMac = 10;

inline constexpr uint8_t kOpProbe = 0x16;
inline constexpr uint8_t kOpSet = 0x90;
inline constexpr uint8_t kOpIgnored = 0x30;    // an answer carrying it is dropped
inline constexpr uint8_t kOpAnyOrigin = 0x70;  // accepted whatever the signature
inline constexpr uint8_t kSetMarker = 0x0A;    // byte 32 of a set request

inline constexpr uint16_t kRequestPort = 62630;   // every request goes here, broadcast
inline constexpr uint16_t kAnswerPort = 62631;    // answers are read here
inline constexpr size_t kRequestSize = 98;        // probe and set request
inline constexpr size_t kProbeBufferSize = 1024;  // the window's probe buffer
inline constexpr size_t kMaxDatagram = 1024;      // largest datagram read
inline constexpr size_t kExaminedSize = 116;      // the part of an answer looked at

// Reply fields.
inline constexpr size_t kOffReplyIp = 20;
inline constexpr size_t kOffReplyMask = 24;
inline constexpr size_t kOffReplyGateway = 28;
inline constexpr size_t kOffReplyModel = 32;    // 16 bytes
inline constexpr size_t kOffReplyVersion = 64;  // 16 bytes
inline constexpr size_t kReplyTextSize = 16;

// Set-request credential field.
inline constexpr size_t kOffCredential = 64;
inline constexpr size_t kCredentialField = 32;
inline constexpr size_t kMaxCredential = 31;  // longer settings are cut
inline constexpr const char* kDefaultCredential = "tarsk";

// The parameters of one set request; the payload of copy-data code 103, as
// the window's IP Setting button and sibling applications lay it out.
struct SpecificSetParams {
    uint8_t unused0[10];
    uint8_t mac[6];
    uint8_t unused1[4];
    uint32_t ip;  // host integer, first octet in the most significant byte
    uint32_t mask;
    uint32_t gateway;
    uint8_t unused2;
    char model[31];  // zero terminated, copied into the request unchanged
    uint8_t unused3[32];
};
static_assert(sizeof(SpecificSetParams) == 96);
static_assert(offsetof(SpecificSetParams, mac) == 10);
static_assert(offsetof(SpecificSetParams, ip) == 20);
static_assert(offsetof(SpecificSetParams, model) == 33);

using SpecificRequest = std::array<uint8_t, kRequestSize>;

// Writes the probe header (signature, zero, 0x16, six 0xFF bytes) into the
// first 16 bytes of `buffer`; the caller has zeroed the rest.
void WriteProbeHeader(uint8_t* buffer);

// The credential field: each byte with its two 4-bit halves exchanged, then
// zero up to 32 bytes; at most 31 bytes of `credential` are used.
std::array<uint8_t, kCredentialField> SwapCredential(std::string_view credential);

SpecificRequest BuildSpecificSetRequest(const SpecificSetParams& params,
                                        std::string_view credential);

// The acceptance test of an answer, on its first 116 bytes (zero padded):
// (signature and zero byte, or opcode 0x70) and opcode not 0x30.
bool AcceptSpecificReply(const uint8_t* data, size_t length);

// The device-map record of an accepted answer: the whole record zero, then MAC,
// model, version, address, mask and gateway as received, lastSeen = now,
// deviceType 1. Short answers read as zero padded.
devlink::SharedMeomory_t BuildSpecificRecord(const uint8_t* data, size_t length, int64_t now);

}  // namespace kelmora::udpdisc
