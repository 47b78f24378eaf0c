// Maps a request name onto a local path inside a home directory. Names may
// use "/" and "\" alike; a name can never reach outside its home: "..",
// drive names and network names are refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tftp/tftp_config.h"
#include "tftp/tftp_packet.h"

namespace kelmora::tftp {

// Longest resolved path + 1.
inline constexpr size_t kPathLimit = 256;

struct PathResult {
    std::string path;      // home + relative, as logged
    std::string home;      // the directory the name is resolved beneath
    std::string relative;  // the name inside it, with "/" separators
    std::optional<TftpError> error;
};

// With aliases, the first name component picks the home. Without, the
// firmware directory is the home, or homes[0] while it is empty.
PathResult ResolveRequestPath(const TftpConfig& config, std::string_view requestName,
                              std::string_view firmwareDirectory);

}  // namespace kelmora::tftp
