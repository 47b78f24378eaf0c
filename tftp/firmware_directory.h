// The folder the server serves from when no aliases are configured, set by
// the firmware-update command and read by the server for every request.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace kelmora::tftp {

class FirmwareDirectory {
  public:
    // Keeps at most 255 characters, like the window's 256-byte text.
    void Set(std::string_view directory);
    std::string Get() const;

  private:
    mutable std::mutex mutex_;
    std::string directory_;
};

}  // namespace kelmora::tftp
