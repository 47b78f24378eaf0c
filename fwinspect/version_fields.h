// Reading "a b c d word" from the number part of a version text.
#pragma once

#include <cstdint>

#include "version_record.h"

namespace kelmora::fwinspect {

// The fields read from a blank-separated text: up to four decimal integers,
// then, only when all four were read, one word.
struct VersionFields {
    int numbers;  // how many integers were read, 0 to 4
    int32_t number[4];
    bool hasWord;
    char word[kSuffixMax + 1];  // cut to 30 characters
};

// Reads like the C format "%d %d %d %d %30s": any white space separates
// fields, an integer is an optional sign and decimal digits and ends at the
// first other character, and reading stops at the first field that does not
// fit. An integer outside the signed 32-bit range is clamped to it.
VersionFields ReadVersionFields(const char* text);

// The four numbers shifted to bits 24, 16, 8 and 0 and ORed as full 32-bit
// values: a number above 255 spills into the neighbouring byte.
uint32_t PackVersion(const int32_t (&number)[4]);

}  // namespace kelmora::fwinspect
