// Which Qt platform veyra starts on. The hidden modes ("h", "g") never show a
// window, so they run on Qt's offscreen platform unless the user chose one;
// otherwise a DISPLAY that cannot be opened (under sudo, ssh or a service)
// would abort the program before siblings can find its window.
#pragma once

#include <string>
#include <vector>

namespace kelmora::app {

struct StartArguments {
    std::string commandLine;  // the program's own words, joined by one space
    std::string platform;     // from "-platform NAME" (or "--platform"), else empty
};

// Splits the command line after the program path into the program's own words
// and Qt's platform choice.
StartArguments SplitStartArguments(const std::vector<std::string>& args);

// The platform to start Qt on: the one the user chose (the -platform option,
// else a non-empty QT_QPA_PLATFORM, which Qt reads itself), "offscreen" for the
// hidden modes, else empty (Qt's default).
std::string StartPlatform(bool hidden, const std::string& chosenPlatform,
                          const char* qtQpaPlatformEnv);

// The plain text printed when the window mode finds no display it can open.
std::string NoDisplayText(const char* display, const char* waylandDisplay);

}  // namespace kelmora::app
