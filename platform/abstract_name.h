// A system-wide name that vanishes with its process: a Unix-domain socket bound
// in the abstract namespace. Binding fails with EADDRINUSE while another
// process (or another holder in this one) has the name. Used where a name only
// has to exist, such as the single-instance rule and the TFTP server's names.
// Network namespaces scope the abstract namespace.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <sys/socket.h>
#include <sys/un.h>

namespace kelmora::platform {

// The longest name an abstract address holds (the path minus its zero byte).
inline constexpr size_t kAbstractNameMax = sizeof(sockaddr_un::sun_path) - 1;

// Fills the abstract address of `name` (a zero byte, then the name, no
// terminator) and returns its length; nullopt when the name is longer than
// kAbstractNameMax, since a cut name could reach another holder.
std::optional<socklen_t> AbstractAddress(std::string_view name, sockaddr_un* addr);

class AbstractName {
  public:
    // Claims the name; on failure returns nullopt and sets *error to the errno
    // (EADDRINUSE when the name is held elsewhere, ENAMETOOLONG when it does
    // not fit an address).
    static std::optional<AbstractName> Claim(const std::string& name, int* error = nullptr);
    // True when some socket holds the name now.
    static bool IsHeld(const std::string& name);

    AbstractName(AbstractName&& other) noexcept;
    AbstractName& operator=(AbstractName&& other) noexcept;
    AbstractName(const AbstractName&) = delete;
    AbstractName& operator=(const AbstractName&) = delete;
    ~AbstractName();

    const std::string& name() const { return name_; }

  private:
    AbstractName(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    int fd_ = -1;
    std::string name_;
};

}  // namespace kelmora::platform
