#include "platform/app_settings.h"

#include "platform/profile_ini.h"
#include "platform/program_paths.h"

#include <sys/stat.h>

namespace kelmora::platform {

namespace {
constexpr std::string_view kSection = "Settings";
}

std::string AppSettingsPath() {
    return ProgramFolder() + "/kelmora.ini";
}

std::string ReadAppSetting(std::string_view key, std::string_view defaultValue) {
    auto value = GetProfileString(AppSettingsPath(), kSection, key);
    return value ? *value : std::string(defaultValue);
}

bool WriteAppSetting(std::string_view key, std::string_view value) {
    const std::string path = AppSettingsPath();
    // Created owner-only before the first value goes in, so a credential is
    // never readable by others, not even for a moment.
    const mode_t old = umask(077);
    const bool ok = WriteProfileString(path, kSection, key, value);
    umask(old);
    if (ok)
        chmod(path.c_str(), 0600);
    return ok;
}

}  // namespace kelmora::platform
