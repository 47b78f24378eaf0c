// Fuzzes the image scans. The first byte picks what the rest of the input is:
// a span for the tag scan, a plain image, a gzip body, data that is gzipped
// here first (so that the compressed scan gets past the header), or a version
// text for either grammar.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "compressed_scan.h"
#include "plain_scan.h"
#include "tag_scan.h"

using namespace kelmora::fwinspect;

namespace {

std::vector<uint8_t> Gzip(const uint8_t* data, size_t size) {
    z_stream z{};
    std::vector<uint8_t> out;
    if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return out;
    out.resize(deflateBound(&z, size));
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The tag scan as plainly as it can be written, to compare the fast one with.
VersionText ReferenceTagScan(const uint8_t* span, size_t length) {
    VersionText v{};
    for (size_t i = 0; i + 4 <= length; ++i) {
        if (std::memcmp(span + i, "@(#)", 4) != 0)
            continue;
        size_t zero = i;
        while (zero < length && span[zero] != 0)
            ++zero;
        if (zero == length)
            break;
        if (zero - i > 13 && std::memcmp(span + i, "@(#)Version: ", 13) == 0) {
            size_t n = std::min<size_t>(zero - i - 13, 63);
            std::memcpy(v.text, span + i + 13, n);
            v.text[n] = 0;
            v.found = true;
        }
        i = zero;
    }
    return v;
}

void CheckOutputs(const NameText& name, const VersionRecord& record) {
    // both texts must end inside their slots
    if (!std::memchr(name, 0, kNameTextSize) || std::strlen(name) > 62)
        __builtin_trap();
    if (!std::memchr(record.suffix, 0, sizeof record.suffix) ||
        std::strlen(record.suffix) > kSuffixMax)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    uint8_t mode = data[0] % 5;
    // Copies give the sanitizers exact bounds to watch.
    std::vector<uint8_t> rest(data + 1, data + size);
    NameText name{};
    VersionRecord record{};
    switch (mode) {
        case 0: {
            VersionText v{};
            ScanTags(rest.data(), rest.size(), v);
            if (v.found && std::strlen(v.text) > 63)
                __builtin_trap();
            return 0;
        }
        case 1:
            ScanPlainImage(rest.data(), rest.size(), name, record);
            break;
        case 2:
            ScanCompressedImage(rest.data(), rest.size(), name, record);
            break;
        case 3: {
            std::vector<uint8_t> gz = Gzip(rest.data(), rest.size());
            ScanCompressedImage(gz.data(), gz.size(), name, record);
            break;
        }
        case 4: {
            std::string text(rest.begin(), rest.end());
            text = text.c_str();  // a version text has no zero inside
            ParsePlainVersionText(text.c_str(), name, record);
            CheckOutputs(name, record);
            ParseBuildVersionText(text.c_str(), name, record);
            break;
        }
    }
    CheckOutputs(name, record);
    return 0;
}
