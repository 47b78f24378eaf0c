// Test helper: a frame described as the few byte runs that are not zero, each
// with its meaning beside it; everything else is zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace kelmora::devlink::test {

struct ByteRun {
    size_t offset;
    std::vector<uint8_t> bytes;
};

inline std::vector<uint8_t> FrameOf(size_t size, std::initializer_list<ByteRun> runs) {
    std::vector<uint8_t> frame(size, 0);
    for (const ByteRun& run : runs) {
        for (size_t i = 0; i < run.bytes.size(); ++i) {
            frame.at(run.offset + i) = run.bytes[i];
        }
    }
    return frame;
}

// A device answer as a device sends it: Ethernet header, DevPayloadHeader,
// and optionally a model text; 170 bytes.
inline std::vector<uint8_t> AnswerFrame(const uint8_t* dst, const uint8_t* src, uint32_t command,
                                        uint32_t magic = 0x49541001, uint32_t length = 156) {
    std::vector<uint8_t> f(170, 0);
    for (int i = 0; i < 6; ++i) {
        f[i] = dst[i];
        f[6 + i] = src[i];
    }
    f[12] = 0x8A;
    f[13] = 0x90;
    auto be32 = [&f](size_t at, uint32_t v) {
        f[at] = uint8_t(v >> 24);
        f[at + 1] = uint8_t(v >> 16);
        f[at + 2] = uint8_t(v >> 8);
        f[at + 3] = uint8_t(v);
    };
    be32(14, magic);
    be32(18, length);
    be32(26, command);
    return f;
}

}  // namespace kelmora::devlink::test
