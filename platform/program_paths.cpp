#include "program_paths.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace kelmora::platform {

std::string ExecutablePath() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

std::string ProgramFolder() {
    if (const char* home = std::getenv("KELMORA_HOME"); home && *home) {
        std::string h = home;
        while (h.size() > 1 && h.back() == '/') h.pop_back();
        return h;
    }
    std::string exe = ExecutablePath();
    auto slash = exe.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : exe.substr(0, slash);
}

std::string StemOfPath(const std::string& path) {
    auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

std::string ProgramName() { return StemOfPath(ExecutablePath()); }

}  // namespace kelmora::platform
