/*
 * Turns an image file's path into a description by running an external inspector and reading the
 * JSON line it prints. The search for the tool yields a path or an empty string, which the
 * describing step then takes as its tool. Whatever goes wrong, from a missing tool to a rejected
 * file, leaves described false and a reason in problem.
 */
#include "app/firmware_image_info.h"

#include "platform/program_paths.h"
#include "platform/run_program.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <vector>

namespace kelmora::app {

FirmwareImageInfo ParseFwInspectJson(const std::string& output) {
    FirmwareImageInfo info;
    const std::string line = output.substr(0, output.find('\n'));
    // The false turns exceptions off: malformed text, an empty line included, becomes a discarded
    // value that fails the is_object() test below.
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object() || !j.contains("result") || !j["result"].is_number_integer()) {
        info.problem = "no description from " + std::string(kFwInspectTool);
        return info;
    }
    auto text = [&](const char* key) {
        return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
    };
    const int result = j["result"].get<int>();
    // A negative result is a rejection; zero and above is the CPU type, so only described tells an
    // accepted type 0 from the default 0.
    if (result < 0) {
        const std::string why = text("error");
        info.problem = "not a firmware image" + (why.empty() ? std::string() : ": " + why);
        return info;
    }
    info.described = true;
    info.cpuType = result;
    info.name = text("name");
    info.version = text("version");
    info.suffix = text("suffix");
    return info;
}

std::string FindFwInspectTool() {
    std::vector<std::string> candidates;
    if (const std::string folder = platform::ExecutableFolder(); !folder.empty()) {
        const std::string dir = folder + "/";
        candidates.push_back(dir + kFwInspectTool);
        // In a build tree the tool has a folder of its own beside app/.
        std::error_code ec;
        // With an error_code, a failed lookup reads as false instead of throwing, and the
        // build-tree path is left out.
        if (std::filesystem::exists(dir + "../CMakeCache.txt", ec))
            candidates.push_back(dir + "../tools/" + kFwInspectTool + "/" + kFwInspectTool);
    }
    if (const char* path = std::getenv("PATH")) {
        std::stringstream dirs(path);
        std::string dir;
        while (std::getline(dirs, dir, ':'))
            if (!dir.empty() && dir.front() == '/')  // a relative PATH entry is never trusted
                candidates.push_back(dir + "/" + kFwInspectTool);
    }
    return platform::FindExecutable(candidates);
}

FirmwareImageInfo DescribeFirmwareImage(const std::string& tool, const std::string& path) {
    FirmwareImageInfo info;
    if (tool.empty()) {
        info.problem = std::string(kFwInspectTool) + " is not installed: no description";
        return info;
    }
    // Inspection reads the whole image; a few seconds are plenty even for a large one.
    constexpr int kInspectMs = 15000;
    const platform::ProgramResult r =
        platform::RunProgram({tool, "--json", "--", path}, kInspectMs);
    if (!r.started) {
        info.problem = std::string(kFwInspectTool) + " did not start: " + r.error;
        return info;
    }
    // Checked before parsing, so that output from an overrun is not read as an answer.
    if (r.timedOut) {
        info.problem = std::string(kFwInspectTool) + " did not answer in time";
        return info;
    }
    return ParseFwInspectJson(r.out);
}

}  // namespace kelmora::app
