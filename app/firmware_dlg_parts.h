// What the firmware dialog's two source files share: the image table's
// columns, the rollout's pace and the file checks.
#pragma once

#include <cstdint>
#include <string>

#include <sys/stat.h>

namespace kelmora::app::firmware_dlg {

enum ImageColumn { kImgFile, kImgName, kImgVersion, kImgCpu, kImgType, kImageColumns };

// How often the engine is fed, and how often it gets the scan's facts.
inline constexpr int kTickMs = 250;
inline constexpr double kFactsEverySec = 0.5;

inline bool RegularFileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

inline uint64_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

}  // namespace kelmora::app::firmware_dlg
