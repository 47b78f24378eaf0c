/*
 * Turns the last Version tag of a plain image into a name and a version record. ScanPlainImage
 * clears both outputs first, so a failed parse leaves an empty record, then passes the tag's text
 * on to be split at its first blank.
 */
#include "plain_scan.h"

#include <cstring>

#include "tag_scan.h"
#include "version_fields.h"

namespace kelmora::fwinspect {

namespace {
constexpr size_t kPlainTextMax = 62;
}

bool ParsePlainVersionText(const char* versionText, NameText& name, VersionRecord& record) {
    char text[kPlainTextMax + 1] = {};
    std::strncpy(text, versionText, kPlainTextMax);

    char* blank = std::strchr(text, ' ');
    if (!blank) {
        std::memcpy(name, text, sizeof text);
        return false;
    }
    *blank = 0;
    std::memcpy(name, text, blank - text + 1);

    char* part = blank + 1;
    if (*part == 'v')
        *part = ' ';
    for (char* p = part; *p; ++p)
        if (*p == '.')
            *p = ' ';

    VersionFields fields = ReadVersionFields(part);
    if (fields.numbers < 4)
        return false;
    record.version = PackVersion(fields.number);
    std::memset(record.suffix, 0, sizeof record.suffix);
    if (fields.hasWord)
        std::memcpy(record.suffix, fields.word, sizeof fields.word);
    return true;
}

bool ScanPlainImage(const uint8_t* image, size_t length, NameText& name, VersionRecord& record) {
    std::memset(name, 0, sizeof name);
    record = {};
    VersionText version{};
    // Without a Version tag the text stays empty, so the parser finds no blank and returns false.
    ScanTags(image, length, version);
    return ParsePlainVersionText(version.text, name, record);
}

}  // namespace kelmora::fwinspect
