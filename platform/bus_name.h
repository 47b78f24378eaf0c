// A name in this user's folder of local names (bus_folder.h): a listening
// Unix socket bound to <folder>/<name>. The single-instance lock, the TFTP
// server's names and every copy-data window hold one.
//
// A name counts as held while a listener of this user (or root) accepts
// connections on it; a path whose socket refuses them is stale and is
// removed before the bind, and so is a listener of any other user (one that
// could only be there through root). The holder removes its path when it
// lets the name go. Claims of one folder take turns under a lock on the
// folder, so two programs never both remove a stale path and both bind.
#pragma once

#include "platform/unique_fd.h"

#include <optional>
#include <string>

#include <sys/types.h>

namespace kelmora::platform {

class BusName {
  public:
    // Claims `name` (a file name). On failure returns nullopt and sets *error:
    // EADDRINUSE when this user's listener holds it, EACCES when the folder is
    // refused and ENAMETOOLONG when the path does not fit (BusProblem(name)
    // gives the text), else the errno. `backlog` is the listen backlog.
    static std::optional<BusName> Claim(const std::string& name, int* error = nullptr,
                                        int backlog = 8);
    // True when a listener of this user holds `name` now.
    static bool IsHeld(const std::string& name);

    BusName(BusName&& other) noexcept = default;
    BusName& operator=(BusName&& other) noexcept;
    BusName(const BusName&) = delete;
    BusName& operator=(const BusName&) = delete;
    ~BusName();

    // The listening socket (non-blocking).
    int fd() const { return fd_.get(); }
    const std::string& name() const { return name_; }
    const std::string& path() const { return path_; }

  private:
    BusName() = default;
    void Release();

    UniqueFd fd_;
    std::string name_;
    std::string path_;
    dev_t dev_ = 0;  // of the socket file bound, so that only that one is removed
    ino_t ino_ = 0;
};

}  // namespace kelmora::platform
