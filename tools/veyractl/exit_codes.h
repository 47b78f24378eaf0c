// veyractl's exit statuses.
#pragma once

namespace kelmora::veyractl {

inline constexpr int kExitUsage = 64;        // bad arguments or input data (a bad plan)
inline constexpr int kExitUpdateFailed = 1;  // a device did not reach the wanted state
inline constexpr int kExitNoWindow = 2;      // no window with the title
inline constexpr int kExitFailed = 3;        // no answer, refused, or nothing heard in time

}  // namespace kelmora::veyractl
