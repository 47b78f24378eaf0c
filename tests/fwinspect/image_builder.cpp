/*
 * Builds firmware images in memory and puts them on disk for tests. Compressed images are made by
 * gzipping a body and passing the header and stream to the plain builder, which lays pieces over
 * zeros and finishes with the trailer. A temporary folder object then writes the bytes to a file
 * that lives as long as the object.
 */
#include "image_builder.h"

#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace kelmora::fwinspect::testing {

Bytes ToBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes Tag(const std::string& text) {
    Bytes b = ToBytes(text);
    b.push_back(0);
    return b;
}

Bytes Gzip(const Bytes& data, int level) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip wrapper instead of its own.
    if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // One deflate call must finish the stream, so the buffer starts at zlib's upper bound and is
    // cut to total_out afterwards.
    Bytes out(deflateBound(&z, data.size()) + 64);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate");
    out.resize(z.total_out);
    return out;
}

Bytes NoiseBytes(size_t size, uint32_t seed) {
    Bytes b(size);
    // The xorshift steps would keep a zero state at zero; the + 1 starts seed 0 at 1.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& byte : b) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        byte = static_cast<uint8_t>(x >> 24);
        if (byte == '@')
            byte = 'A';
    }
    return b;
}

Bytes Trailer(uint8_t cpuType, uint32_t magic) {
    Bytes t(37, 0x5A);
    // Little-endian: 0xADFACADE becomes DE CA FA AD at offsets 5 to 8.
    for (int i = 0; i < 4; ++i)
        t[5 + i] = static_cast<uint8_t>(magic >> (8 * i));
    t[30] = cpuType;
    return t;
}

Bytes PlainImage(uint8_t cpuType, const std::vector<Placed>& contents, size_t size) {
    Bytes image(size, 0);
    for (const Placed& p : contents) {
        if (p.offset + p.bytes.size() > size)
            throw std::runtime_error("content past the image");
        std::memcpy(image.data() + p.offset, p.bytes.data(), p.bytes.size());
    }
    // Written last, so the trailer replaces content placed in the final 37 bytes; size must be at
    // least 37.
    Bytes t = Trailer(cpuType);
    std::memcpy(image.data() + size - t.size(), t.data(), t.size());
    return image;
}

Bytes ZeroBody(size_t size, const std::vector<Placed>& contents) {
    Bytes body(size, 0);
    for (const Placed& p : contents) {
        if (p.offset + p.bytes.size() > size)
            throw std::runtime_error("content past the body");
        std::memcpy(body.data() + p.offset, p.bytes.data(), p.bytes.size());
    }
    return body;
}

Bytes CompressedImage(uint8_t cpuType, const Bytes& body, size_t size) {
    Bytes gz = Gzip(body);
    Bytes header = ToBytes("KLMHDR01");
    // A stream that does not fit enlarges the image, as the trailer would otherwise overwrite its
    // end.
    if (header.size() + gz.size() + 37 > size)
        size = header.size() + gz.size() + 37;
    return PlainImage(cpuType, {{0, header}, {8, gz}}, size);
}

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("fwinspect_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
    // A process id can be reused, so a leftover folder of the same name is cleared first.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::Write(const std::string& name, const Bytes& bytes) const {
    std::filesystem::path p = path_ / name;
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + p.string());
    return p;
}

}  // namespace kelmora::fwinspect::testing
