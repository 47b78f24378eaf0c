// The texts of the status bar's pane 0 that say how the scan stands.
#pragma once

#include "core/link_down_text.h"

namespace kelmora::app {

// The firmware dialog and veyractl say the same while the link is down.
using core::LinkDownText;

}  // namespace kelmora::app
