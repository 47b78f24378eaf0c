// Images for CPU types 176 and 177: tags in plain bytes, version text
// "NAME vA.B.C.D SUFFIX".
#pragma once

#include <cstddef>
#include <cstdint>

#include "version_record.h"

namespace kelmora::fwinspect {

// Splits a version text such as "ABC v2.0.1.7 rc3" into the name "ABC", the
// version 02 00 01 07 and the suffix "rc3". The text is cut to 62 characters
// first. Returns false when there is no blank (the name is then the whole
// text) or fewer than four numbers; the record then stays cleared.
bool ParsePlainVersionText(const char* versionText, NameText& name, VersionRecord& record);

// Clears the outputs, scans the whole image for its last Version tag and
// parses it with ParsePlainVersionText.
bool ScanPlainImage(const uint8_t* image, size_t length, NameText& name, VersionRecord& record);

}  // namespace kelmora::fwinspect
