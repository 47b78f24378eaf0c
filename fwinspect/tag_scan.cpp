/*
 * Walks a byte span from one "@(#)" to the next and keeps the text of the last Version tag.
 * FindTagStart supplies each candidate; ScanTags measures it up to its zero byte, copies the text
 * if the prefix matches, and resumes at that zero. The result is written only on a match, so the
 * caller must initialise it.
 */
#include "tag_scan.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace kelmora::fwinspect {

namespace {
constexpr char kTagStart[] = "@(#)";
constexpr char kVersionPrefix[] = "@(#)Version: ";
constexpr size_t kPrefixLength = 13;
// The first place in [p, end) where "@(#)" begins, or nullptr. Code and
// data hold a '@' every few hundred bytes but hardly ever "@(": testing both
// bytes sixteen places at a time skips nearly every '@' without a stop.
const uint8_t* FindTagStart(const uint8_t* p, const uint8_t* end) {
#ifdef __SSE2__
    const __m128i at = _mm_set1_epi8('@'), paren = _mm_set1_epi8('(');
    // The second load reads p + 1 to p + 16, so 17 bytes must remain.
    for (; end - p >= 17; p += 16) {
        __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(first, at), _mm_cmpeq_epi8(second, paren))));
        // Takes the candidates from the lowest bit up, so the earliest address is returned first.
        for (; mask; mask &= mask - 1) {
            const uint8_t* q = p + __builtin_ctz(mask);
            // A candidate late in the last block may have as few as two bytes left before end.
            if (end - q >= 4 && std::memcmp(q, kTagStart, 4) == 0)
                return q;
        }
    }
#endif
    // Covers the tail the blocks leave, or the whole range without SSE2.
    while (p < end) {
        p = static_cast<const uint8_t*>(std::memchr(p, '@', end - p));
        if (!p)
            return nullptr;
        if (end - p >= 4 && std::memcmp(p, kTagStart, 4) == 0)
            return p;
        ++p;
    }
    return nullptr;
}

}  // namespace

void ScanTags(const uint8_t* span, size_t length, VersionText& version) {
    const uint8_t* end = span + length;
    const uint8_t* p = span;
    while ((p = FindTagStart(p, end))) {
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
        // Resuming at the zero means that a "@(#)" within a tag's text starts no tag of its own.
        p = zero;
    }
}

}  // namespace kelmora::fwinspect
