// Wire format of the copy-data bus: requests and their answers, one after the
// other on a connection.
//
// Request: the four bytes "KCD1", then three little-endian 32-bit values
// (code, payload length, sender window id; 0 for none), then the payload.
// Answer: one little-endian signed 64-bit value, the handler's result.
//
// Pure functions only; the sockets live in copydata_bus.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora::platform {

inline constexpr char kCopyDataMagic[4] = {'K', 'C', 'D', '1'};
inline constexpr size_t kCopyDataHeaderSize = 16;
inline constexpr size_t kCopyDataAnswerSize = 8;
// Payloads above this are refused: the largest record (a firmware job) is
// 200,204 bytes, so this leaves ample room and bounds what a peer can make us hold.
inline constexpr uint32_t kCopyDataMaxPayload = 1024 * 1024;

struct CopyDataHeader {
    uint32_t code = 0;
    uint32_t length = 0;
    uint32_t sender = 0;
};

enum class HeaderStatus {
    kNeedMore,  // fewer than 16 bytes so far
    kOk,        // header decoded; `length` payload bytes follow
    kBadMagic,  // not a copy-data request
    kTooLong,   // payload above kCopyDataMaxPayload
};

// Decodes the header from the first bytes of a request.
HeaderStatus DecodeCopyDataHeader(const uint8_t* data, size_t size, CopyDataHeader* out);

// The 16 header bytes of a request announcing `length` payload bytes.
void EncodeCopyDataHeader(uint32_t code, uint32_t sender, uint32_t length,
                          uint8_t out[kCopyDataHeaderSize]);
// The whole request: header followed by the payload.
std::vector<uint8_t> EncodeCopyDataRequest(uint32_t code, uint32_t sender, const uint8_t* payload,
                                           size_t length);
void EncodeCopyDataAnswer(int64_t answer, uint8_t out[kCopyDataAnswerSize]);
int64_t DecodeCopyDataAnswer(const uint8_t in[kCopyDataAnswerSize]);

// Little-endian helpers shared by the payload codecs.
inline uint32_t LoadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void StoreLe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

}  // namespace kelmora::platform
