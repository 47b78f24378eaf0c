/*
 * Separates Qt's platform option from the program's own words, picks the platform name and words
 * the message for a missing display, all from strings passed in, without reading the environment
 * itself.
 */
#include "app/start_platform.h"

namespace kelmora::app {

StartArguments SplitStartArguments(const std::vector<std::string>& args) {
    StartArguments out;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        // The option needs a following word; as the last argument it stays among the program's
        // words. {"-platform", "xcb", "h"} gives platform "xcb" and commandLine "h", and a
        // repeated option replaces the earlier choice.
        if ((word == "-platform" || word == "--platform") && i + 1 < args.size()) {
            out.platform = args[++i];
            continue;
        }
        if (!out.commandLine.empty())
            out.commandLine += ' ';
        out.commandLine += word;
    }
    return out;
}

std::string StartPlatform(bool hidden, const std::string& chosenPlatform,
                          const char* qtQpaPlatformEnv) {
    if (!chosenPlatform.empty())
        return chosenPlatform;
    // An empty variable counts as unset.
    if (qtQpaPlatformEnv != nullptr && *qtQpaPlatformEnv != '\0')
        return qtQpaPlatformEnv;
    return hidden ? "offscreen" : "";
}

std::string NoDisplayText(const char* display, const char* waylandDisplay) {
    std::string where;
    if (display != nullptr && *display != '\0')
        where = std::string("DISPLAY=") + display;
    if (waylandDisplay != nullptr && *waylandDisplay != '\0')
        where += (where.empty() ? "" : ", ") + std::string("WAYLAND_DISPLAY=") + waylandDisplay;
    if (where.empty())
        where = "neither DISPLAY nor WAYLAND_DISPLAY is set";
    return "veyra: no display can be opened (" + where +
           "). Start it in a desktop session, or run it without a window: veyra h";
}

}  // namespace kelmora::app
