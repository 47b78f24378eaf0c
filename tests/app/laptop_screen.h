// One 1366x768 offscreen screen, the laptop size the window and its dialogs
// must fit, for the tests that measure where widgets land.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kelmora::testing {

// Writes the screen's description into dir and points the offscreen
// platform at it; any other platform (a real display) is left as it is.
inline void UseLaptopScreen(const std::filesystem::path& dir) {
    const std::filesystem::path screens = dir / "screen.json";
    std::ofstream(screens) << R"({"screens": [{"name": "laptop", "x": 0, "y": 0,)"
                              R"( "width": 1366, "height": 768, "logicalDpi": 96,)"
                              R"( "logicalBaseDpi": 96, "dpr": 1}]})";
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && std::string(platform) == "offscreen")
        setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens.string()).c_str(), 1);
}

}  // namespace kelmora::testing
