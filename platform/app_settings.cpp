#include "platform/app_settings.h"

#include "platform/profile_ini.h"
#include "platform/program_paths.h"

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
    // Owner-only from the first byte: WriteProfileString creates 0600.
    return WriteProfileString(AppSettingsPath(), kSection, key, value);
}

}  // namespace kelmora::platform
