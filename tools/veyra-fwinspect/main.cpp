// veyra-fwinspect: prints the CPU type, name, version and suffix of firmware
// image files, as text or as JSON lines.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "inspection.h"
#include "veyra-fwinspect_help.h"

using namespace kelmora::fwinspect_tool;

namespace {

// The usage text comes from the manual page (packaging/man/veyra-fwinspect.1.scd).
constexpr const char* kUsage = kelmora::help::kText;

}  // namespace

// Reads the whole command line before inspecting a file, so a bad option produces no partial
// output. Exits with 0 when every file was read, 1 when at least one failed and 2 for wrong usage.
int main(int argc, char** argv) {
    bool json = false;
    bool endOfOptions = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Just the first "--" is special; a second one is taken as a file name.
        if (!endOfOptions && arg == "--") {
            endOfOptions = true;
        } else if (!endOfOptions && arg == "--json") {
            json = true;
        } else if (!endOfOptions && (arg == "-h" || arg == "--help")) {
            std::fputs(kUsage, stdout);
            // Help ends the run at once, whatever follows it.
            return 0;
        } else if (!endOfOptions && arg.size() > 1 && arg[0] == '-') {
            // A lone "-" is too short for this test and is treated as a file name.
            std::fprintf(stderr, "veyra-fwinspect: unknown option %s\n%s", arg.c_str(), kUsage);
            return 2;
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    int status = 0;
    bool first = true;
    for (const std::string& file : files) {
        Inspection r = InspectFile(file);
        // A failure does not stop the loop. With --json the file also gets its line on stdout.
        if (r.result < 0) {
            std::fprintf(stderr, "veyra-fwinspect: %s: %s\n", file.c_str(), r.error.c_str());
            status = 1;
        }
        if (json) {
            std::printf("%s\n", FormatJson(r).c_str());
        } else if (r.result >= 0) {
            // The blank line goes between printed reports, so a failed first file leaves no gap.
            std::printf("%s%s", first ? "" : "\n", FormatText(r).c_str());
            first = false;
        }
        // Keeps reports in step with the messages on stderr when both go to the same place.
        std::fflush(stdout);
    }
    return status;
}
