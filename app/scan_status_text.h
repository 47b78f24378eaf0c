// The texts of the status bar's pane 0 that say how the scan stands.
#pragma once

#include <ctime>
#include <string>

namespace kelmora::app {

// "link down since 14:03:07": the scan's own link went away at `since`
// (local time), and the scan waits for it.
std::string LinkDownText(std::time_t since);

}  // namespace kelmora::app
