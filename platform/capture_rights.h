// Whether this process may capture and send raw frames: root, or the
// effective capabilities cap_net_raw and cap_net_admin.
#pragma once

#include <string>

namespace kelmora::platform {

bool HasCaptureRights();

// The operator's instructions for granting the rights to `executablePath`.
std::string CaptureRightsAdvice(const std::string& executablePath);

}  // namespace kelmora::platform
