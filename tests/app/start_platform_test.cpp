// Which Qt platform veyra starts on, from its command line and environment.
#include "app/start_platform.h"

#include <gtest/gtest.h>

using namespace kelmora::app;

TEST(StartPlatform, HiddenModesRunOffscreenUnlessTheUserChoseAPlatform) {
    struct Case {
        std::vector<std::string> args;
        const char* env;
        std::string commandLine, platform;
    };
    const Case cases[] = {
        {{"h"}, nullptr, "h", "offscreen"},
        {{"g"}, "", "g", "offscreen"},  // an empty variable is no choice
        {{"h"}, "xcb", "h", "xcb"},
        {{"-platform", "minimal", "h"}, "xcb", "h", "minimal"},
        {{"g", "--platform", "vnc"}, nullptr, "g", "vnc"},
        {{}, nullptr, "", ""},  // the window mode keeps Qt's default
        {{}, "wayland", "", "wayland"},
        {{"h", "x"}, nullptr, "h x", ""},  // not a hidden word: a window
        {{"-platform"}, nullptr, "-platform", ""},
    };
    for (const Case& c : cases) {
        const StartArguments start = SplitStartArguments(c.args);
        EXPECT_EQ(start.commandLine, c.commandLine);
        const bool hidden = start.commandLine == "h" || start.commandLine == "g";
        EXPECT_EQ(StartPlatform(hidden, start.platform, c.env), c.platform) << c.commandLine;
    }
}

TEST(StartPlatform, NoDisplayTextNamesWhatWasTried) {
    EXPECT_NE(NoDisplayText(":99", nullptr).find("DISPLAY=:99"), std::string::npos);
    EXPECT_NE(NoDisplayText(nullptr, nullptr).find("neither DISPLAY nor WAYLAND_DISPLAY"),
              std::string::npos);
    EXPECT_NE(NoDisplayText(":1", "wayland-0").find("DISPLAY=:1, WAYLAND_DISPLAY=wayland-0"),
              std::string::npos);
}
