// Small firmware images built by the tests themselves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kelmora::fwinspect::testing {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const std::string& text);  // without a terminating zero
Bytes Tag(const std::string& text);      // text plus its zero byte

// A gzip stream (RFC 1952) of data.
Bytes Gzip(const Bytes& data, int level = 6);

// Bytes from a fixed-seed generator: incompressible, with no '@'.
Bytes NoiseBytes(size_t size, uint32_t seed = 1);

// The 37-byte trailer with the magic at offset 5 and the CPU type at 30.
Bytes Trailer(uint8_t cpuType, uint32_t magic = 0xADFACADE);

// An image of exactly size bytes: zeros, the given bytes at their offsets,
// and the trailer at the end.
struct Placed {
    size_t offset;
    Bytes bytes;
};
Bytes PlainImage(uint8_t cpuType, const std::vector<Placed>& contents, size_t size = 0x100000);

// A mostly-zero body with the given bytes at their offsets. It compresses
// into one input piece of the compressed scan, so each of its outputs but the
// last is exactly 512 KiB.
Bytes ZeroBody(size_t size, const std::vector<Placed>& contents);

// Eight header bytes, the gzip stream of body, zero padding up to size, trailer.
Bytes CompressedImage(uint8_t cpuType, const Bytes& body, size_t size = 0x100000);

// A folder of its own under the system's temporary folder, removed with its contents.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path Write(const std::string& name, const Bytes& bytes) const;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace kelmora::fwinspect::testing
