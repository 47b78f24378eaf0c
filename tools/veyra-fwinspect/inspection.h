// One image file inspected through the library, and how it is shown.
#pragma once

#include <cstdint>
#include <string>

namespace kelmora::fwinspect_tool {

struct Inspection {
    std::string file;
    int32_t result;    // the CPU type, or the library's negative result
    std::string name;  // UTF-8
    uint32_t version;
    std::string suffix;  // UTF-8
    bool partial;        // larger than the library's 32 MiB buffer: read in part
    std::string error;   // the message for a negative result
};

Inspection InspectFile(const std::string& file);

// "a.b.c.d" from the packed version, most significant byte first.
std::string VersionText(uint32_t version);

std::string FormatText(const Inspection& inspection);
std::string FormatJson(const Inspection& inspection);  // one line, no newline

}  // namespace kelmora::fwinspect_tool
