// Reading a settings file that someone else may have replaced: a named pipe
// would block the start for ever and a link to /dev/zero would be read until
// memory runs out. Only a regular file is read, without blocking, and only
// up to a bound; anything else reads as a missing file does, and so does a
// file in a folder that another user owns or can write (FolderTrustProblem).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace kelmora::platform {

// Larger than any settings file the programs write or document.
inline constexpr size_t kMaxSettingsBytes = 1024 * 1024;

// The folder of a settings file's path ("." for a bare name).
std::string SettingsFolderOf(const std::string& path);

// The whole file; nullopt when it is missing, unreadable, not a regular file,
// larger than limit or in a folder that is not the user's alone.
std::optional<std::string> ReadSettingsText(const std::string& path,
                                            size_t limit = kMaxSettingsBytes);

}  // namespace kelmora::platform
