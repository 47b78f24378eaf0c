/*
 * Inflates a gzip body piece by piece until a version tag turns up, then splits the tag's text
 * into name, packed version and suffix. ScanCompressedImage clears the outputs,
 * FindCompressedVersionText drives zlib and hands the inflated spans to ScanTags, and
 * ParseBuildVersionText takes the found text apart. The carry area lies directly before the
 * output, so a scan sees the end of the previous output joined to the new bytes.
 */
#include "compressed_scan.h"

#include <zlib.h>

#include <cstring>
#include <memory>
#include <new>

#include "tag_scan.h"
#include "version_fields.h"

namespace kelmora::fwinspect {

namespace {

constexpr char kBuild[] = "build ";
constexpr char kStandalone[] = " (standalone)";
// 15 selects the largest window, 32 KiB; adding 16 makes zlib expect a gzip header and trailer.
constexpr int kGzipWindowBits = 15 + 16;

// Owns an inflate stream for the gzip format.
class GzipInflater {
  public:
    GzipInflater() { ok_ = inflateInit2(&z_, kGzipWindowBits) == Z_OK; }
    ~GzipInflater() {
        if (ok_)
            inflateEnd(&z_);
    }
    // zlib's internal state is tied to its z_stream, and a copy would call inflateEnd a second
    // time.
    GzipInflater(const GzipInflater&) = delete;
    GzipInflater& operator=(const GzipInflater&) = delete;

    bool ok() const { return ok_; }
    z_stream& stream() { return z_; }

  private:
    z_stream z_{};
    bool ok_ = false;
};

// Finds the version text; false when none was found before the scan ended.
bool FindCompressedVersionText(const uint8_t* body, size_t length, VersionText& version) {
    std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[kCarrySize + kPieceSize]);
    if (!work)
        return false;
    // The first scan has no previous output, so blanks stand in for the uninitialised carry bytes.
    std::memset(work.get(), ' ', kCarrySize);
    uint8_t* output = work.get() + kCarrySize;

    GzipInflater inflater;
    if (!inflater.ok())
        return false;
    z_stream& z = inflater.stream();

    for (size_t offset = 0; offset < length;) {
        size_t piece = length - offset < kPieceSize ? length - offset : kPieceSize;
        z.next_in = const_cast<Bytef*>(body + offset);
        z.avail_in = static_cast<uInt>(piece);
        offset += piece;
        do {
            z.next_out = output;
            z.avail_out = static_cast<uInt>(kPieceSize);
            int rc = inflate(&z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END)
                return version.found;
            size_t span = kCarrySize + (kPieceSize - z.avail_out);
            ScanTags(work.get(), span, version);
            if (rc == Z_STREAM_END)
                return version.found;
            // With 1000 bytes inflated, span is 1256 and bytes 1000 to 1255 move to the front.
            // With fewer than 256 new bytes source and target overlap, hence memmove.
            std::memmove(work.get(), work.get() + span - kCarrySize, kCarrySize);
            if (version.found)
                return true;
        } while (z.avail_in > 0);
    }
    return version.found;
}

}  // namespace

bool ParseBuildVersionText(const char* versionText, NameText& name, VersionRecord& record) {
    char text[64] = {};
    // Works on a copy because the dots are overwritten below. At most 63 characters are taken, and
    // the zeroed array keeps the terminator.
    std::strncpy(text, versionText, sizeof text - 1);

    char* build = std::strstr(text, kBuild);
    if (!build)
        return false;
    char* numbers = build + sizeof kBuild - 1;
    for (char* p = numbers; *p; ++p)
        if (*p == '.')
            *p = ' ';

    VersionFields fields = ReadVersionFields(numbers);
    if (fields.numbers < 4)
        return false;
    record.version = PackVersion(fields.number);
    std::memset(record.suffix, 0, sizeof record.suffix);
    if (fields.hasWord && std::strncmp(fields.word, "by", 2) != 0)
        std::memcpy(record.suffix, fields.word, sizeof fields.word);

    char* standalone = std::strstr(text, kStandalone);
    if (!standalone)
        return false;
    size_t n = standalone - text;
    if (n > kNameTextSize - 2)
        n = kNameTextSize - 2;
    std::memcpy(name, text, n);
    name[n] = 0;
    return true;
}

bool ScanCompressedImage(const uint8_t* body, size_t length, NameText& name,
                         VersionRecord& record) {
    std::memset(name, 0, sizeof name);
    record = {};
    VersionText version{};
    if (!FindCompressedVersionText(body, length, version))
        return false;
    return ParseBuildVersionText(version.text, name, record);
}

}  // namespace kelmora::fwinspect
