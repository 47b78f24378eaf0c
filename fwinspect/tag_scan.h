// The "@(#)" text tags inside a firmware image.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelmora::fwinspect {

// The text behind the last "@(#)Version: " prefix seen, at most 63 characters.
struct VersionText {
    bool found;
    char text[64];
};

// Scans one span of bytes for zero-terminated "@(#)" tags. A tag counts only
// when its zero byte lies inside the span and it has at least one character
// behind its 13-character prefix. Every Version tag replaces the text kept
// before, so the last one of the span wins; other tags ("@(#)Date   : " among
// them) are skipped. A tag without its zero byte ends the scan of the span.
void ScanTags(const uint8_t* span, size_t length, VersionText& version);

}  // namespace kelmora::fwinspect
