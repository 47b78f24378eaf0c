// What an image file holds (name, version, CPU type), as the veyra-fwinspect
// tool tells it. The program runs the tool as a separate process and never
// loads the inspection library itself.
#pragma once

#include <string>

namespace kelmora::app {

struct FirmwareImageInfo {
    bool described = false;  // the tool ran and accepted the file
    int cpuType = 0;
    std::string name, version, suffix;
    std::string problem;  // why there is no description (tool missing, file rejected)
};

inline constexpr const char* kFwInspectTool = "veyra-fwinspect";

// Pure: the first line of `veyra-fwinspect --json FILE`. An unreadable line
// or a rejected file gives described = false with the reason in problem.
FirmwareImageInfo ParseFwInspectJson(const std::string& output);

// The tool beside this program's executable, else the one on PATH; empty when
// neither is installed.
std::string FindFwInspectTool();

// Runs `tool --json -- path` (an argument vector, no shell) and reads its
// answer; a missing tool is said so in problem.
FirmwareImageInfo DescribeFirmwareImage(const std::string& tool, const std::string& path);

}  // namespace kelmora::app
