/*
 * Reads up to four integers and a word from blank-separated text, and packs the integers into one
 * 32-bit version. A single pointer moves through the text, and a null from ReadInteger ends the
 * reading with the fields found so far.
 */
#include "version_fields.h"

#include <cstddef>
#include <cstring>

namespace kelmora::fwinspect {

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char* SkipSpace(const char* p) {
    while (IsSpace(*p))
        ++p;
    return p;
}

// One integer at p (white space already skipped); nullptr when there is none.
const char* ReadInteger(const char* p, int32_t& value) {
    bool negative = false;
    // Steps over either sign; a sign with no digit behind it is then rejected.
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (*p < '0' || *p > '9')
        return nullptr;
    // The magnitude saturates just above the int32 range, so long digit runs
    // cannot overflow.
    constexpr int64_t kLimit = int64_t{1} << 31;
    int64_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > kLimit)
            magnitude = kLimit;
    }
    // The limit 2^31 negated is exactly INT32_MIN, so only the positive side needs a second clamp.
    int64_t v = negative ? -magnitude : magnitude;
    if (v > INT32_MAX)
        v = INT32_MAX;
    value = static_cast<int32_t>(v);
    return p;
}

}  // namespace

VersionFields ReadVersionFields(const char* text) {
    VersionFields f{};
    const char* p = text;
    // The count rises only after a successful read, so it equals the integers stored.
    for (; f.numbers < 4; ++f.numbers) {
        p = ReadInteger(SkipSpace(p), f.number[f.numbers]);
        if (!p)
            return f;
    }
    p = SkipSpace(p);
    size_t n = 0;
    while (p[n] && !IsSpace(p[n]) && n < kSuffixMax)
        ++n;
    if (n > 0) {
        std::memcpy(f.word, p, n);
        f.word[n] = 0;
        f.hasWord = true;
    }
    return f;
}

// 2, 0, 1, 7 pack to 0x02000107. The cast to unsigned keeps the shifts defined for negative
// numbers.
uint32_t PackVersion(const int32_t (&number)[4]) {
    auto u = [&](int i) { return static_cast<uint32_t>(number[i]); };
    return u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
}

}  // namespace kelmora::fwinspect
