// How a dialog raises a message box with one OK button: the main window
// hands its own message-box seam in, so tests record the texts and the
// hidden mode writes them to standard error.
#pragma once

#include "dialogs/ui_text.h"

#include <functional>

namespace kelmora::dialogs {

using MessageSink = std::function<void(const UiText& text)>;

}  // namespace kelmora::dialogs
