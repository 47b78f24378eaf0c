/*
 * Guards one directory text with a mutex, so Get returns a complete copy even during a Set.
 */
#include "firmware_directory.h"

namespace kelmora::tftp {

void FirmwareDirectory::Set(std::string_view directory) {
    std::lock_guard lock(mutex_);
    directory_.assign(directory.substr(0, 255));
}

std::string FirmwareDirectory::Get() const {
    std::lock_guard lock(mutex_);
    return directory_;
}

}  // namespace kelmora::tftp
