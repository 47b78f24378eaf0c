// What the window's status bar, its firmware dialog and veyractl say while
// the scan's own link is down.
#pragma once

#include "core/rollout_facts.h"

#include <ctime>
#include <string>

namespace kelmora::core {

// "link down since 14:03:07": the scan's own link went away at `since`
// (local time), and the scan waits for it.
std::string LinkDownText(std::time_t since);
// The same for a link down since `link.sinceSec` on the steady clock that
// `nowSec` reads; empty while the link is up.
std::string LinkDownText(const RolloutLink& link, double nowSec);

}  // namespace kelmora::core
