#include "tag_scan.h"

#include <cstring>

namespace kelmora::fwinspect {

namespace {
constexpr char kTagStart[] = "@(#)";
constexpr char kVersionPrefix[] = "@(#)Version: ";
constexpr size_t kPrefixLength = 13;
}  // namespace

void ScanTags(const uint8_t* span, size_t length, VersionText& version) {
    const uint8_t* end = span + length;
    const uint8_t* p = span;
    while (p < end) {
        p = static_cast<const uint8_t*>(std::memchr(p, '@', end - p));
        if (!p)
            return;
        if (end - p < 4 || std::memcmp(p, kTagStart, 4) != 0) {
            ++p;
            continue;
        }
        auto* zero = static_cast<const uint8_t*>(std::memchr(p, 0, end - p));
        if (!zero)
            return;
        size_t tagLength = zero - p;
        if (tagLength > kPrefixLength && std::memcmp(p, kVersionPrefix, kPrefixLength) == 0) {
            size_t n = tagLength - kPrefixLength;
            if (n > sizeof version.text - 1)
                n = sizeof version.text - 1;
            std::memcpy(version.text, p + kPrefixLength, n);
            version.text[n] = 0;
            version.found = true;
        }
        p = zero;
    }
}

}  // namespace kelmora::fwinspect
