#include "platform/copydata_message.h"

#include <cstring>

namespace kelmora::platform {

HeaderStatus DecodeCopyDataHeader(const uint8_t* data, size_t size, CopyDataHeader* out) {
    // Judge the magic as soon as its bytes are there, so that a stranger is
    // dropped without waiting for the rest of a header it may never send.
    size_t magicBytes = size < 4 ? size : 4;
    if (std::memcmp(data, kCopyDataMagic, magicBytes) != 0)
        return HeaderStatus::kBadMagic;
    // Two matching magic bytes get this far too: a prefix that agrees so far means wait, not
    // refuse.
    if (size < kCopyDataHeaderSize)
        return HeaderStatus::kNeedMore;
    CopyDataHeader h;
    h.code = LoadLe32(data + 4);
    h.length = LoadLe32(data + 8);
    h.sender = LoadLe32(data + 12);
    // A length of exactly 1,048,576 still passes. `*out` is written only on kOk.
    if (h.length > kCopyDataMaxPayload)
        return HeaderStatus::kTooLong;
    *out = h;
    return HeaderStatus::kOk;
}

void EncodeCopyDataHeader(uint32_t code, uint32_t sender, uint32_t length,
                          uint8_t out[kCopyDataHeaderSize]) {
    std::memcpy(out, kCopyDataMagic, 4);
    StoreLe32(out + 4, code);
    StoreLe32(out + 8, length);
    StoreLe32(out + 12, sender);
}

std::vector<uint8_t> EncodeCopyDataRequest(uint32_t code, uint32_t sender, const uint8_t* payload,
                                           size_t length) {
    std::vector<uint8_t> out(kCopyDataHeaderSize + length);
    // The cast keeps the value because the senders refuse lengths above kCopyDataMaxPayload first.
    EncodeCopyDataHeader(code, sender, static_cast<uint32_t>(length), out.data());
    // An empty payload may be a null pointer, which memcpy must not get even for zero bytes.
    if (length)
        std::memcpy(out.data() + kCopyDataHeaderSize, payload, length);
    return out;
}

void EncodeCopyDataAnswer(int64_t answer, uint8_t out[kCopyDataAnswerSize]) {
    // Unsigned shifts keep the two's complement pattern: -2 goes out as FE, then seven FF.
    uint64_t v = static_cast<uint64_t>(answer);
    for (size_t i = 0; i < kCopyDataAnswerSize; ++i)
        out[i] = uint8_t(v >> (8 * i));
}

int64_t DecodeCopyDataAnswer(const uint8_t in[kCopyDataAnswerSize]) {
    uint64_t v = 0;
    // Widened before the shift, since shifting an int by 32 or more is undefined.
    for (size_t i = 0; i < kCopyDataAnswerSize; ++i)
        v |= uint64_t(in[i]) << (8 * i);
    return static_cast<int64_t>(v);
}

}  // namespace kelmora::platform
